// Connect Live, retry and the Accessibility request.

#include "tests/daw/DawFixture.h"

#include "library/StoragePaths.h"

namespace studio::test
{
namespace
{
// Checks how connecting, retrying and asking for Accessibility move the Live setup through its
// phases. Each test arranges applications or permissions in the fixture, calls make before it uses
// daw, then reads the phase, the texts, the notices or the pending file. Setups and launches
// finish through the message loop, so a test waits in setupFinished before it reads their outcome.
// A call to state counts as a poll and can itself move a waiting connection on.
const juce::String pane ("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");

class DawActions : public DawFixture
{
protected:
    // Holds the outstanding connect request: connectLive writes it, and it is gone once the Live
    // adapter has reported.
    static juce::File pendingFile() { return StoragePaths::support().getChildFile ("pending-live-connection.json"); }

    // Writes just an Info.plist with the identifier and version, the two facts the search for Live
    // is tested on here.
    static juce::File bundle (const juce::File& folder, const juce::String& name, const juce::String& identifier,
                              const juce::String& version)
    {
        const auto app = folder.getChildFile (name + ".app");
        writeBytes (app.getChildFile ("Contents/Info.plist"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                    "  <key>CFBundleIdentifier</key>\n  <string>" + identifier + "</string>\n"
                    "  <key>CFBundleShortVersionString</key>\n  <string>" + version + "</string>\n"
                    "</dict>\n</plist>\n");
        return app;
    }

    // Runs messages until liveBusy clears. An idle connection meets the condition already, so
    // check that work has started before calling it.
    bool setupFinished()
    {
        return runMessagesUntil ([this] { return ! daw->liveBusy; });
    }
};

// The plain and the version-suffixed identifier both count as Live, so the choice is ambiguous and
// the user must make it.
TEST_F (DawActions, ConnectLiveWithTwoInstances)
{
    workspace->add (livePid, "com.ableton.live");
    workspace->add (4201, "com.ableton.live.11");
    make();
    daw->connectLive();

    EXPECT_EQ (daw->livePhase, "error");
    EXPECT_EQ (daw->liveDetail, "More than one Live instance is open. Keep one open, then click Connect Live.");
    // Compared byte for byte, CRLF included. The request outlives the error, so it can still be
    // completed later.
    EXPECT_EQ (readBytes (pendingFile()), "{\"requested\":true}\r\n");
    EXPECT_TRUE (daw->livePending);

    daw->state();
    // The whole list is compared, so a second notice for the same error would fail the test.
    EXPECT_EQ (notices, juce::StringArray (daw->liveDetail));
}

TEST_F (DawActions, ConnectLiveWithoutAccessibility)
{
    workspace->add (livePid, "com.ableton.live");
    permissions->trusted = false;
    make();
    daw->connectLive();

    EXPECT_EQ (daw->livePhase, "permission");
    EXPECT_EQ (daw->liveDetail, "Allow DAW control, and Studio will finish connecting Live automatically.");
    EXPECT_EQ (permissions->prompts, 1);
    EXPECT_EQ (workspace->openedUrls, juce::StringArray (pane));

    // once trust is granted, the next poll starts the setup by itself
    permissions->trusted = true;
    // There is no second connectLive: the pending request is enough for the poll to begin the
    // setup.
    daw->state();
    EXPECT_EQ (daw->livePhase, "connecting");
    // Recorded when the setup starts, not when it ends.
    EXPECT_EQ (daw->lastSetupPid, livePid);
    ASSERT_TRUE (setupFinished());
    EXPECT_EQ (daw->livePhase, "waiting");
}

// Follows one request through waitingForLive, connecting, waiting and ready.
TEST_F (DawActions, ConnectLiveWhileLiveIsStillLaunching)
{
    // The false marks Live as running but not yet finished launching.
    workspace->add (livePid, "com.ableton.live", false);
    make();
    daw->connectLive();
    EXPECT_EQ (daw->livePhase, "waitingForLive");
    EXPECT_EQ (daw->liveDetail, "Waiting for Live to finish opening...");
    EXPECT_EQ (daw->host, "Ableton Live");
    EXPECT_EQ (daw->hostPid, livePid);

    // A poll while Live is still opening must leave the phase alone.
    daw->state();
    EXPECT_EQ (daw->livePhase, "waitingForLive");

    workspace->apps[0].finishedLaunching = true;
    daw->state();
    EXPECT_EQ (daw->livePhase, "connecting");
    EXPECT_TRUE (daw->liveBusy);
    EXPECT_TRUE (workspace->activated.contains (livePid));

    daw->connectLive();   // busy: nothing
    EXPECT_EQ (daw->livePhase, "connecting");

    ASSERT_TRUE (setupFinished());
    EXPECT_EQ (daw->livePhase, "waiting");
    EXPECT_EQ (notices.strings.getLast(), "Live is set up. Waiting for its connection...");

    // Live's adapter reports: ready, and the request is done
    const auto s = report ("Ableton Live", 8);
    EXPECT_EQ (s["liveSetup"]["phase"].toString(), "ready");
    EXPECT_FALSE (pendingFile().exists());
}

// lastSetupPid is what stops a repeat, so the test resets it to make the same process count as
// new.
TEST_F (DawActions, AutomaticSetupRunsOncePerProcess)
{
    workspace->add (livePid, "com.ableton.live");
    make();
    daw->configureLiveAutomatically (livePid);
    ASSERT_TRUE (setupFinished());
    EXPECT_EQ (daw->livePhase, "waiting");

    daw->configureLiveAutomatically (livePid);
    // Had a second setup begun, the phase would read "connecting" here.
    EXPECT_EQ (daw->livePhase, "waiting") << "same process: nothing";

    daw->lastSetupPid = 0;
    daw->configureLiveAutomatically (livePid);
    EXPECT_EQ (daw->livePhase, "connecting");
    ASSERT_TRUE (setupFinished());

    permissions->trusted = false;
    // Cleared again so that the missing permission, and not the process id, is what blocks the
    // setup.
    daw->lastSetupPid = 0;
    daw->configureLiveAutomatically (livePid);
    EXPECT_FALSE (daw->liveBusy) << "untrusted: nothing";
}

// Versions must compare as numbers: 10.1.30 is newer than 9.7.7, though as text "9" sorts after
// "1".
TEST_F (DawActions, OpensTheNewestLiveBundle)
{
    const auto apps = home().getChildFile ("Applications");
    bundle (apps, "Ableton Live 9", "com.ableton.live", "9.7.7");
    const auto newest = bundle (apps, "Ableton Live 10", "com.ableton.live", "10.1.30");
    // Has the highest version of the three, so it would win if the identifier were not checked.
    bundle (apps, "Other", "org.example.other", "99.0");
    // The first folder does not exist; the search has to pass over it and go on to the next.
    workspace->folders = { home().getChildFile ("NoSuchApplications"), apps };
    workspace->launchPid = livePid;
    make();

    daw->connectLive();
    EXPECT_EQ (daw->livePhase, "launching");
    EXPECT_EQ (daw->liveDetail, "Opening Ableton Live...");
    ASSERT_EQ (workspace->openedApplications.size(), 1);
    EXPECT_EQ (workspace->openedApplications[0], newest);

    // Opening an application also keeps liveBusy set, so the same wait covers the launch.
    ASSERT_TRUE (setupFinished());
    EXPECT_EQ (daw->livePhase, "waitingForLive");
    EXPECT_EQ (daw->liveDetail, "Live is opening. Studio will connect as soon as it is ready...");
    EXPECT_EQ (daw->host, "Ableton Live");
    EXPECT_EQ (daw->hostPid, livePid);
    // The earlier "Opening Ableton Live..." shows as detail only and raises no notice.
    EXPECT_EQ (notices, juce::StringArray (daw->liveDetail));
}

TEST_F (DawActions, LaunchFailuresAndNoLive)
{
    make();
    daw->connectLive();
    EXPECT_EQ (daw->livePhase, "error");
    EXPECT_EQ (daw->liveDetail, "Ableton Live was not found on this computer. Install Live, then click Connect Live.");

    const auto apps = home().getChildFile ("Applications");
    // No search folder is set here; the bundle is found through its registered identifier.
    workspace->registered["com.ableton.live"] = bundle (apps, "Live", "com.ableton.live", "12.0");
    workspace->launchError = "The application is damaged.";
    // The same connection is used again, which shows that an earlier error does not block a new
    // attempt.
    daw->connectLive();
    ASSERT_TRUE (setupFinished());
    EXPECT_EQ (daw->livePhase, "error");
    EXPECT_EQ (daw->liveDetail, "Could not open Live. The application is damaged.");
}

TEST_F (DawActions, RetryWithLiveDisconnectedConnectsLive)
{
    workspace->add (livePid, "com.ableton.live");
    make();
    // Makes this process look already set up. An automatic setup would skip it, but a retry asked
    // for by the user must still run.
    daw->lastSetupPid = livePid;
    daw->retryConnection();

    EXPECT_TRUE (pendingFile().existsAsFile());
    EXPECT_EQ (daw->livePhase, "connecting");
    EXPECT_TRUE (notices.isEmpty());
    ASSERT_TRUE (setupFinished());
}

// The first retry finds FL Studio running without a report from its adapter; the second comes
// after one and names the insert.
TEST_F (DawActions, RetryReportsTheConnection)
{
    workspace->add (flPid, "com.image-line.flstudio");
    make();
    daw->retryConnection();
    EXPECT_EQ (notices, juce::StringArray ("FL Studio detected - waiting for the selected insert connection."));

    report ("FL Studio", 7);
    daw->retryConnection();
    EXPECT_EQ (notices[1], "Connected to FL Studio - Insert 1 - Vocals");
    EXPECT_EQ (daw->setupMessage, "FL and Live adapters installed. Logic uses native Audio Unit controls.");
}

TEST_F (DawActions, RequestAccessibility)
{
    make();
    permissions->trusted = false;
    daw->requestAccessibility();
    EXPECT_EQ (permissions->prompts, 1);
    EXPECT_EQ (workspace->openedUrls, juce::StringArray (pane));

    // The prompt itself now grants trust, so the second request prompts again but has no need of
    // the settings page: the URL count stays at 1.
    permissions->trustAfterPrompt = true;
    daw->requestAccessibility();
    EXPECT_EQ (permissions->prompts, 2);
    EXPECT_EQ (workspace->openedUrls.size(), 1);
}

// Destroys the connection while its setup is still under way; the late result must not reach the
// dead object.
TEST_F (DawActions, ResultAfterTheConnectionIsGoneIsDropped)
{
    workspace->add (livePid, "com.ableton.live");
    make();
    // A copy of the shared flag, so it can still be read after daw is gone.
    const auto alive = daw->alive;
    daw->configureLiveAutomatically (livePid);
    daw.reset();
    EXPECT_FALSE (alive->load());

    // Waits on the fixture's own counter, since setupFinished would go through the daw pointer
    // that was just reset.
    EXPECT_TRUE (runMessagesUntil ([this] { return setupsRun->load() == 1; }));

    // Delivers whatever the setup posted. No check follows: the test passes if handling it does
    // not touch the destroyed connection.
    runPendingMessages();
}
}
}
