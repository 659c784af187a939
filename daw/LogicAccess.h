#pragma once

// The Logic worker's reading of Logic's Inspector and its insertion of a
// plug-in through Logic's menus. Used by LogicConnection's worker thread;
// declared here so tests can drive each step against a hand-built tree.

#include "platform/Accessibility.h"
#include "platform/Clock.h"
#include "platform/InputEvents.h"
#include "platform/Permissions.h"
#include "platform/Workspace.h"

#include <functional>
#include <memory>
#include <vector>

namespace studio::logic
{
using platform::AccessibleRef;

/** What the worker uses of the system. */
struct Services
{
    std::shared_ptr<platform::Accessibility> accessibility;
    std::shared_ptr<platform::InputEvents> events;
    std::shared_ptr<platform::Workspace> workspace;
    std::shared_ptr<platform::Permissions> permissions;
    std::shared_ptr<platform::Clock> clock;

    /** Replaces the worker's waits (tests move a fake clock instead of
        waiting): called with the milliseconds and whether a wake-up may end
        the wait early; returns false when the work must stop. Empty: the
        worker thread's own waits. */
    std::function<bool (int ms, bool wakeable)> pause;
};

/** One plug-in slot of the Inspector's channel strip. */
struct Slot
{
    AccessibleRef element;          ///< opens the slot's plug-in menu
    juce::String value;             ///< plug-in shown; empty for an empty slot; or "Unknown occupied slot"
    float x = 0, y = 0;
    bool instrument = false;
    juce::String description, help, title, rawValue;
};

/** One reading of the selected track and its channel strip. */
struct Selection
{
    juce::String target, targetId, trackFormat;
    std::vector<Slot> effects, instruments;
    bool valid = false;

    /** Not valid because a walk ran out of time or elements before it saw
        the track or its channel strip: nothing can be said about Logic. */
    bool unread = false;

    /** Both passes read every element they meant to, each read answered. */
    bool complete = false;

    /** Not valid because Logic shows nothing on the accessibility bus. */
    bool offBus = false;

    /** Not valid because the selected track or its strip changed between
        each two readings taken: no reading could be told from a mix of two
        tracks. */
    bool changing = false;
};

/** The sentence for a selection that could not be read in time. */
extern const juce::String unreadSentence;

/** The sentence for a Logic that is not on the accessibility bus. */
extern const juce::String offBusSentence;

/** The sentence for a selection that kept changing while it was read. */
extern const juce::String changingSentence;

/** The state one request runs with: the services, and the waits. */
struct Session
{
    Services& services;

    /** Waits ms milliseconds; wakeable: a notify may end it early. False when the work must stop. */
    std::function<bool (int ms, bool wakeable)> pause;

    /** How far the inspection's budget has grown: each pass may take 260 ms
        and each read 0.04 s, times 2 to this power. A reading cut short
        (out of time, or a read unanswered) raises it, up to 2 (1040 ms and
        0.16 s), so a busy machine's Logic is read whole at a later try.
        It comes down a step only after several whole readings in a row
        each took at most half their time, and never to less than the
        slowest of them took. */
    int budgetLevel = 0;

    int fastReadings = 0;       ///< whole readings in a row that took at most half their budget
    double slowestFastMs = 0;   ///< the longest pass among them

    /** The last valid reading taken: a new reading stands when it agrees
        with the one before it. */
    std::shared_ptr<const Selection> lastReading;

    double now() const { return services.clock->millisecondCounter(); }
    bool frontmost (int pid) const { return services.workspace->frontmost().pid == pid; }
};

// Name rules
juce::String normal (const juce::String& name);
bool genericSlotLabel (const juce::String& text);
bool emptySlot (const juce::String& text);
juce::String pluginIdentity (const juce::String& name);
int variant (const juce::String& name);

/** The action log of the current request (this thread's own), at most 40 lines. */
juce::StringArray& loadActions();

/** Reads the selected track and its Inspector channel strip. */
Selection inspect (Session& session, int pid);

/** The adapter-state snapshot of a selection. */
juce::var snapshot (const Selection& selection, const juce::String& requestId, const juce::String& result);

/** One object per slot: value, description, help, title, rawValue, x, y. */
juce::var slotDiagnostics (const std::vector<Slot>& slots);

/** Carries out one load request; returns the result sentence. */
juce::String load (Session& session, int pid, const Selection& selection, const juce::var& request);
}
