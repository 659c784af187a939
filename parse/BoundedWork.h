#pragma once

// Work on a place the user chose or may share (a file in ~/Documents, which
// may be a network share that went away), asked for on the message thread:
// it runs on a thread of its own, and the message thread waits for it at
// most a short time. A run still hanging is left to end whenever the drive
// answers; meanwhile the same work is not started again, and every ask
// gets "did not answer" at once.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace studio::guarded
{
/** How long code on the message thread waits for work beside it on a place
    the user chose or may share. */
inline constexpr int windowWaitMs = 1000;

/** One kind of work beside the window: while a run of it hangs, no other starts. */
class BoundedWork
{
public:
    /** Runs work on a thread of its own and waits at most timeoutMs for its
        result; empty when it did not answer in time (or a run before it still
        hangs). work must hold no reference to anything that may be gone by
        the time a hanging drive answers. */
    template <typename Result>
    std::optional<Result> within (int timeoutMs, std::function<Result()> work)
    {
        bool idle = false;

        if (! busy->compare_exchange_strong (idle, true))
            return std::nullopt;

        struct Run
        {
            std::mutex lock;
            std::condition_variable done;
            std::optional<Result> result;
        };

        auto run = std::make_shared<Run>();

        std::thread ([run, busy = busy, work = std::move (work)]
        {
            auto result = work();

            {
                const std::lock_guard<std::mutex> held (run->lock);
                run->result = std::move (result);
                busy->store (false);
            }

            run->done.notify_all();
        }).detach();

        std::unique_lock<std::mutex> held (run->lock);
        run->done.wait_for (held, std::chrono::milliseconds (timeoutMs < 0 ? 0 : timeoutMs),
                            [&] { return run->result.has_value(); });
        return run->result;
    }

    /** Whether a run still hangs. */
    bool hanging() const { return busy->load(); }

private:
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>> (false);
};
}
