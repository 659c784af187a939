/*
 * Starts and finishes the connection to Live: finding or opening the application, asking for
 * accessibility permission, and running the setup that configures it. connectLive records the
 * request, then either hands a running Live to configureLiveAutomatically or opens one and waits
 * for liveLaunchFinished. Slow work happens away from the message thread and comes back through
 * callAsync, where the shared alive flag is tested before the object is touched. livePhase and
 * liveDetail carry the progress, and liveBusy keeps a second launch or setup from starting
 * meanwhile.
 */
#include "daw/DawConnection.h"

#include "daw/DawSetup.h"
#include "library/StoragePaths.h"
#include "parse/FolderFiles.h"
#include "library/TextFiles.h"

#include <thread>

namespace studio
{
namespace
{
const juce::String liveHost ("Ableton Live");
const juce::String accessibilityPane ("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
const juce::String permissionDetail ("Allow DAW control, and Studio will finish connecting Live automatically.");

/** The newest Live application bundle directly inside the application
    folders, by natural comparison of its short version; the first found wins a tie. */
juce::File findLiveBundle (platform::Workspace& workspace)
{
    // A registered application is returned at once, so the folder search and its version
    // comparison only run when there is none.
    if (const auto registered = workspace.applicationForBundleIdentifier ("com.ableton.live"); registered != juce::File())
        return registered;

    juce::File best;
    juce::String bestVersion;

    for (const auto& folder : workspace.applicationFolders())
    {
        auto bundles = guarded::foldersIn (folder, "*.app");
        // Sorting fixes the order of equal versions, so a tie gives the same bundle every time.
        bundles.sort();

        for (const auto& bundle : bundles)
        {
            if (! platform::bundleInfo (bundle, "CFBundleIdentifier").startsWith ("com.ableton.live"))
                continue;

            const auto version = platform::bundleInfo (bundle, "CFBundleShortVersionString");

            // Natural comparison reads digit runs as numbers: 12.10 beats 12.9, which plain text
            // order would reverse.
            if (best == juce::File() || version.compareNatural (bestVersion) > 0)
            {
                best = bundle;
                bestVersion = version;
            }
        }
    }

    return best;
}
}

void DawConnection::requestAccessibility()
{
    // The settings pane is opened only when the prompt call returns false.
    if (! services.permissions->promptForAccessibility())
        services.workspace->openUrl (accessibilityPane);
}

// Runs at most one setup per Live process: a pid equal to lastSetupPid is refused until
// connectLive or retryConnection sets that back to 0.
void DawConnection::configureLiveAutomatically (int pid)
{
    if (pid == lastSetupPid || liveBusy || ! services.permissions->accessibilityTrusted())
        return;

    lastSetupPid = pid;
    liveBusy = true;
    livePhase = "connecting";
    liveDetail = "Connecting Live automatically...";

    services.workspace->activate (pid, false);

    // Raised before the thread exists, so waitForLiveSetup cannot read zero while a setup is about
    // to start.
    ++*liveSetupThreads;

    // The thread works on its own captures and only passes self along; self is dereferenced in the
    // message thread's callback, once the flag is seen to be true.
    std::thread ([setup = services.liveSetup, flag = alive, running = liveSetupThreads, self = this, pid]
    {
        const auto [phase, detail] = setup (pid, flag);

        juce::MessageManager::callAsync ([flag, self, phase = phase, detail = detail]
        {
            if (flag->load())
                self->liveSetupFinished (phase, detail);
        });

        --*running;
    }).detach();
}

// Gives up after 200 sleeps of 10 ms, about two seconds, even if a thread is still running.
void DawConnection::waitForLiveSetup()
{
    // A setup thread sees alive false at its next step and ends within a
    // walk and a pause; waiting for it keeps it out of the program's teardown.
    for (int i = 0; i < 200 && liveSetupThreads->load() > 0; ++i)
        juce::Thread::sleep (10);
}

void DawConnection::liveSetupFinished (const juce::String& phase, const juce::String& detail)
{
    liveBusy = false;
    livePhase = phase;
    liveDetail = detail;
    // Starts the ten seconds after which updateLive turns a "waiting" phase into "restart".
    liveWaitingSinceMs = services.clock->millisecondCounter();

    if (status != nullptr)
        status (detail);
}

void DawConnection::liveLaunchFinished (int pid, const juce::String& error)
{
    liveBusy = false;

    if (error.isEmpty() && pid != 0)
    {
        host = liveHost;
        hostPid = pid;

        if (services.permissions->accessibilityTrusted())
        {
            // No setup starts here: updateLive does that on a later tick, once Live reports that
            // it has finished launching.
            livePhase = "waitingForLive";
            liveDetail = "Live is opening. Studio will connect as soon as it is ready...";
        }
        else
        {
            livePhase = "permission";
            liveDetail = permissionDetail;
            requestAccessibility();
        }
    }
    else
    {
        livePhase = "error";
        liveDetail = "Could not open Live. " + error;
    }

    if (status != nullptr)
        status (liveDetail);
}

void DawConnection::connectLive()
{
    if (liveBusy)
        return;

    // The marker file keeps the request across a restart of Studio: the constructor reads its
    // existence into livePending, and updateLive deletes it once Live is connected.
    livePending = true;
    replaceFileText (StoragePaths::support().getChildFile ("pending-live-connection.json"), "{\"requested\":true}\n");

    setupMessage = installDawScripts (services.scripts);
    // Lets a Live process that was already set up once be set up again on request.
    lastSetupPid = 0;

    platform::RunningApplication live;
    int count = 0;

    for (const auto& app : services.workspace->runningApplications())
    {
        if (! app.terminated && hostFor (app.bundleIdentifier) == liveHost)
        {
            ++count;
            live = app;
        }
    }

    if (count > 1)
    {
        livePhase = "error";
        liveDetail = "More than one Live instance is open. Keep one open, then click Connect Live.";
        return;
    }

    if (count == 1)
    {
        if (services.permissions->accessibilityTrusted())
        {
            host = liveHost;
            hostPid = live.pid;

            if (live.finishedLaunching)
            {
                configureLiveAutomatically (hostPid);
            }
            else
            {
                livePhase = "waitingForLive";
                liveDetail = "Waiting for Live to finish opening...";
            }
        }
        else
        {
            livePhase = "permission";
            liveDetail = permissionDetail;
            requestAccessibility();
        }

        return;
    }

    const auto bundle = findLiveBundle (*services.workspace);

    if (bundle == juce::File())
    {
        livePhase = "error";
        liveDetail = "Ableton Live was not found on this computer. Install Live, then click Connect Live.";
        return;
    }

    // Stays set until liveLaunchFinished, so further clicks return at the top while Live is
    // opening.
    liveBusy = true;
    livePhase = "launching";
    liveDetail = "Opening Ableton Live...";

    services.workspace->openApplication (bundle, [flag = alive, self = this] (int pid, juce::String error)
    {
        juce::MessageManager::callAsync ([flag, self, pid, error]
        {
            if (flag->load())
                self->liveLaunchFinished (pid, error);
        });
    });
}

// state() runs first so that host and hostPid are current. With lastSetupPid cleared, it may
// itself start a pending setup; connectLive then returns early because liveBusy is set.
void DawConnection::retryConnection()
{
    lastSetupPid = 0;
    setupMessage = installDawScripts (services.scripts);

    const auto s = state();

    if (host == liveHost && ! (bool) s["connected"] && hostPid != 0)
    {
        connectLive();
        return;
    }

    if (status != nullptr)
        status ((bool) s["connected"] ? "Connected to " + host + " - " + target : s["error"].toString());
}
}
