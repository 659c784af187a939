// The FL steps of the pending-load tick: answering what FL's adapter asks
// of the application while its load runs (a blank channel, an effect moved
// up, a browser refresh).

#include "daw/DawConnection.h"
#include "daw/DawPaths.h"
#include "daw/FlAutomation.h"
#include "library/StoragePaths.h"
#include "library/TextFiles.h"

namespace studio
{
namespace
{
namespace keys = platform::keys;
namespace mods = platform::modifiers;

juce::var property (const juce::var& object, const char* key, const juce::var& fallback = {})
{
    return object.isObject() && object.hasProperty (key) ? object[key] : fallback;
}

/** A copy sharing nothing with the original, for another thread. */
juce::var detached (const juce::var& value)
{
    return value.clone();
}

const juce::String notInFrontForLoad ("FL could not be kept in front before loading. Existing plugins were kept.");
const juce::String notInFrontForMove ("FL could not be kept in front before the slot move. Effects were kept.");
const juce::String lostFocusForLoad ("FL lost focus before the browser refresh. Existing plugins were kept.");
const juce::String lostFocusForMove ("FL lost focus before the slot move. Effects were kept.");
const juce::String noKeyForLoad ("FL's browser refresh (Control+R) cannot be typed on the keyboard layout in use. Existing plugins were kept.");
const juce::String keyHeldForLoad ("A modifier key was held down before the browser refresh. Existing plugins were kept.");
const juce::String unclearForLoad ("FL's main window could not be told from its other windows. Existing plugins were kept.");
const juce::String unclearForMove ("FL's main window could not be told from its other windows. Effects were kept.");

/** How long after FL's windows were raised the window manager may still be
    passing the front between them; FL not in front after that is the user
    having moved elsewhere. */
constexpr double raiseSettleMs = 100.0;

juce::var answer (std::initializer_list<std::pair<const char*, juce::var>> entries)
{
    auto* object = new juce::DynamicObject();

    for (const auto& [key, value] : entries)
        object->setProperty (key, value);

    return juce::var (object);
}
}

platform::PressedInput& DawConnection::refreshInput()
{
    if (refreshKeys == nullptr || refreshKeys->target().pid != pendingPid)
    {
        if (refreshKeys != nullptr)
            refreshKeys->releaseAll();

        // FL's main window, found by its title: a plug-in window FL mapped
        // before it must not take the shortcut
        refreshKeys = std::make_unique<platform::PressedInput> (services.events,
                                                                platform::InputEvents::Target { pendingPid, fl::flName });
    }

    return *refreshKeys;
}

bool DawConnection::postRefreshKey (int keyCode, bool keyDown, int flags)
{
    return refreshInput().key (keyCode, keyDown, flags);
}

platform::InputEvents::Delivery DawConnection::strokeRefreshKey (int keyCode, int flags)
{
    return refreshInput().stroke (keyCode, flags);
}

void DawConnection::releaseRefreshModifier()
{
    if (refreshKeys != nullptr)
        refreshKeys->releaseAll();

    refreshStage = 0;
}

void DawConnection::writeRefreshDiagnostic()
{
    auto& permissions = *services.permissions;
    replaceFileJson (StoragePaths::support().getChildFile ("fl-refresh-diagnostic.json"),
                     answer ({ { "stage", refreshStage },
                               { "accessibility", permissions.accessibilityTrusted() ? 1 : 0 },
                               { "postEvents", permissions.canPostEvents() },
                               { "frontPid", services.workspace->frontmost().pid },
                               { "flPid", pendingPid } }));
}

bool DawConnection::flAutomationStep (double now)
{
    const auto fl = hostStates.contains ("FL Studio") ? hostStates["FL Studio"] : juce::var();
    const bool current = property (fl, "requestId").toString() == requestId;
    const auto folder = dawpaths::flAdapterFolder();
    const auto bridgeState = folder.getChildFile ("bridge-state.json");

    const bool refreshAsked = current && (bool) property (fl, "refreshBrowser", false)
                              && (bool) property (fl, "browserFocused", false);

    // A refresh the adapter no longer waits for (it gave up on it, or its
    // request changed) lets go of its keys at once: left down, they would
    // reach FL with everything typed or clicked after them.
    if (! refreshAsked && refreshKeys != nullptr && refreshKeys->holding())
        releaseRefreshModifier();

    const fl::Services automation { services.accessibility, services.events, services.workspace, services.permissions,
                                    services.windows, services.makeTextRecogniser, {} };
    const auto frontmost = [&] { return automation.frontmost (pendingPid); };

    // A blank Sampler channel for an instrument.
    const auto addChannel = property (fl, "addChannel");
    const auto channelToken = property (addChannel, "token").toString();

    if (channelToken.isNotEmpty() && current && channelToken != lastAddChannelToken && ! addChannelBusy->load())
    {
        if (! frontmost())
            return false;

        lastAddChannelToken = channelToken;
        addChannelBusy->exchange (true);
        fl::startAutomationThread (addChannelBusy,
                                   [automation, pid = pendingPid, bridgeState, request = detached (addChannel), token = channelToken]
        {
            const auto error = fl::createFlSamplerChannel (automation, pid, bridgeState, request);
            fl::writeAnswer (bridgeState.getSiblingFile ("bridge-add-channel.json"),
                             answer ({ { "token", token }, { "error", error } }));
        });
    }

    // A new effect moved up one mixer slot: FL is raised first, once, and
    // given time to show its main window focused. When FL does not come in
    // front, or the user takes the front away once it came, the adapter is
    // told so instead of being left waiting, and nothing brings FL back.
    const auto reorder = property (fl, "reorder");
    const auto reorderToken = property (reorder, "token").toString();

    if (reorderToken.isNotEmpty() && current && reorderToken != lastReorderToken && ! reorderBusy->load())
    {
        if (reorderAskedToken != reorderToken)
        {
            reorderAskedToken = reorderToken;
            reorderAskedMs = now;
        }

        const auto giveUp = [&] (const juce::String& why)
        {
            lastReorderToken = reorderToken;
            reorderRaiseMs = 0;
            fl::writeAnswer (bridgeState.getSiblingFile ("bridge-reorder.json"),
                             answer ({ { "token", reorderToken }, { "error", why } }));
        };

        const auto giveUpWhenLate = [&]
        {
            if (now - reorderAskedMs > flFrontLimitMs)
                giveUp (notInFrontForMove);
        };

        if (! frontmost())
        {
            if (reorderRaiseMs != 0 && now - reorderRaiseMs >= raiseSettleMs)
                giveUp (lostFocusForMove);
            else
                giveUpWhenLate();

            return false;
        }

        if (reorderRaiseMs == 0)
        {
            fl::raiseFlWindows (automation, pendingPid);
            reorderRaiseMs = now;
            return false;
        }

        if (now - reorderRaiseMs < 120.0 || ! fl::flMainWindowFocused (automation, pendingPid))
        {
            if (fl::flMainWindowUnclear (automation, pendingPid))
                giveUp (unclearForMove);
            else
                giveUpWhenLate();

            return false;
        }

    // the move's click and key never go out with the refresh's keys down
        if (refreshKeys != nullptr && refreshKeys->holding())
            releaseRefreshModifier();

        lastReorderToken = reorderToken;
        reorderBusy->exchange (true);
        fl::startAutomationThread (reorderBusy,
                                   [automation, pid = pendingPid, bridgeState, request = detached (reorder), token = reorderToken]
        {
            const auto error = fl::moveFlEffectUp (automation, pid, bridgeState, request);
            fl::writeAnswer (bridgeState.getSiblingFile ("bridge-reorder.json"),
                             answer ({ { "token", token }, { "error", error } }));
        });
        reorderRaiseMs = 0;
    }

    // FL's browser re-reads the plug-in database on its refresh shortcut:
    // FL is raised once, then Command+R goes out whole in one tick (the
    // modifier down, R down and up, the modifier up), taken by FL's main
    // window, so nothing of ours is down between ticks. When the user takes
    // the front away meanwhile, or holds a modifier the shortcut does not
    // name for too long, the adapter is told why and nothing is pressed.
    if (! refreshAsked || refreshRefused)
        return true;

    if (refreshStage != lastDiagnosticStage)
    {
        lastDiagnosticStage = refreshStage;
        writeRefreshDiagnostic();
    }

    if (refreshAskedMs == 0)
        refreshAskedMs = counterAtAdapterTime (property (fl, "refreshAskedAt"), now);

    const auto refuse = [&] (const juce::String& why)
    {
        releaseRefreshModifier();
        refreshRefused = true;
        fl::writeAnswer (folder.getChildFile ("bridge-refresh.json"), answer ({ { "requestId", requestId }, { "error", why } }));
        return true;
    };

    const bool allowed = services.permissions->accessibilityTrusted() && services.permissions->canPostEvents();
    const int r = keys::keyCodeForCharacter ('r');

    // a layout without R (a Cyrillic one) types no Control+R: no wait for
    // FL or for the user's keys makes it go out
    if (refreshStage < 5 && allowed && services.events != nullptr
        && ! (services.events->canType (r) && services.events->canType (keys::control)))
        return refuse (noKeyForLoad);

    // Out of time: FL raised and in front, then another window came in front
    // (the machine stalled while the user went back to their own window) is
    // the user having moved; a modifier they held is the reason only while
    // FL kept the front.
    if (refreshStage < 5 && now - refreshAskedMs > flFrontLimitMs && allowed)
    {
        if (refreshStage == 1 && ! frontmost())
            return refuse (lostFocusForLoad);

        return refuse (refreshHeldSinceMs >= 0 ? keyHeldForLoad : notInFrontForLoad);
    }

    switch (refreshStage)
    {
        case 0:
            if (frontmost() && services.permissions->accessibilityTrusted() && services.permissions->canPostEvents()
                && fl::raiseFlWindows (automation, pendingPid))
            {
                refreshStage = 1;
                refreshRaiseMs = now;
                refreshHeldSinceMs = -1;
                return true;
            }

            return false;

        case 1:
        {
            // FL came forward and is no longer in front: the user moved, and stays where they went
            if (! frontmost())
                return now - refreshRaiseMs >= raiseSettleMs ? refuse (lostFocusForLoad) : false;

            if (! fl::flMainWindowFocused (automation, pendingPid))
                return fl::flMainWindowUnclear (automation, pendingPid) ? refuse (unclearForLoad) : false;

            // a modifier the user holds would make it another shortcut (the
            // Shift of a Shift-click, still down), or, Control, be let go by
            // the shortcut's own Control up, ending the user's press in
            // whatever they hold it for: the user is given a moment to let
            // go. Nothing of ours is down between ticks, so whatever is
            // held is theirs.
            if (fl::unnamedModifiers (services.events != nullptr ? services.events->modifiersHeld() : 0, mods::none) != 0)
            {
                if (refreshHeldSinceMs < 0)
                    refreshHeldSinceMs = now;

                return now - refreshHeldSinceMs > fl::modifierWaitMs ? refuse (keyHeldForLoad) : false;
            }

            refreshHeldSinceMs = -1;
            const auto delivery = strokeRefreshKey (r, mods::command);

            // nothing went out (the focus is passing): tried again next tick;
            // it went out as the focus left FL's main window: the user moved
            if (delivery == platform::InputEvents::Delivery::notPosted)
                return false;

            if (delivery != platform::InputEvents::Delivery::taken)
                return refuse (lostFocusForLoad);

            refreshStage = 5;
            refreshDoneMs = now;
            return true;
        }

        // FL gets to its keys on its own loop, as its adapter does to this
        // answer: the answer comes 100 ms after the shortcut, as long after R
        // as when Command, R and Command's up went out a tick apart and the
        // answer 60 ms after the last
        default:
            if (now - refreshDoneMs >= 100.0)
                fl::writeAnswer (folder.getChildFile ("bridge-refresh.json"), answer ({ { "requestId", requestId } }));

            return true;
    }
}
}
