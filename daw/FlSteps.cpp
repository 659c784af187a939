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
                                                                platform::InputEvents::Target { pendingPid, "FL Studio" });
    }

    return *refreshKeys;
}

bool DawConnection::postRefreshKey (int keyCode, bool keyDown, int flags)
{
    return refreshInput().key (keyCode, keyDown, flags);
}

bool DawConnection::strokeRefreshKey (int keyCode, int flags)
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
    if (! refreshAsked && ((refreshStage >= 2 && refreshStage <= 4) || (refreshKeys != nullptr && refreshKeys->holding())))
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

    // A new effect moved up one mixer slot: FL is raised first, and given
    // time to show its main window focused. When FL does not come (or
    // stay) in front, the adapter is told so instead of being left waiting.
    const auto reorder = property (fl, "reorder");
    const auto reorderToken = property (reorder, "token").toString();

    if (reorderToken.isNotEmpty() && current && reorderToken != lastReorderToken && ! reorderBusy->load())
    {
        if (reorderAskedToken != reorderToken)
        {
            reorderAskedToken = reorderToken;
            reorderAskedMs = now;
        }

        const auto giveUpWhenLate = [&]
        {
            if (now - reorderAskedMs <= flFrontLimitMs)
                return;

            lastReorderToken = reorderToken;
            reorderRaiseMs = 0;
            fl::writeAnswer (bridgeState.getSiblingFile ("bridge-reorder.json"),
                             answer ({ { "token", reorderToken }, { "error", notInFrontForMove } }));
        };

        if (! frontmost())
        {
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

    // No key stays down while FL is in the background.
    if (refreshStage >= 2 && refreshStage <= 4 && ! frontmost())
    {
        releaseRefreshModifier();
        return false;
    }

    // FL's browser re-reads the plug-in database on its refresh shortcut:
    // Command down, the stroke of R, Command up, at most one per tick, each
    // taken by FL's main window.
    if (! refreshAsked || refreshRefused)
        return true;

    if (refreshStage != lastDiagnosticStage)
    {
        lastDiagnosticStage = refreshStage;
        writeRefreshDiagnostic();
    }

    if (refreshAskedMs == 0)
        refreshAskedMs = counterAtAdapterTime (property (fl, "refreshAskedAt"), now);

    if (refreshStage < 5 && now - refreshAskedMs > flFrontLimitMs
        && services.permissions->accessibilityTrusted() && services.permissions->canPostEvents())
    {
        releaseRefreshModifier();
        refreshRefused = true;
        fl::writeAnswer (folder.getChildFile ("bridge-refresh.json"),
                         answer ({ { "requestId", requestId }, { "error", notInFrontForLoad } }));
        return true;
    }

    const int r = keys::keyCodeForCharacter ('r');

    // a key the main window did not take ends the chord; it starts again
    const auto post = [&] (bool taken, int next)
    {
        if (! taken)
        {
            releaseRefreshModifier();
            return false;
        }

        refreshStage = next;
        return true;
    };

    switch (refreshStage)
    {
        case 0:
            if (frontmost() && services.permissions->accessibilityTrusted() && services.permissions->canPostEvents()
                && fl::raiseFlWindows (automation, pendingPid))
            {
                refreshStage = 1;
                return true;
            }

            return false;

        case 1:
            if (! fl::flMainWindowFocused (automation, pendingPid))
                return false;

            return post (postRefreshKey (keys::command, true, mods::command), 2);

        case 2:
        case 3:
            if (! fl::flMainWindowFocused (automation, pendingPid))
            {
                releaseRefreshModifier();
                return false;
            }

            // R goes down and up at once: held until a later tick, which may
            // come after the keyboard's repeat delay, it would repeat into
            // whatever has the focus by then
            return post (strokeRefreshKey (r, mods::command), 4);

        case 4:
            if (! post (postRefreshKey (keys::command, false, mods::none), 5))
                return false;

            refreshDoneMs = now;
            return true;

        default:
            if (now - refreshDoneMs >= 60.0)
                fl::writeAnswer (folder.getChildFile ("bridge-refresh.json"), answer ({ { "requestId", requestId } }));

            return true;
    }
}
}
