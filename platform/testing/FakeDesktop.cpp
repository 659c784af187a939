/*
 * Keeps a desktop's accessibility tree and posted input in memory. A tree starts at an application
 * element and grows by attaching children, which take over the process id and action log at that
 * moment; reads are then answered from stored values or from the tree's links. Input is appended
 * to one event list under a lock, and held keys, buttons and modifiers are worked out by replaying
 * that list. Optional hooks see reads and events as they happen and can decide whether input
 * counts as taken.
 */
#include "platform/testing/FakeDesktop.h"

namespace studio::platform
{
FakeElement::Ptr FakeElement::make (const juce::String& role, const juce::String& title, const juce::String& description)
{
    auto e = std::make_shared<FakeElement>();
    e->values["AXRole"] = AccessibleValue::ofText (role);

    // An empty title or description is left out of the map instead of being stored as empty text.
    if (title.isNotEmpty())
        e->values["AXTitle"] = AccessibleValue::ofText (title);

    if (description.isNotEmpty())
        e->values["AXDescription"] = AccessibleValue::ofText (description);

    return e;
}

FakeElement::Ptr FakeElement::text (const juce::String& name, const juce::String& value)
{
    values[name] = AccessibleValue::ofText (value);
    // Returning the element itself lets calls be chained; it must already be owned by a shared
    // pointer, as make() arranges.
    return shared_from_this();
}

FakeElement::Ptr FakeElement::flag (const juce::String& name, bool value)
{
    values[name] = AccessibleValue::ofBoolean (value);
    return shared_from_this();
}

FakeElement::Ptr FakeElement::at (float x, float y)
{
    values["AXPosition"] = AccessibleValue::ofPoint ({ x, y });
    return shared_from_this();
}

FakeElement::Ptr FakeElement::action (const juce::String& name, std::function<int()> handler)
{
    // Appended, not replaced: with two actions of one name, performAction() runs the first.
    actions.emplace_back (name, std::move (handler));
    return shared_from_this();
}

FakeElement::Ptr FakeElement::add (Ptr child)
{
    child->parent = shared_from_this();
    // The whole subtree is walked because the child may have been built up before it was attached,
    // when no process id or log was known.
    std::function<void (FakeElement&)> adopt = [&] (FakeElement& e)
    {
        e.pid = pid;
        e.performed = performed;

        for (auto& k : e.kids)
            adopt (*k);
    };
    adopt (*child);
    kids.push_back (child);
    // The child is returned, not this element, so a chained call continues on the child.
    return child;
}

void FakeElement::clear()
{
    kids.clear();
}

int FakeElement::attribute (const juce::String& name, AccessibleValue& value)
{
    // Runs before anything is looked up, so a hook that changes this element affects the very read
    // that triggered it.
    if (onRead != nullptr)
        onRead (name);

    // Cleared first, so a failed read never leaves the caller's previous value in place.
    value = {};

    if (unanswered)
        return accessibility::cannotComplete;

    // Children and parent come from the tree's links, ahead of the stored values, so a value
    // stored under either name is not reached.
    if (name == "AXChildren")
    {
        value = AccessibleValue::ofElements ({ kids.begin(), kids.end() });
        return accessibility::success;
    }

    if (name == "AXParent")
    {
        auto p = parent.lock();

        if (p == nullptr)
            return accessibility::failure;

        value = AccessibleValue::ofElement (p);
        return accessibility::success;
    }

    // Only an element with a focus function, which addApplication() installs, answers this by
    // listing its direct children; others fall through to the stored values.
    if (name == "AXWindows" && focus != nullptr)
    {
        std::vector<AccessibleRef> windows;

        for (auto& kid : kids)
            if (kid->values["AXRole"].text == "AXWindow")
                windows.push_back (kid);

        value = AccessibleValue::ofElements (windows);
        return accessibility::success;
    }

    if (name == "AXFocusedUIElement" && focus != nullptr)
    {
        auto f = (*focus)();

        if (f == nullptr)
            return accessibility::failure;

        value = AccessibleValue::ofElement (f);
        return accessibility::success;
    }

    const auto found = values.find (name);

    if (found == values.end())
        return accessibility::failure;

    value = found->second;
    return accessibility::success;
}

int FakeElement::actionNames (juce::StringArray& names)
{
    names.clear();

    // Counts down per call: set to 2, the first two calls fail with an empty list and the third
    // delivers the names.
    if (unansweredActionLists > 0)
    {
        --unansweredActionLists;
        return accessibility::cannotComplete;
    }

    for (const auto& a : actions)
        names.add (a.first);

    return accessibility::success;
}

int FakeElement::performAction (const juce::String& name)
{
    for (const auto& a : actions)
    {
        if (a.first == name)
        {
            // Logged before the handler runs, so the entry stands even if the handler fails, such
            // as "AXButton [Play] AXPress".
            if (performed != nullptr)
                performed->add (values["AXRole"].text + " [" + values["AXTitle"].text + "] " + name);

            // the handler may rebuild the tree this element belongs to
            const auto keep = shared_from_this();
            // Copied so that the function being run survives a handler that changes this element's
            // action list; keep does the same for the element.
            const auto handler = a.second;
            return handler != nullptr ? handler() : accessibility::success;
        }
    }

    return accessibility::failure;
}

FakeElement::Ptr FakeAccessibility::addApplication (int pid)
{
    auto app = FakeElement::make ("AXApplication");
    app->pid = pid;
    // The log pointer and the focus function both refer to this object, so it must outlive the
    // elements and stay at its address. They are set before children are added, since add() copies
    // the pid and log only when attaching.
    app->performed = &performed;
    app->focus = std::make_shared<std::function<AccessibleRef()>> ([this] { return focused; });
    applications[pid] = app;
    return app;
}

AccessibleRef FakeAccessibility::application (int pid)
{
    const auto found = applications.find (pid);
    return found != applications.end() ? found->second : nullptr;
}

bool RecordingInputEvents::bringToFront (int pid)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Recorded even when no window is present, unlike keys and mouse input.
    events.push_back ({ pid, "front", 0, false, 0, {} });

