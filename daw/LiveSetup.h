#pragma once

// The automatic Live control-surface setup: drives Live's Settings window
// through the accessibility interface and chooses the Live adapter in a free
// Control Surface slot, or reloads it where it is already chosen. Runs on a
// background thread started by DawConnection::configureLiveAutomatically;
// declared here so tests can drive it against a hand-built tree.

#include "platform/Accessibility.h"
#include "platform/Clock.h"
#include "platform/InputEvents.h"
#include "platform/Workspace.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace studio::live
{
using platform::AccessibleRef;

/** What the setup uses of the system. */
struct Services
{
    std::shared_ptr<platform::Accessibility> accessibility;
    std::shared_ptr<platform::InputEvents> events;
    std::shared_ptr<platform::Workspace> workspace;
    std::shared_ptr<platform::Clock> clock;

    /** Replaces the setup's pauses (tests move a fake clock instead of
        waiting). Empty: the thread sleeps. */
    std::function<void (int ms)> sleep;
};

/** The two names the adapter shows in Live's menus. */
extern const juce::StringArray adapterNames;

/** Chooses the adapter in Live's Settings window for the Live process pid;
    returns the phase and its detail sentence. Every step first checks that
    alive holds and Live is the frontmost application. */
std::pair<juce::String, juce::String> setLiveSurface (const Services& services, int pid,
                                                      const std::shared_ptr<std::atomic<bool>>& alive);

/** The text of an attribute, or empty. */
juce::String attribute (const AccessibleRef& element, const juce::String& name);

/** The bounded walk: from element (depth 0), every element down to depth 16,
    at most 1000 of them, within 220 ms, each element's first 1000 children.
    The walk reads a snapshot of the element where the accessibility layer
    offers one (one bulk read, then each attribute at most once; a closed
    pop-up's entries are left out); the 220 ms start once the bulk read is
    in. Returns how many elements the visitor saw; complete (when given)
    tells whether the walk reached every element it meant to, or stopped at
    its time or element limit. */
int visit (const Services& services, const AccessibleRef& element,
           const std::function<void (const AccessibleRef&)>& visitor, bool* complete = nullptr);
}
