/*
 * Sends key and mouse events to one fixed target and remembers which keys and buttons it has put
 * down, so that those still held can be lifted again. key and mouse keep that list in step with
 * what was posted, and releaseAll, which the destructor also runs, empties it.
 */
#include "platform/InputEvents.h"

#include <algorithm>

namespace studio::platform
{
PressedInput::PressedInput (std::shared_ptr<InputEvents> e, InputEvents::Target target)
    : events (std::move (e)), where (std::move (target))
{
}

PressedInput::~PressedInput()
{
    releaseAll();
}

bool PressedInput::key (int keyCode, bool isDown, int modifierFlags)
{
    if (events == nullptr)
        return false;

    const auto delivery = events->postKeyTo (where, keyCode, isDown, modifierFlags);

    if (isDown)
    {
        // a down that went out is down on the server, whoever took it
        if (delivery != InputEvents::Delivery::notPosted)
            down.push_back ({ true, keyCode, modifierFlags, {} });
    }
    else
    {
        // an up always goes out: the key is no longer down, whoever took it
        down.erase (std::remove_if (down.begin(), down.end(), [&] (const Down& d) { return d.isKey && d.code == keyCode; }),
                    down.end());
    }

    return delivery == InputEvents::Delivery::taken;
}

InputEvents::Delivery PressedInput::stroke (int keyCode, int modifierFlags)
{
    // Nothing is recorded here, so releaseAll knows nothing of strokes.
    return events != nullptr ? events->strokeKeyTo (where, keyCode, modifierFlags) : InputEvents::Delivery::notPosted;
}

bool PressedInput::mouse (InputEvents::MouseAction action, juce::Point<float> at, int button, int modifierFlags)
{
    if (events == nullptr)
        return false;

    const auto delivery = events->postMouseTo (where, action, at, button, modifierFlags);

    // Actions other than down and up are posted but leave the list alone.
    if (action == InputEvents::MouseAction::down)
    {
        if (delivery != InputEvents::Delivery::notPosted)
            down.push_back ({ false, button, modifierFlags, at });
    }
    else if (action == InputEvents::MouseAction::up)
    {
        // Removes every entry for the button, so two downs followed by one up leave nothing to
        // release.
        down.erase (std::remove_if (down.begin(), down.end(), [&] (const Down& d) { return ! d.isKey && d.code == button; }),
                    down.end());
    }

    return delivery == InputEvents::Delivery::taken;
}

bool PressedInput::releaseAll()
{
    // Stays true when nothing was held.
    bool allTaken = true;

    while (! down.empty())
    {
        // The latest press is lifted first: after Shift then A, A goes up before Shift. The entry
        // is removed before posting, so the loop ends even when a release is not taken.
        const auto last = down.back();
        down.pop_back();

        if (events == nullptr)
            continue;

        const auto delivery = last.isKey ? events->postKeyTo (where, last.code, false, last.flags)
                                         : events->postMouseTo (where, InputEvents::MouseAction::up, last.at, last.code, last.flags);
        allTaken = allTaken && delivery == InputEvents::Delivery::taken;
    }

    return allTaken;
}
}
