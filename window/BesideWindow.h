#pragma once

// Work on a place the user chose (a file picked in a dialog, the picture
// folder) runs beside the window, never on its thread: the drive may be a
// network share that went away, and a call on it may wait for as long as the
// drive stays away.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <thread>

namespace studio
{
/** Runs work on a thread of its own and hands its result to done on the
    message thread while owner lives. When work has not ended after waitMs,
    overdue runs on the message thread first, once, and done is still called
    when work ends, with late = true. */
template <typename Result>
void runBesideWindow (juce::Component& owner, std::function<Result()> work,
                      std::function<void (Result, bool late)> done, int waitMs, std::function<void()> overdue)
{
    struct Run
    {
        bool ended = false;  // message thread only
        bool late = false;   // message thread only
    };

    auto run = std::make_shared<Run>();
    const juce::Component::SafePointer<juce::Component> safe (&owner);

    std::thread ([run, safe, work = std::move (work), done = std::move (done)]
    {
        auto result = work();

        juce::MessageManager::callAsync ([run, safe, done, result = std::move (result)]
        {
            run->ended = true;

            if (safe != nullptr)
                done (result, run->late);
        });
    }).detach();

    juce::Timer::callAfterDelay (waitMs, [run, safe, overdue = std::move (overdue)]
    {
        if (run->ended || safe == nullptr)
            return;

        run->late = true;
        overdue();
    });
}
}
