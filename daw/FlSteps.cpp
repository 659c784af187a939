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

juce::var answer (std::initializer_list<std::pair<const char*, juce::var>> entries)
{
    auto* object = new juce::DynamicObject();

    for (const auto& [key, value] : entries)
        object->setProperty (key, value);

    return juce::var (object);
}
}

bool DawConnection::postRefreshKey (int keyCode, bool keyDown, int flags)
{
    return services.events != nullptr && services.events->postKey (pendingPid, keyCode, keyDown, flags);
}

void DawConnection::releaseRefreshModifier()
{
    if (refreshStage >= 2 && refreshStage <= 4)
    {
        postRefreshKey (keys::keyCodeForCharacter ('r'), false, mods::none);
        postRefreshKey (keys::command, false, mods::none);
    }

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
    // time to show its main window focused.
    const auto reorder = property (fl, "reorder");
    const auto reorderToken = property (reorder, "token").toString();

    if (reorderToken.isNotEmpty() && current && reorderToken != lastReorderToken && ! reorderBusy->load())
    {
        if (! frontmost())
            return false;

        if (reorderRaiseMs == 0)
        {
            fl::raiseFlWindows (automation, pendingPid);
            reorderRaiseMs = now;
            return false;
        }

        if (now - reorderRaiseMs < 120.0 || ! fl::flMainWindowFocused (automation, pendingPid))
            return false;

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

    // No modifier stays down while FL is in the background.
    if (refreshStage >= 2 && refreshStage <= 4 && ! frontmost())
    {
        releaseRefreshModifier();
        return false;
    }

    // FL's browser re-reads the plug-in database on its refresh shortcut:
    // Command down, R down, R up, Command up, at most one per tick.
    if (! (current && (bool) property (fl, "refreshBrowser", false) && (bool) property (fl, "browserFocused", false)))
        return true;

    if (refreshStage != lastDiagnosticStage)
    {
        lastDiagnosticStage = refreshStage;
        writeRefreshDiagnostic();
    }

    const int r = keys::keyCodeForCharacter ('r');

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

            postRefreshKey (keys::command, true, mods::command);
            refreshStage = 2;
            return true;

        case 2:
            if (! fl::flMainWindowFocused (automation, pendingPid))
            {
                releaseRefreshModifier();
                return false;
            }

            postRefreshKey (r, true, mods::command);
            refreshStage = 3;
            return true;

        case 3:
            postRefreshKey (r, false, mods::command);
            refreshStage = 4;
            return true;

        case 4:
            postRefreshKey (keys::command, false, mods::none);
            refreshStage = 5;
            refreshDoneMs = now;
            return true;

        default:
            if (now - refreshDoneMs >= 60.0)
                fl::writeAnswer (folder.getChildFile ("bridge-refresh.json"), answer ({ { "requestId", requestId } }));

            return true;
    }
}
}