    // The hook runs with the lock held, so it must not call a method that takes the lock, such as
    // keyLog() or stillDown().
    if (onEvent != nullptr)
        onEvent (events.back());

    return windowPresent;
}

bool RecordingInputEvents::closeOpenMenus (int pid)
{
    const std::lock_guard<std::mutex> guard (lock);
    events.push_back ({ pid, "closeMenus", 0, false, 0, {} });

    if (onEvent != nullptr)
        onEvent (events.back());

    return true;
}

InputEvents::Delivery RecordingInputEvents::postKeyTo (const Target& target, int keyCode, bool down, int modifierFlags)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (! windowPresent)
        return Delivery::notPosted;

    Event event { target.pid, "key", keyCode, down, modifierFlags, {} };
    event.window = target.name;
    event.anyWindow = target.anyWindow;
    const bool taken = focused == nullptr || focused (target, event);

    // A refused press leaves no event, so it never counts as held. A release is recorded even when
    // not taken, and reported as elsewhere, so that a key pressed earlier does not stay down.
    if (down && ! taken)
        return Delivery::notPosted;

    events.push_back (event);

    if (onEvent != nullptr)
        onEvent (events.back());

    // Asked after the event is recorded and its hook has run, so focus lost through the event
    // itself turns the result into elsewhere.
    const bool kept = keptFocus == nullptr || keptFocus (target, event);
    return taken && kept ? Delivery::taken : Delivery::elsewhere;
}

InputEvents::Delivery RecordingInputEvents::postMouseTo (const Target& target, MouseAction action, juce::Point<float> at,
                                                         int button, int modifierFlags)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (! windowPresent)
        return Delivery::notPosted;

    Event event { target.pid, "mouse", button, action != MouseAction::up, modifierFlags, at, action };
    event.window = target.name;
    event.anyWindow = target.anyWindow;
    const bool taken = focused == nullptr || focused (target, event);

    // Moves, presses and clicks are refused alike; a release alone goes through without focus.
    if (action != MouseAction::up && ! taken)
        return Delivery::notPosted;

    events.push_back (event);

    if (onEvent != nullptr)
        onEvent (events.back());

    const bool kept = keptFocus == nullptr || keptFocus (target, event);
    return taken && kept ? Delivery::taken : Delivery::elsewhere;
}

juce::StringArray RecordingInputEvents::stillDown() const
{
    const std::lock_guard<std::mutex> guard (lock);
    juce::StringArray down;

    for (const auto& e : events)
    {
        // Moves and clicks are recorded with down set but have no matching release, so counting
        // them would leave a button held forever.
        if (e.kind == "front" || (e.kind == "mouse" && (e.mouse == MouseAction::move || e.mouse == MouseAction::click)))
            continue;

        const auto name = (e.kind == "key" ? "key " : "button ") + juce::String (e.code);

        // Repeated presses count once, and one release ends them: 4 down, 4 down, 5 down, 4 up
        // leaves "key 5".
        if (e.down)
            down.addIfNotAlreadyThere (name);
        else
            down.removeString (name);
    }

    return down;
}

int RecordingInputEvents::modifiersHeld()
{
    int flags = userModifiers;

    // stillDown() takes the lock itself, so it has to finish before the lock is taken below.
    for (const auto& name : stillDown())
    {
        const auto code = name.fromFirstOccurrenceOf ("key ", false, false).getIntValue();

        if (! name.startsWith ("key "))
            continue;

        // Either key sets both flags, so the result does not tell which of the two is held.
        if (code == keys::command || code == keys::control)
            flags |= modifiers::control | modifiers::command;
        else if (code == keys::shift)
            flags |= modifiers::shift;
        else if (code == keys::option)
            flags |= modifiers::option;
    }

    const std::lock_guard<std::mutex> guard (lock);
    // The latest event of each key or button decides: a press contributes the flags it was posted
    // with until its release sets them to 0.
    std::map<juce::String, int> downFlags;

    for (const auto& e : events)
        if (e.kind == "key" || (e.kind == "mouse" && (e.mouse == MouseAction::down || e.mouse == MouseAction::up)))
            downFlags[e.kind + juce::String (e.code)] = e.down ? e.modifierFlags : 0;

    for (const auto& [key, f] : downFlags)
        flags |= f;

    return flags;
}

juce::StringArray RecordingInputEvents::keyLog() const
{
    const std::lock_guard<std::mutex> guard (lock);
    juce::StringArray log;

    for (const auto& e : events)
        if (e.kind == "key")
            log.add (juce::String (e.code) + (e.down ? " down" : " up"));

    return log;
}
}
