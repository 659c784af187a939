// FL Studio as it runs under Wine, on a real desktop: a process whose
// command line names FL64.exe, with one X window titled as FL's and nothing
// on the accessibility bus, found from /proc and never announced in the
// running-applications registry. A private X server with a window manager
// (openbox) and a user's window (xlogo) in front when the load starts. The
// DawConnection, the workspace, the synthetic keys and the window list are
// the real ones. Runs inside its own D-Bus session (dbus-run-session), so
// an accessibility bus is there, without FL on it.

#include "daw/DawConnection.h"
#include "daw/DawPaths.h"
#include "library/StoragePaths.h"
#include "platform/Accessibility.h"
#include "platform/TopLevelWindows.h"
#include "platform/Workspace.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

// Xlib last: its macros clash with the framework's names
#include "tests/daw/DesktopSuite.h"

namespace studio::test
{
namespace
{
/** The title of the X server's active window. */
juce::String activeTitle()
{
    return platform::topLevelWindowTitle (platform::activeWindow().window);
}

class FlUnderWine : public DesktopSuite
{
protected:
    std::unique_ptr<DawConnection> daw;
    std::unique_ptr<Child> fl;
    std::unique_ptr<Child> xlogo;
    juce::File stateFile = home().getChildFile ("wine-fl-state.json");

    void SetUp() override
    {
        DesktopSuite::SetUp();

        if (! ready())
            return;

        platform::runningApplicationsFolder().deleteRecursively();

        auto services = DawServices::make();
        services.scripts = juce::File (KXQ_TEST_SCRIPTS);
        daw = std::make_unique<DawConnection> (std::move (services));
        daw->status = [this] (const juce::String& s) { notices.add (s); };
    }

    void TearDown() override
    {
        daw.reset();
        fl.reset();
        xlogo.reset();
    }

    /** Starts the stand-in with Vocals (insert 1) holding these effects. */
    void startFl (const juce::StringArray& vocals)
    {
        juce::Array<juce::var> slots;

        for (int i = 0; i < 10; ++i)
            slots.add (vocals[i]);

        auto* master = new juce::DynamicObject();
        master->setProperty ("name", "Master");
        master->setProperty ("slots", juce::Array<juce::var> { "", "", "", "", "", "", "", "", "", "" });
        auto* track = new juce::DynamicObject();
        track->setProperty ("name", "Vocals");
        track->setProperty ("slots", slots);
        auto* config = new juce::DynamicObject();
        config->setProperty ("state", stateFile.getFullPathName());
        config->setProperty ("tracks", juce::Array<juce::var> { juce::var (master), juce::var (track) });
        config->setProperty ("selected", 1);

        const auto configFile = home().getChildFile ("wine-fl.json");
        writeBytes (configFile, juce::JSON::toString (juce::var (config)));
        stateFile.deleteFile();
        // started under another name (argv[0]), as Wine's loader leaves the
        // Windows program's path there
        fl = std::make_unique<Child> (std::vector<std::string> {
            "C:\\Program Files\\Image-Line\\FL Studio 21\\FL64.exe", KXQ_TEST_DAW_DIR "/fake_fl_wine.py",
            dawpaths::flAdapterFolder().getFullPathName().toStdString(), configFile.getFullPathName().toStdString() },
                                      Child::Options().running (python));
    }

    juce::var flState() const { return juce::JSON::parse (stateFile.loadFileAsString()); }

    /** Polls until the adapter counts as connected and the stand-in's window shows. */
    bool waitForFl()
    {
        return eventually ([&]
        {
            return (bool) daw->state()["connected"] && (juce::int64) flState()["window"] != 0
                && Desktop::hasViewableWindow (fl->pid);
        }, 60000);
    }

    /** Starts the user's window and waits until it is the active one. */
    bool startUserWindow()
    {
        xlogo = std::make_unique<Child> (std::vector<std::string> { "xlogo" });
        return eventually ([] { return activeTitle() == "xlogo"; }, 30000);
    }

    void waitForConfirmation()
    {
        for (int i = 0; i < 3000 && daw->isLoadPending(); ++i)
        {
            juce::Thread::sleep (20);
            daw->timerCallback();
        }
    }

    juce::StringArray notices;
};

TEST_F (FlUnderWine, IsFoundFromProcAndFrontmostByTheActiveWindow)
{
    startFl ({});
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();

    auto workspace = platform::makeWorkspace();
    EXPECT_FALSE (platform::runningApplicationsFolder().getChildFile (juce::String (fl->pid) + ".json").exists());
    EXPECT_EQ (platform::makeAccessibility()->application (fl->pid), nullptr) << "nothing on the accessibility bus";

    // the user's window in front: FL is the only DAW, not the frontmost application
    ASSERT_TRUE (startUserWindow());
    EXPECT_EQ (workspace->frontmost().pid, 0);
    EXPECT_EQ (workspace->focusedWindowTitle (fl->pid), "");
    EXPECT_EQ (daw->state()["host"].toString(), "FL Studio");
    EXPECT_EQ (daw->hostPid, fl->pid);

    // activation goes through the window manager
    EXPECT_TRUE (workspace->activate (fl->pid, true));
    ASSERT_TRUE (eventually ([&] { return workspace->frontmost().pid == fl->pid; }, 10000)) << activeTitle();
    EXPECT_EQ (workspace->frontmost().bundleIdentifier, "com.image-line.flstudio");
    EXPECT_EQ (workspace->focusedWindowTitle (fl->pid), "FL Studio 21 - Untitled");

    EXPECT_FALSE (workspace->raiseWindows (fl->pid, "Mixer")) << "no window of that title";
    EXPECT_FALSE (workspace->activate (999999, true)) << "not running";
}

TEST_F (FlUnderWine, ALoadRaisesFlRefreshesItsBrowserAndMovesTheEffect)
{
    writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
    startFl ({ "Fruity Limiter" });
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
    ASSERT_TRUE (startUserWindow());

    EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, { "Fruity Limiter" }),
               "Loading ZamComp on Insert 1 - Vocals...");
    waitForConfirmation();
    EXPECT_FALSE (daw->isLoadPending());

    // the refresh ran every stage: FL in front, its main window focused,
    // Control+R typed into it
    const auto diagnostic = juce::JSON::parse (StoragePaths::support().getChildFile ("fl-refresh-diagnostic.json"));
    EXPECT_EQ ((int) diagnostic["stage"], 5) << juce::JSON::toString (diagnostic);
    EXPECT_EQ ((int) diagnostic["frontPid"], fl->pid);
    EXPECT_GE ((int) flState()["refreshes"], 1) << stateFile.loadFileAsString();

    // the effect move started and answered, and FL's slots show its work
    const auto reorder = juce::JSON::parse (dawpaths::flAdapterFolder().getChildFile ("bridge-reorder.json"));
    ASSERT_TRUE (reorder.isObject()) << "no effect move";
    EXPECT_EQ (reorder["error"].toString(), "");
    EXPECT_EQ (juce::JSON::toString (flState()["clicks"], true), R"(["ZamComp"])");
    EXPECT_EQ (juce::JSON::toString (flState()["slots"], true), R"(["ZamComp", "Fruity Limiter", "", "", "", "", "", "", "", ""])");

    ASSERT_TRUE (eventually ([&] { return (bool) daw->state()["connected"]; }, 15000));
    EXPECT_EQ (daw->state()["error"].toString(), "Loaded ZamComp on Insert 1 - Vocals.");
    EXPECT_EQ (activeTitle(), "FL Studio 21 - Untitled");
}
}
}
