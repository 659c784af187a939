#pragma once

#include "platform/Accessibility.h"
#include "platform/InputEvents.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace studio::platform
{
/** An element of a hand-built interface tree. Attributes are stored values;
    AXChildren, AXParent and AXWindows (application: the AXWindow children)
    come from the tree itself; AXFocusedUIElement from FakeAccessibility. */
class FakeElement final : public AccessibleElement, public std::enable_shared_from_this<FakeElement>
{
public:
    using Ptr = std::shared_ptr<FakeElement>;

    static Ptr make (const juce::String& role, const juce::String& title = {}, const juce::String& description = {});

    /** Sets a text, boolean or point attribute; returns itself for chaining. */
    Ptr text (const juce::String& name, const juce::String& value);
    Ptr flag (const juce::String& name, bool value);
    Ptr at (float x, float y);

    /** Adds an action; perform runs the handler and returns its code. */
    Ptr action (const juce::String& name, std::function<int()> handler = {});

    /** Appends a child and returns it. */
    Ptr add (Ptr child);

    /** Removes every child. */
    void clear();

    int attribute (const juce::String& name, AccessibleValue& value) override;
    int actionNames (juce::StringArray& names) override;
    int performAction (const juce::String& name) override;
    void setMessagingTimeout (float seconds) override { timeout = seconds; }
    bool isSameElement (const AccessibleElement& other) const override { return &other == this; }
    int processId() const override { return pid; }

    /** Called before each attribute read (a test's slow application). */
    std::function<void (const juce::String& name)> onRead;

    /** When set, snapshot() calls it and gives the element itself (a bulk
        read that takes a test's time); otherwise there is no snapshot. */
    std::function<void()> onSnapshot;

    AccessibleRef snapshot() override
    {
        if (onSnapshot == nullptr)
            return {};

        onSnapshot();
        return shared_from_this();
    }

    /** When set, setDeadline hands it the deadline (a test's snapshot that
        keeps to a walk's time); otherwise a deadline does nothing. */
    std::function<void (double millisecondCounter)> onDeadline;

    void setDeadline (double millisecondCounter) override
    {
        if (onDeadline != nullptr)
            onDeadline (millisecondCounter);
    }

    /** Every read goes unanswered in time (an application too busy to reply). */
    bool unanswered = false;

    /** How many of the next reads of the action list go unanswered. */
    int unansweredActionLists = 0;

    std::map<juce::String, AccessibleValue> values;
    std::vector<std::pair<juce::String, std::function<int()>>> actions;
    std::vector<Ptr> kids;
    std::weak_ptr<FakeElement> parent;
    std::shared_ptr<std::function<AccessibleRef()>> focus; ///< application only
    float timeout = accessibility::defaultMessagingTimeout;
    int pid = 0;
    juce::StringArray* performed = nullptr; ///< receives "<role> [<title>] <action>"
};

/** An accessibility service over hand-built applications. */
class FakeAccessibility final : public Accessibility
{
public:
    /** Registers (or replaces) the application element of a process. */
    FakeElement::Ptr addApplication (int pid);

    AccessibleRef application (int pid) override;

    /** The element AXFocusedUIElement reports (none when null). */
    AccessibleRef focused;

    /** Every action performed, in order. */
    juce::StringArray performed;

    std::map<int, FakeElement::Ptr> applications;
};

/** Records the synthetic events it is asked to post. */
class RecordingInputEvents final : public InputEvents
{
public:
    struct Event
    {
        int pid;
        juce::String kind;   ///< "front", "key", "mouse", "closeMenus"
        int code;            ///< key code, or mouse button
        bool down;
        int modifierFlags;
        juce::Point<float> position;
        MouseAction mouse = MouseAction::move; ///< what a mouse event did
        juce::String window;                   ///< the application name of a targeted post (postKeyTo, postMouseTo)
        bool anyWindow = false;                ///< the post went to whichever of the process's windows held the focus
    };

    bool bringToFront (int pid) override;
    Delivery postKeyTo (const Target& target, int keyCode, bool down, int modifierFlags) override;
    Delivery postMouseTo (const Target& target, MouseAction action, juce::Point<float> at, int button, int modifierFlags) override;

    /** The modifier keys posted down and not up yet (a key code of
        keys::command, control, shift or option), with the flags of keys and
        buttons still down, plus userModifiers. */
    int modifiersHeld() override;

    /** The keys and buttons posted down and not up yet, as "key <code>" or
        "button <n>". */
    juce::StringArray stillDown() const;

    /** Whether the target window holds the focus as a targeted event goes
        out; empty: always. A down it refuses is not posted (nor recorded). */
    std::function<bool (const Target&, const Event&)> focused;

    /** Whether the target window still holds the focus once a targeted
        event went out; empty: always. False: the event is recorded (it went
        out) and reported as gone elsewhere. */
    std::function<bool (const Target&, const Event&)> keptFocus;

    /** Modifiers the user holds down. */
    int userModifiers = 0;

    /** Key codes the keyboard layout in use has no key for. */
    std::set<int> untypable;
    bool canType (int keyCode) override { return untypable.count (keyCode) == 0; }

    bool closeOpenMenus (int pid) override; ///< recorded as kind "closeMenus"

    /** The keys posted, as "<code> down"/"<code> up". */
    juce::StringArray keyLog() const;

    std::vector<Event> events;
    bool windowPresent = true;  ///< false: every post fails as with no window
    std::function<void (const Event&)> onEvent;
    mutable std::mutex lock;
};
}
