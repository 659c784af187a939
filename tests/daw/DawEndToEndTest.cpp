// A load from the DawConnection through the installed adapters, running in
// the fake FL Studio and Live hosts, and back.

#include "tests/daw/DawFixture.h"
#include "tests/daw/FakeFlMenus.h"

namespace studio::test
{
namespace
{
/** A fake DAW host program, stopped through its stop file. */
class FakeHost
{
public:
    FakeHost (const char* script, const juce::File& adapter)
    {
        const auto config = home().getChildFile (juce::String (script) + ".json");
        stopFile = home().getChildFile (juce::String (script) + ".stop");
        menuFile = home().getChildFile (juce::String (script) + ".menu");
        stopFile.deleteFile();
        menuFile.deleteFile();
        writeBytes (config, "{\"stopFile\":\"" + stopFile.getFullPathName() + "\",\"menuFile\":\""
                                + menuFile.getFullPathName() + "\"}");

        started = process.start (juce::StringArray { KXQ_TEST_PYTHON, juce::String (KXQ_TEST_DAW_DIR) + "/" + script,
                                                     adapter.getFullPathName(), config.getFullPathName() });
    }

    ~FakeHost()
    {
        stopFile.create();

        if (! process.waitForProcessToFinish (10000))
            process.kill();
    }

    juce::String output()
    {
        return process.isRunning() ? juce::String ("(still running)") : process.readAllProcessOutput();
    }

    /** Chooses a menu item of the fake FL ("Add/Sampler") and waits until
        FL has carried it out, as a press through the accessibility service
        returns once the application handled it. */
    int choose (const juce::String& item)
    {
        writeBytes (menuFile, item);

        for (int i = 0; i < 500 && menuFile.exists(); ++i)
            juce::Thread::sleep (10);

        return menuFile.exists() ? platform::accessibility::cannotComplete : platform::accessibility::success;
    }

    bool started = false;
    juce::File menuFile;

private:
    juce::ChildProcess process;
    juce::File stopFile;
};

class DawEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // the real workspace, adapters and sockets; FL's interface and the
        // keys sent to it are fakes (the fake FL host has no window)
        auto services = DawServices::make();
        services.scripts = juce::File (KXQ_TEST_SCRIPTS);
        services.accessibility = accessibility;
        services.events = events;
        services.permissions = std::make_shared<platform::FakePermissions>(); // granted, as the interface is a fake
        daw = std::make_unique<DawConnection> (std::move (services));
        daw->status = [this] (const juce::String& s) { notices.add (s); };
        daw->remember = [this] (const juce::String& name, const juce::String& format, bool instrument)
        {
            remembered.add (name + "|" + format + "|" + (instrument ? "instrument" : "effect"));
        };
        ASSERT_TRUE (daw->isBound());
    }

    /** Polls until the adapter counts as connected (at most 15 s). */
    bool waitForConnection()
    {
        for (int i = 0; i < 750; ++i)
        {
            if ((bool) daw->state()["connected"])
                return true;

            juce::Thread::sleep (20);
        }

        return false;
    }

    /** Runs the pending-load tick until the load ends (at most its 30 s
        time-out). */
    /** The DAW's state once its adapter reports this outcome: the load is
        confirmed by the bridge, and the adapter's next state may come a
        moment later on a busy machine. */
    juce::var stateSaying (const juce::String& outcome)
    {
        for (int i = 0; i < 750; ++i)
        {
            const auto s = daw->state();

            if ((bool) s["connected"] && s["error"].toString() == outcome)
                return s;

            juce::Thread::sleep (20);
        }

        return daw->state();
    }

    void waitForConfirmation()
    {
        for (int i = 0; i < 2000 && daw->isLoadPending(); ++i)
        {
            juce::Thread::sleep (20);
            daw->timerCallback();
        }
    }

    /** FL's interface for the fake FL host's process, once it runs: its
        main window focused, and Add > Sampler carried out by the host. */
    void showFlInterface (FakeHost& fl)
    {
        menus = std::make_unique<FakeFlMenus> (*accessibility, daw->hostPid, [&fl] { return fl.choose ("Add/Sampler"); });
    }

    std::shared_ptr<platform::FakeAccessibility> accessibility = std::make_shared<platform::FakeAccessibility>();
    std::shared_ptr<platform::RecordingInputEvents> events = std::make_shared<platform::RecordingInputEvents>();
    std::unique_ptr<FakeFlMenus> menus;
    std::unique_ptr<DawConnection> daw;
    juce::StringArray notices, remembered;
};

