// A load from the DawConnection through the installed adapters, running in
// the fake FL Studio and Live hosts, and back.

#include "tests/daw/DawFixture.h"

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
        stopFile.deleteFile();
        writeBytes (config, "{\"stopFile\":\"" + stopFile.getFullPathName() + "\"}");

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

    bool started = false;

private:
    juce::ChildProcess process;
    juce::File stopFile;
};

class DawEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto services = DawServices::make();
        services.scripts = juce::File (KXQ_TEST_SCRIPTS);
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
        time-out), answering what the FL adapter asks of the application's
        FL automation (a browser refresh; a channel, with channelAnswer) as
        that automation does, through the answer files. */
    void waitForConfirmation (const juce::String& channelAnswer = {})
    {
        for (int i = 0; i < 2000 && daw->isLoadPending(); ++i)
        {
            juce::Thread::sleep (20);
            daw->timerCallback();

            const auto fl = daw->hostStates.contains ("FL Studio") ? daw->hostStates["FL Studio"] : juce::var();

            if (fl["requestId"].toString() != daw->requestId)
                continue;

            if ((bool) fl["refreshBrowser"] && (bool) fl["browserFocused"] && ! asked.contains ("refreshBrowser"))
            {
                asked.add ("refreshBrowser");
                writeBytes (dawpaths::flAdapterFolder().getChildFile ("bridge-refresh.json"),
                            "{\"requestId\":\"" + daw->requestId + "\"}");
            }

            if (const auto token = fl["addChannel"]["token"].toString(); token.isNotEmpty() && ! asked.contains ("addChannel"))
            {
                asked.add ("addChannel");
                channelBefore = juce::JSON::toString (fl["addChannel"]["before"], true);
                writeBytes (dawpaths::flAdapterFolder().getChildFile ("bridge-add-channel.json"),
                            "{\"token\":\"" + token + "\",\"error\":\"" + channelAnswer + "\"}");
            }
        }
    }

    std::unique_ptr<DawConnection> daw;
    juce::StringArray notices, remembered, asked;
    juce::String channelBefore;
};

TEST_F (DawEndToEnd, FlStudioLoadsAStagedPresetAndConfirms)
{
    writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
    FakeHost fl ("fake_fl_host.py", dawpaths::flAdapterFolder());
    ASSERT_TRUE (fl.started);
    ASSERT_TRUE (waitForConnection()) << fl.output();

    EXPECT_EQ (daw->state()["host"].toString(), "FL Studio");
    EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, {}), "Loading ZamComp on Insert 1 - Vocals...");
    waitForConfirmation();

    EXPECT_FALSE (daw->isLoadPending());
    EXPECT_EQ (asked, juce::StringArray ("refreshBrowser"));
    EXPECT_EQ (remembered, juce::StringArray ("ZamComp|VST3|effect"));
    EXPECT_TRUE (notices.isEmpty()) << notices.joinIntoString (" / ");
    const auto s = daw->state();
    EXPECT_EQ (s["error"].toString(), "Loaded ZamComp on Insert 1 - Vocals.");
    EXPECT_EQ (s["slots"][0].toString(), "ZamComp");
    EXPECT_EQ (s["requestId"].toString(), daw->requestId);
}

TEST_F (DawEndToEnd, FlStudioInstrumentAsksForAChannel)
{
    writeBytes (flPluginPreset ("Synth", "VST3", true), "kind=generator\nplugin=Synth\n");
    FakeHost fl ("fake_fl_host.py", dawpaths::flAdapterFolder());
    ASSERT_TRUE (fl.started);
    ASSERT_TRUE (waitForConnection()) << fl.output();

    EXPECT_EQ (daw->load ("Synth", "VST3", true, {}, -1, false, false, {}), "Loading Synth on a new Channel Rack channel...");
    const juce::String refused ("FL's Add menu is unavailable. Existing channels were kept.");
    waitForConfirmation (refused);

    EXPECT_FALSE (daw->isLoadPending());
    EXPECT_EQ (asked, juce::StringArray ("addChannel"));
    EXPECT_EQ (channelBefore, "{\"channels\": 1, \"selected\": 0}");
    EXPECT_TRUE (remembered.isEmpty());
    EXPECT_EQ (daw->state()["error"].toString(), refused);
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
