#include "platform/WorkerPool.h"

#include <chrono>

namespace studio::platform
{
class WorkerPool::Worker : public juce::Thread
{
public:
    explicit Worker (WorkerPool& p) : juce::Thread ("Pool"), pool (p) {}

    void run() override { pool.work(); }

private:
    WorkerPool& pool;
};

WorkerPool::WorkerPool (int threads, juce::Thread::Priority threadPriority)
    : maxThreads (juce::jmax (1, threads)), priority (threadPriority)
{
}

WorkerPool::~WorkerPool()
{
    removeAllJobs (-1);

    {
        std::lock_guard<std::mutex> held (lock);
        stopping = true;
    }

    wake.notify_all();

    for (auto& worker : workers)
        worker->stopThread (-1);
}

void WorkerPool::addJob (std::function<void()> job)
{
    if (job == nullptr)
        return;

    Worker* started = nullptr;

    {
        std::lock_guard<std::mutex> held (lock);

        if (stopping)
            return;

        queue.push_back (std::move (job));

        if (sleeping < (int) queue.size() && (int) workers.size() < maxThreads)
        {
            workers.push_back (std::make_unique<Worker> (*this));
            started = workers.back().get();
        }
    }

    if (started != nullptr)
        started->startThread (priority);
    else
        wake.notify_one();
}

void WorkerPool::work()
{
    std::unique_lock<std::mutex> held (lock);

    for (;;)
    {
        ++sleeping;
        wake.wait (held, [this] { return stopping || ! queue.empty(); });
        --sleeping;

        if (stopping)
            return;

        auto job = std::move (queue.front());
        queue.pop_front();
        ++running;
        held.unlock();

        job();
        job = nullptr; // what the job holds goes before the pool counts it as done

        held.lock();
        --running;

        if (running == 0)
            idle.notify_all();
    }
}

bool WorkerPool::removeAllJobs (int timeoutMs)
{
    std::unique_lock<std::mutex> held (lock);
    queue.clear();

    const auto done = [this] { return running == 0; };

    if (timeoutMs < 0)
    {
        idle.wait (held, done);
        return true;
    }

    return idle.wait_for (held, std::chrono::milliseconds (timeoutMs), done);
}

int WorkerPool::getNumJobs() const
{
    std::lock_guard<std::mutex> held (lock);
    return (int) queue.size() + running;
}

int WorkerPool::getNumThreads() const
{
    std::lock_guard<std::mutex> held (lock);
    return (int) workers.size();
}
}
