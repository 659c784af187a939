#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace studio
{
/** Tells when the pointer moves anywhere on the screen, without asking the
    X server for the pointer's position over and over: XInput 2 raw motion
    events, read by the message loop from a display connection of its own.

    The callback runs on the message thread, once per batch of events read.
    While not watching nothing is selected, so the server sends nothing.
    Without a display or without XInput 2 it is unavailable and never calls.
*/
class PointerMotion
{
public:
    explicit PointerMotion (std::function<void()> moved);
    ~PointerMotion();

    /** Whether the server can tell us about motion. */
    bool isAvailable() const;

    /** Starts or stops the events. Starting waits until the server has
        taken it (one round trip); stopping does not wait. */
    void setWatching (bool watching);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (PointerMotion)
};
}
