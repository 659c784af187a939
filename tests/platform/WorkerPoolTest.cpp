// The background pool: jobs in order, no thread until work comes, removal
// that drops what has not started and waits for what has, and threads that
// sleep while there is nothing to do.

#include "platform/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace studio::platform
{
namespace
{
/** Times a thread of this process has gone to sleep of its own accord. */
long voluntarySwitches (pid_t thread)
{
    std::ifstream status ("/proc/self/task/" + std::to_string (thread) + "/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
            return std::stol (line.substr (24));

    return -1;
}

TEST (WorkerPool, RunsJobsInOrderOnThreadsStartedForThem)
{
    WorkerPool pool (1);
    EXPECT_EQ (pool.getNumThreads(), 0) << "no thread before the first job";

    std::vector<int> order;
    std::promise<void> done;

    for (int i = 0; i < 50; ++i)
        pool.addJob ([&order, i] { order.push_back (i); });

    pool.addJob ([&done] { done.set_value(); });
    ASSERT_EQ (done.get_future().wait_for (std::chrono::seconds (30)), std::future_status::ready);
    EXPECT_EQ (pool.getNumThreads(), 1);
    ASSERT_EQ (order.size(), 50u);

    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (order[(size_t) i], i);

    // a job may queue another
    std::promise<void> second;
    pool.addJob ([&] { pool.addJob ([&second] { second.set_value(); }); });
    EXPECT_EQ (second.get_future().wait_for (std::chrono::seconds (30)), std::future_status::ready);
}

TEST (WorkerPool, RemovalDropsQueuedJobsAndWaitsForTheRunningOne)
{
    WorkerPool pool (1);
    std::promise<void> started;
    std::atomic<bool> release { false }, finished { false }, dropped { false };

    pool.addJob ([&]
    {
        started.set_value();

        while (! release)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        finished = true;
    });
    pool.addJob ([&] { dropped = true; });
    ASSERT_EQ (started.get_future().wait_for (std::chrono::seconds (30)), std::future_status::ready);

    EXPECT_FALSE (pool.removeAllJobs (0)) << "the running job is still running";
    EXPECT_EQ (pool.getNumJobs(), 1) << "the queued job was dropped";

    std::thread releaser ([&] { std::this_thread::sleep_for (std::chrono::milliseconds (50)); release = true; });
    EXPECT_TRUE (pool.removeAllJobs (-1));
    EXPECT_TRUE (finished);
    releaser.join();

    std::promise<void> after;
    pool.addJob ([&after] { after.set_value(); });
    EXPECT_EQ (after.get_future().wait_for (std::chrono::seconds (30)), std::future_status::ready);
    EXPECT_FALSE (dropped);
}

TEST (WorkerPool, AnIdleThreadSleepsUntilWorkComes)
{
    WorkerPool pool (1);
    std::promise<pid_t> thread;
    pool.addJob ([&thread] { thread.set_value (::gettid()); });
    const auto id = thread.get_future().get();

    // wait until the thread has gone back to sleep
    for (int i = 0; i < 200 && pool.getNumJobs() > 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    const auto before = voluntarySwitches (id);
    ASSERT_GE (before, 0);
    std::this_thread::sleep_for (std::chrono::milliseconds (1600));
    EXPECT_EQ (voluntarySwitches (id), before) << "the idle thread woke without work";

    // the destructor ends a sleeping thread
}
}
}
