#pragma once

#include "platform/WindowList.h"

#include <atomic>
#include <mutex>

namespace studio::platform
{
/** A window list that tests set up by hand: the windows front to back, and
    the picture every capture gives. */
class FakeWindowList final : public WindowList
{
public:
    std::vector<ScreenWindow> onScreen() override
    {
        const std::lock_guard<std::mutex> guard (lock);
        return windows;
    }

    juce::Image capture (const ScreenWindow& window) override
    {
        ++captures;
        const std::lock_guard<std::mutex> guard (lock);
        captured.push_back (window.id);
        return picture;
    }

    /** Replaces the windows (frontmost first). */
    void set (std::vector<ScreenWindow> list)
    {
        const std::lock_guard<std::mutex> guard (lock);
        windows = std::move (list);
    }

    std::vector<ScreenWindow> windows;
    juce::Image picture;
    std::vector<juce::uint64> captured;
    std::atomic<int> captures { 0 };
    std::mutex lock;
};
}
