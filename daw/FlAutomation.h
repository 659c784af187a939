#pragma once

// What the application does in FL Studio at its adapter's request, outside
// the adapter's reach: a blank Sampler channel through FL's menus, and an
// effect moved up one mixer slot by reading the slot labels off FL's window.
// Both run on detached threads started by the pending-load tick; they get
// copies of everything they use and answer through files only.

#include "platform/Accessibility.h"
#include "platform/InputEvents.h"
#include "platform/Permissions.h"
#include "platform/TextRecogniser.h"
#include "platform/WindowList.h"
#include "platform/Workspace.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace studio::fl
{
/** What the FL automation uses of the system. */
struct Services
{
    std::shared_ptr<platform::Accessibility> accessibility;
    std::shared_ptr<platform::InputEvents> events;
    std::shared_ptr<platform::Workspace> workspace;
    std::shared_ptr<platform::Permissions> permissions;
    std::shared_ptr<platform::WindowList> windows;
    std::function<std::unique_ptr<platform::TextRecogniser>()> makeRecogniser;

    /** Replaces the fixed waits (milliseconds); empty: the thread sleeps. */
    std::function<void (int ms)> sleep;

    void pause (int ms) const;
    bool frontmost (int pid) const;
};

/** An attribute's value as text when it is a text; empty when it is
    missing or not a text. */
juce::String attribute (const platform::AccessibleRef& element, const juce::String& name);

/** Calls visitor for element, then visits its children in order one level
    deeper; returns at once above depth 14, and visits at most the first
    1500 children of one element. */
void visit (const platform::AccessibleRef& element,
            const std::function<void (const platform::AccessibleRef&)>& visitor, int depth);

/** The name FL's main window carries in its title, in either form (see
    platform::titleNames): "FL Studio 21 - Untitled", "mysong.flp - FL Studio 21".
    The front check, the raise and the target of FL's keys and clicks all
    go by it. */
inline const juce::String flName { "FL Studio" };

/** True when pid is the frontmost application and its focused window's
    title names FL (flName): the window the accessibility bus names, else
    (FL under Wine is not on the bus) the workspace's focused window, which
    must be FL's main one. */
bool flMainWindowFocused (const Services& services, int pid);

/** True when FL shows two or more windows titled as its main one and none
    of them can be told to be it: its keys would go to a guess. */
bool flMainWindowUnclear (const Services& services, int pid);

/** Raises FL's windows titled as its main one; true when the last raise
    succeeded. */
bool raiseFlWindows (const Services& services, int pid);

/** How long a key or click of ours waits for the user to let go of a
    modifier it does not name (a Shift still down from a Shift-click), in
    milliseconds. */
constexpr int modifierWaitMs = 1000;

/** The modifiers held now (InputEvents::modifiersHeld) that flags do not
    name; Control and Command count as one, as they post the same key. */
int unnamedModifiers (int held, int flags);

/** Waits up to modifierWaitMs for the user to let go of every modifier
    that flags do not name; true once none is held (or nothing can tell).
    Blocking. */
bool waitForUnnamedModifiers (const Services& services, int flags);

/** Adds a blank Sampler channel through FL's "Add" menu for the adapter's
    channel request {token, before}, re-checking the adapter's state in
    bridgeState before pressing anything. Empty on success, else a sentence
    ending "Existing channels were kept.". Blocking. */
juce::String createFlSamplerChannel (const Services& services, int pid, const juce::File& bridgeState,
                                     const juce::var& request);

/** One text read off FL's window, in screen coordinates (top-left origin). */
struct Label
{
    juce::String text;
    double x = 0, y = 0, width = 0, height = 0;

    double midY() const { return y + height / 2; }
};

/** Whether a label read off the screen names an effect: both reduced to
    lower-case a-z and 0-9, equal, or the label at least 8 characters long
    and the start of the name (FL cuts long names short). */
bool labelMatches (const juce::String& label, const juce::String& name);

/** The labels of recognised lines of a window's picture, placed on the screen. */
std::vector<Label> labelsOf (const std::vector<platform::RecognisedLine>& lines, juce::Rectangle<int> window);

/** Moves the effect of the adapter's reorder request {slot, expected,
    track, token} up one slot of FL's mixer insert: finds its label right
    below the label of the slot above in a picture of FL's window, clicks it
    and types U. Empty on success, else the sentence saying why nothing was
    moved (or, for the last check, why U was not typed). Blocking. */
juce::String moveFlEffectUp (const Services& services, int pid, const juce::File& bridgeState,
                             const juce::var& request);

/** Writes an answer file for the adapter: multi-line JSON, CR LF, through a
    temporary file moved over the target. */
bool writeAnswer (const juce::File& file, const juce::var& value);

/** Runs work on a detached thread, then clears busy. */
void startAutomationThread (std::shared_ptr<std::atomic<bool>> busy, std::function<void()> work);

/** Waits up to ms milliseconds for the automation threads still running;
    true when none is left. */
bool waitForAutomationThreads (int ms);
}
