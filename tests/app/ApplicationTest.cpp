// The application object in process: its window, menu and shortcut actions.

#include "app/StudioApplication.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/stat.h>

namespace
{
// Runs the whole application object inside the test process and drives it through its menu,
// shortcut and second-instance entry points, judging the result mostly by whether the window
// shows. The fixture sets up the environment before it builds the application and then waits for
// the window, so a test body normally starts with a visible one.
struct Application : ::testing::Test
{
    std::unique_ptr<StudioBrowserApplication> app;

    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs an X display";

        // Xlib's default handler ends the process on a protocol error, which would take the
        // remaining tests with it.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

        const auto runtime = studio::test::home().getChildFile ("run");
        runtime.createDirectory();
        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
        // Both variables must be set before the application is built, so that it starts with them
        // in place.
        setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
        setenv ("KXQ_STUDIO_PERF_REPORT", studio::test::home().getChildFile ("perf.json").getFullPathName().toRawUTF8(), 1);

        app = std::make_unique<StudioBrowserApplication>();
        app->initialise ({});

        // The window shows itself once its page has drawn (or after a short
        // wait without one).
        studio::test::runMessagesUntil ([this] { return app->windowShowing(); }, 30000);
    }

    void TearDown() override
    {
        // A skipped SetUp leaves no application, yet GoogleTest still calls TearDown.
        if (app != nullptr)
            app->shutdown();

        app.reset();
    }
};

TEST_F (Application, NamesAndInstanceRules)
{
    EXPECT_EQ (app->getApplicationName(), "KXQ Studio");
    EXPECT_EQ (app->getApplicationVersion(), "1.3.2");
    EXPECT_TRUE (studio::test::home().getChildFile ("perf.json").existsAsFile());
}

TEST_F (Application, MenuActionsShowAndHideTheWindow)
{
    EXPECT_TRUE (app->windowShowing());

    app->menuAction ("hide");
    EXPECT_FALSE (app->windowShowing());
    app->menuAction ("hide");
    EXPECT_FALSE (app->windowShowing());

    // The window is hidden at this point, so an action that wrongly opened it would be noticed.
    for (const auto* ignored : { "voiceSearch", "assistant" })
    {
        app->menuAction (ignored);
        EXPECT_FALSE (app->windowShowing()) << ignored;
    }

    app->menuAction ("open");
    EXPECT_TRUE (app->windowShowing());

    app->menuAction ("hide");
    app->menuAction ("settings");   // any other action opens the window on a page section
    EXPECT_TRUE (app->windowShowing());

    app->menuAction ("hide");
    app->shortcutAction ("assistant");
    EXPECT_FALSE (app->windowShowing());
    app->shortcutAction ("toggle");
    EXPECT_TRUE (app->windowShowing());

    app->anotherInstanceStarted ({});
    EXPECT_TRUE (app->windowShowing());
}

TEST_F (Application, ShutdownReleasesEverythingAndActionsThenDoNothing)
{
    // TearDown shuts the same object down again, so a second call must be harmless.
    app->shutdown();
    EXPECT_FALSE (app->windowShowing());

    app->menuAction ("open");
    app->shortcutAction ("toggle");
    app->anotherInstanceStarted ({});
    EXPECT_FALSE (app->windowShowing());
    EXPECT_FALSE (studio::test::home().getChildFile ("run/kxq-studio/instance.sock").exists());
}
}