TEST_F (DawEndToEnd, FlStudioLoadsAStagedPresetAndConfirms)
{
    writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
    FakeHost fl ("fake_fl_host.py", dawpaths::flAdapterFolder());
    ASSERT_TRUE (fl.started);
    ASSERT_TRUE (waitForConnection()) << fl.output();
    showFlInterface (fl);

    EXPECT_EQ (daw->state()["host"].toString(), "FL Studio");
    EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, {}), "Loading ZamComp on Insert 1 - Vocals...");
    waitForConfirmation();

    EXPECT_FALSE (daw->isLoadPending());
    EXPECT_EQ (events->keyLog(), juce::StringArray ({ "15 down", "15 up" })) << "the browser refresh, Command with R";
    EXPECT_EQ (remembered, juce::StringArray ("ZamComp|VST3|effect"));
    EXPECT_EQ (notices, juce::StringArray ("Loaded ZamComp on Insert 1 - Vocals.")) << notices.joinIntoString (" / ");
    const auto s = stateSaying ("Loaded ZamComp on Insert 1 - Vocals.");
    EXPECT_EQ (s["error"].toString(), "Loaded ZamComp on Insert 1 - Vocals.") << fl.output();
    EXPECT_EQ (s["slots"][0].toString(), "ZamComp");
    EXPECT_EQ (s["requestId"].toString(), daw->requestId);
}

TEST_F (DawEndToEnd, FlStudioInstrumentGetsAChannelFromTheAddMenu)
{
    writeBytes (flPluginPreset ("Synth", "VST3", true), "kind=generator\nplugin=Synth\n");
    FakeHost fl ("fake_fl_host.py", dawpaths::flAdapterFolder());
    ASSERT_TRUE (fl.started);
    ASSERT_TRUE (waitForConnection()) << fl.output();
    showFlInterface (fl);

    EXPECT_EQ (daw->load ("Synth", "VST3", true, {}, -1, false, false, {}), "Loading Synth on a new Channel Rack channel...");
    waitForConfirmation();

    EXPECT_FALSE (daw->isLoadPending());
    EXPECT_EQ (accessibility->performed, juce::StringArray ("AXMenuItem [Sampler] AXPress"));
    EXPECT_EQ (juce::JSON::parse (dawpaths::flAdapterFolder().getChildFile ("bridge-add-channel.json"))["error"].toString(), "");
    EXPECT_EQ (remembered, juce::StringArray ("Synth|VST3|instrument"));
    const auto s = stateSaying ("Loaded Synth on a new Channel Rack channel.");
    EXPECT_EQ (s["error"].toString(), "Loaded Synth on a new Channel Rack channel.") << fl.output();
    EXPECT_EQ (s["channelName"].toString(), "Synth");
}

TEST_F (DawEndToEnd, FlStudioInstrumentWithoutFlMenusEndsWithTheReason)
{
    writeBytes (flPluginPreset ("Synth", "VST3", true), "kind=generator\nplugin=Synth\n");
    FakeHost fl ("fake_fl_host.py", dawpaths::flAdapterFolder());
    ASSERT_TRUE (fl.started);
    ASSERT_TRUE (waitForConnection()) << fl.output();

    EXPECT_EQ (daw->load ("Synth", "VST3", true, {}, -1, false, false, {}), "Loading Synth on a new Channel Rack channel...");
    waitForConfirmation();

    EXPECT_FALSE (daw->isLoadPending());
    EXPECT_TRUE (remembered.isEmpty());
    ASSERT_TRUE (waitForConnection()) << fl.output();
    EXPECT_EQ (daw->state()["error"].toString(), "FL's Add menu is unavailable. Existing channels were kept.");
}

TEST_F (DawEndToEnd, LiveLoadsOverUdpAndNotifies)
{
    const auto adapter = dawpaths::music().getChildFile ("Ableton/User Library/Remote Scripts/KXQ_Studio_Live");
    FakeHost live ("fake_live_host.py", adapter);
    ASSERT_TRUE (live.started);
    ASSERT_TRUE (waitForConnection()) << live.output();

    EXPECT_EQ (daw->state()["host"].toString(), "Ableton Live");
    EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, {}), "Loading ZamComp on 1-Audio...");
    waitForConfirmation();

    EXPECT_FALSE (daw->isLoadPending());
    EXPECT_EQ (remembered, juce::StringArray ("ZamComp|VST3|effect"));
    EXPECT_EQ (notices.strings.getLast(), "Loaded ZamComp on 1-Audio.");
}
}
}
