#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace studio::platform
{
/** Background threads that run queued jobs in order.

    The threads start with the first jobs that need them and, with nothing
    to do, sleep until a job comes: an idle application pays nothing for
    them. (The framework's pool wakes each of its threads twice a second to
    look for work.) The threads are named "Pool" and run at the priority
    given.

    Thread safety: addJob may be called from any thread, jobs included;
    removeAllJobs and the destructor not from a job of this pool. */
class WorkerPool
{
public:
    explicit WorkerPool (int maxThreads = 1, juce::Thread::Priority priority = juce::Thread::Priority::normal);

    /** Drops the queued jobs and waits for the running ones to finish. */
    ~WorkerPool();

    /** Queues a job; a sleeping thread takes it, or a new one while there
        are fewer than the most asked for. */
    void addJob (std::function<void()> job);

    /** Drops the jobs not yet started and waits up to timeoutMs (-1: as
        long as it takes) for the running ones; true when none is running.
        Running jobs are not interrupted: a job that must stop early
        watches a flag of its own. */
    bool removeAllJobs (int timeoutMs);

    /** Queued and running jobs. */
    int getNumJobs() const;

    /** The threads started so far. */
    int getNumThreads() const;

private:
    class Worker;

    void work();

    const int maxThreads;
    const juce::Thread::Priority priority;
    mutable std::mutex lock;
    std::condition_variable wake, idle;
    std::deque<std::function<void()>> queue;
    std::vector<std::unique_ptr<Worker>> workers;
    int sleeping = 0, running = 0;
    bool stopping = false;
};
}
