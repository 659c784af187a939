/*
 * Exercises the engine through what it leaves behind: settings files, status text, flags and
 * processed buffers. Persistent choices live in settings.json and the credentials file, so a test
 * writes these, builds an engine that reads them in its constructor, and often builds a second one
 * to see what was stored. The check for deleted plug-ins and the scan finish on the message
 * thread, so a test starts them and then runs messages until their flag drops. The audio tests
 * call processBlock directly.
 */
#include "engine/StudioProcessor.h"
#include "speech/Credentials.h"
#include "tests/engine/EngineFixtures.h"
#include "tests/engine/FakePlugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace studio
{
namespace
{
using quillmere::speech::Credentials;

juce::File settingsFile() { return test::supportFolder().getChildFile ("settings.json"); }

// Merely starting the engine must not create settings.json; the file appears only once something
// is set.
TEST (StudioProcessor, FreshUserGetsDefaultsAndNoSettingsFile)
{
    StudioProcessor engine;

    EXPECT_EQ (engine.processingMode, "live");
    EXPECT_EQ (engine.replyVoice, "dEeSRHfVkgXPVy3KI2IP");
    EXPECT_TRUE (engine.greeting);
    EXPECT_TRUE (engine.hints);
    EXPECT_FALSE (engine.voiceMuted);
    EXPECT_EQ (engine.statusText(), "Ready");
    EXPECT_EQ (engine.presetName, "Init");
    EXPECT_EQ (engine.getName(), "KXQ Studio");
    EXPECT_FALSE (settingsFile().exists());

    ASSERT_EQ (engine.formatManager.getNumFormats(), 2);
    EXPECT_EQ (engine.formatManager.getFormat (0)->getName(), "VST3");
    EXPECT_EQ (engine.formatManager.getFormat (1)->getName(), "AudioUnit");
}

// The setter turns "studio" into "live" but keeps "mixing". A "studio" already stored in the file
// is left as it is when read at start-up.
TEST (StudioProcessor, SetProcessingModeNormalisesAndWritesAllKeysInOrder)
{
    StudioProcessor engine;
    engine.setProcessingMode ("studio");
    EXPECT_EQ (engine.processingMode, "live");
    engine.setProcessingMode ("mixing");
    EXPECT_EQ (engine.processingMode, "mixing");

    const auto text = test::readBytes (settingsFile());
    // The file is read as raw bytes so that its CR LF line ends can be seen.
    EXPECT_TRUE (text.contains ("\r\n"));

    const auto parsed = juce::JSON::parse (text);
    auto* obj = parsed.getDynamicObject();
    ASSERT_NE (obj, nullptr);

    // A JUCE DynamicObject keeps its properties in the order they were added, so the parsed keys
    // show their order in the file.
    juce::StringArray keys;

    for (const auto& p : obj->getProperties())
        keys.add (p.name.toString());

    EXPECT_EQ (keys, juce::StringArray ({ "processingMode", "replyVoice", "greeting", "voiceMuted", "hints" }));
    EXPECT_EQ (parsed["processingMode"].toString(), "mixing");
}

// The cases pin down which file wins. A voiceMuted in settings.json beats voice_muted in the
// credentials, which counts only when the settings lack it or cannot be used. The greeting comes
// from the credentials alone: "greeting": false in the settings leaves it on. For the voice,
// studio_tts_voice_id goes before zoruridi_tts_voice_id, and the built-in id comes last. Settings
// that are an array or not JSON at all fall back to the defaults without an error.
TEST (StudioProcessor, SettingsFileAndCredentialsAreReadAtStartUp)
{
    struct Case { const char* settings; const char* credentials; const char* mode; bool muted; const char* voice; bool greeting; bool hints; };

    const Case cases[] = {
        { R"({"processingMode": "studio"})", "", "studio", false, "dEeSRHfVkgXPVy3KI2IP", true, true },
        { R"({"voiceMuted": true, "greeting": false})", "", "live", true, "dEeSRHfVkgXPVy3KI2IP", true, true },
        { "[1, 2]", R"({"voice_muted": "1"})", "live", true, "dEeSRHfVkgXPVy3KI2IP", true, true },
        { "not json", R"({"zoruridi_tts_voice_id": "fallbackVoice", "voice_greeting": "0", "startup_hints": "0"})",
          "live", false, "fallbackVoice", false, false },
        { R"({"voiceMuted": false})", R"({"studio_tts_voice_id": "mine", "zoruridi_tts_voice_id": "other", "voice_muted": "1"})",
          "live", false, "mine", true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.settings);
        test::writeBytes (settingsFile(), c.settings);
        // The credentials of the case before would otherwise still be there and decide this one.
        Credentials::configFile().deleteFile();

        if (juce::String (c.credentials).isNotEmpty())
            test::writeBytes (Credentials::configFile(), c.credentials);

        // Both files have to be in place by now, since the constructor reads them.
        StudioProcessor engine;
        EXPECT_EQ (engine.processingMode, c.mode);
        EXPECT_EQ (engine.voiceMuted, c.muted);
        EXPECT_EQ (engine.replyVoice, c.voice);
        EXPECT_EQ (engine.greeting, c.greeting);
        EXPECT_EQ (engine.hints, c.hints);
    }
}

// The setters change their own keys within the existing object, so an unrelated key such as
// tts_api_key must survive three writes.
TEST (StudioProcessor, VoiceSettersWriteCredentialsPrivatelyAndKeepOtherKeys)
{
    test::writeBytes (Credentials::configFile(), R"({"tts_api_key": "secret-key"})");

    StudioProcessor engine;
    engine.setReplyVoice ("");
    EXPECT_EQ (engine.replyVoice, "dEeSRHfVkgXPVy3KI2IP");
    engine.setGreetingEnabled (false);
    engine.setHintsEnabled (false);

    const auto config = juce::JSON::parse (Credentials::configFile());
    EXPECT_EQ (config["tts_api_key"].toString(), "secret-key");
    EXPECT_EQ (config["studio_tts_voice_id"].toString(), "dEeSRHfVkgXPVy3KI2IP");
    // Switches are stored in this file as the strings "0" and "1", not as JSON booleans.
    EXPECT_EQ (config["voice_greeting"].toString(), "0");
    EXPECT_EQ (config["startup_hints"].toString(), "0");

    struct stat st {};
    ASSERT_EQ (::stat (Credentials::configFile().getFullPathName().toRawUTF8(), &st), 0);
    // The mask drops the file type bits from st_mode; what is left must let only the owner read
    // and write.
    EXPECT_EQ (st.st_mode & 0777, 0600u);

    engine.setReplyVoice ("newVoice");
    // The first engine is still alive here, so the new voice can only be found if the setter wrote
    // it at once rather than on destruction.
    StudioProcessor reopened;
    EXPECT_EQ (reopened.replyVoice, "newVoice");
    EXPECT_FALSE (reopened.greeting);
    EXPECT_FALSE (reopened.hints);
}

// An array is valid JSON but has no keys to keep. The setter therefore moves the file to a
// credentials.damaged name and starts a new one, and the user's old content stays readable.
TEST (StudioProcessor, CredentialsThatAreNotAnObjectAreKeptAsideNotWrittenOver)
{
    const auto folder = Credentials::configFile().getParentDirectory();

    // Copies left by an earlier run would upset the count of exactly one below.
    for (auto& f : folder.findChildFiles (juce::File::findFiles, false, "credentials.damaged-*"))
        f.deleteFile();

    test::writeBytes (Credentials::configFile(), "[\"keep me\"]");
    StudioProcessor engine;
    engine.setGreetingEnabled (false);
    EXPECT_FALSE (engine.greeting);
    // The second argument is the opposite of the expected value, so merely getting it back would
    // fail the test.
    EXPECT_EQ (Credentials::setting ("voice_greeting", "1"), "0");

    const auto aside = folder.findChildFiles (juce::File::findFiles, false, "credentials.damaged-*.json");
    ASSERT_EQ (aside.size(), 1);
    EXPECT_EQ (test::readBytes (aside[0]), "[\"keep me\"]");
}

TEST (StudioProcessor, AVoiceSettingThatCannotBeWrittenEverywhereKeepsItsStoredValue)
{
    // settings.json is written first, then the credentials file. Either
    // failing leaves the setting as both files hold it.
    Credentials::configFile().deleteFile();
    StudioProcessor engine;
    // These two calls give both files a known "off" value, and make sure both exist before the
    // loop moves them away.
    ASSERT_TRUE (engine.setHintsEnabled (false));
    ASSERT_TRUE (engine.setGreetingEnabled (false));

    struct Case { const char* blocked; };

    // With the credentials blocked, settings.json has already been written when the failure comes,
    // so it has to be put back. With the settings blocked, the credentials must not be touched at
    // all.
    for (const auto& c : { Case { "credentials" }, Case { "settings" } })
    {
        SCOPED_TRACE (c.blocked);
        const auto blocked = juce::String (c.blocked) == "credentials" ? Credentials::configFile() : settingsFile();
        const auto before = test::readBytes (blocked);
        const auto kept = test::home().getChildFile ("kept.json");
        ASSERT_TRUE (blocked.moveFileTo (kept));
        // A folder standing where the file belongs makes the write fail.
        test::blockWithFolder (blocked);

        EXPECT_FALSE (engine.setHintsEnabled (true));
        EXPECT_FALSE (engine.setGreetingEnabled (true));
        EXPECT_FALSE (engine.setReplyVoice ("another"));
        // The values in memory must not run ahead of the files: a refused setter leaves the engine
        // as it was.
        EXPECT_FALSE (engine.hints);
        EXPECT_FALSE (engine.greeting);
        EXPECT_NE (engine.replyVoice, "another");

        // The blocking folder has to go before the kept file can return to its place.
        blocked.deleteRecursively();
        ASSERT_TRUE (kept.moveFileTo (blocked));
        EXPECT_EQ (test::readBytes (blocked), before);
        // In the first round this is the file that was written before the failure, so "off" here
        // shows that the change was taken back.
        EXPECT_FALSE ((bool) juce::JSON::parse (settingsFile())["hints"]);
        EXPECT_EQ (Credentials::setting ("startup_hints", "1"), "0");

        // A fresh start from the restored files has to agree with the engine that saw the
        // failures.
        StudioProcessor reopened;
        EXPECT_FALSE (reopened.hints);
        EXPECT_FALSE (reopened.greeting);
    }
}

// Muting belongs to settings.json alone, so the credentials file must not come into being through
// it.
TEST (StudioProcessor, MutingWritesSettingsOnlyAndQuietsTheTestVoice)
{
    Credentials::configFile().deleteFile();
    StudioProcessor engine;
    // The voice is set to speaking first, so that muting has something to stop.
    engine.setVoice ("speaking");
    engine.setVoiceMuted (true);

    EXPECT_EQ (engine.voice, "idle");
    EXPECT_FALSE (Credentials::configFile().exists());
    EXPECT_TRUE ((bool) juce::JSON::parse (settingsFile())["voiceMuted"]);

    // While muted, the test voice only explains itself in the status text; once unmuted it shows
    // its sentence and the state turns to speaking.
    engine.testReplyVoice();
    EXPECT_EQ (engine.statusText(), "Voice replies are muted.");

    engine.setVoiceMuted (false);
    engine.testReplyVoice();
    EXPECT_EQ (engine.statusText(), "How can I help?");
    EXPECT_EQ (engine.voice, "speaking");

    StudioProcessor reopened;
    EXPECT_FALSE (reopened.voiceMuted);
}

//==============================================================================
struct DeletedCheck : ::testing::Test
{
    // Really exists on disk, so the check has to keep its entry. It is a folder because a VST3
    // plug-in on macOS is a bundle.
    juce::File present;

    void SetUp() override
    {
        present = test::home().getChildFile ("present.vst3");
        present.createDirectory();
    }

    // Writes one plug-in that exists, one Audio Unit and the given number of missing VST3 files,
    // so the catalog starts with missing + 2 entries.
    void writeFixture (int missing)
    {
        juce::Array<juce::PluginDescription> types;
        types.add (test::describe ("Kept", present.getFullPathName()));
        // This path does not exist either, yet the entry must stay: a missing file is no proof for
        // an Audio Unit.
        types.add (test::describe ("Unit", "/nowhere/Unit.component", "AudioUnit"));

        for (int i = 0; i < missing; ++i)
            types.add (test::describe ("Gone " + juce::String (i), "/nowhere/Gone" + juce::String (i) + ".vst3"));

        test::writePluginsXml (types);
    }
};

TEST_F (DeletedCheck, RemovesMissingFilesButNotUntestableAudioUnits)
{
    // It has to be written before the engine exists, because the catalog is filled in the
    // constructor.
    writeFixture (2);
    StudioProcessor engine;
    ASSERT_EQ (engine.catalog.snapshot().size(), 4u);

    engine.removeDeletedPlugins();
    // The three escaped bytes are the UTF-8 form of the ellipsis, and fromUTF8 is needed because a
    // plain JUCE string literal has to be ASCII.
    EXPECT_EQ (engine.statusText(), juce::String::fromUTF8 ("Checking for deleted plugins\xe2\x80\xa6"));
    // The flag is already up when the call returns, so a second request or a scan can be refused
    // straight away.
    EXPECT_TRUE (engine.removingDeleted.load());

    ASSERT_TRUE (test::runMessagesUntil ([&] { return ! engine.removingDeleted.load(); }));
    EXPECT_EQ (engine.statusText(), "Removed 2 deleted plugin entries.");
    // The removal marks the catalog as changed, and reading the mark also clears it.
    EXPECT_TRUE (engine.consumeCatalogDirty());
    EXPECT_FALSE (engine.consumeCatalogDirty());

    juce::StringArray names;

    for (const auto& e : engine.catalog.snapshot())
        names.add (e.name);

    EXPECT_EQ (names, juce::StringArray ({ "Kept", "Unit" }));

    // A second catalog reads the cache from disk, which shows that the removal was saved and not
    // only made in memory.
    PluginCatalog reread;
    reread.loadCache();
    EXPECT_EQ (reread.snapshot().size(), 2u);
}

// With no missing files the catalog still holds the existing plug-in and the Audio Unit, and the
// status gets its own wording instead of a count of zero.
TEST_F (DeletedCheck, NothingMissingSaysSo)
{
    writeFixture (0);
    StudioProcessor engine;
    engine.removeDeletedPlugins();
    ASSERT_TRUE (test::runMessagesUntil ([&] { return ! engine.removingDeleted.load(); }));
    EXPECT_EQ (engine.statusText(), "No deleted plugins found.");
    EXPECT_EQ (engine.catalog.snapshot().size(), 2u);
}

TEST_F (DeletedCheck, RefusedWhileCapturingAndIgnoredWhileRunning)
{
    writeFixture (2);
    StudioProcessor engine;

    // Set by hand to stand for a running screenshot capture.
    engine.facesBusy = true;
    engine.removeDeletedPlugins();
    EXPECT_EQ (engine.statusText(), "Wait for scanning or screenshot capture to finish.");
    EXPECT_FALSE (engine.removingDeleted.load());

    engine.facesBusy = false;
    engine.removeDeletedPlugins();
    ASSERT_TRUE (engine.removingDeleted.load());

    // The result is applied on the message thread, so the check is still running here.
    engine.setStatus ("marker");
    // A repeated request is dropped without a word: any new status text would replace the marker.
    engine.removeDeletedPlugins();
    EXPECT_EQ (engine.statusText(), "marker");

    engine.scanPlugins();   // refused while the check runs
    EXPECT_FALSE (engine.catalog.isScanning());

    // The refused calls must not disturb the first check, which still removes its two entries.
    ASSERT_TRUE (test::runMessagesUntil ([&] { return ! engine.removingDeleted.load(); }));
    EXPECT_EQ (engine.statusText(), "Removed 2 deleted plugin entries.");
}

// So many missing entries give the check enough work to be under way when the engine goes out of
// scope.
TEST_F (DeletedCheck, EngineDestroyedMidCheckAppliesNothing)
{
    writeFixture (3000);
    const auto before = test::readBytes (test::supportFolder().getChildFile ("plugins.xml"));

    {
        // The destructor runs at the end of this block, before any message has been handled.
        StudioProcessor engine;
        engine.removeDeletedPlugins();
    }

    // A late result would arrive during these messages and rewrite plugins.xml; equal bytes show
    // that none was applied.
    test::runMessagesFor (200);
    EXPECT_EQ (test::readBytes (test::supportFolder().getChildFile ("plugins.xml")), before);
}

TEST (StudioProcessor, AScanEndIsReportedOnceAndADirtyFlagSetDuringItIsKept)
{
    StudioProcessor engine;
    engine.scanPlugins();
    ASSERT_TRUE (engine.catalog.isScanning());

    // Refused while the scan runs.
    engine.removeDeletedPlugins();
    EXPECT_EQ (engine.statusText(), "Wait for scanning or screenshot capture to finish.");
    EXPECT_FALSE (engine.removingDeleted.load());

    // A running scan does not count as a change; only its end does.
    EXPECT_FALSE (engine.consumeCatalogDirty());
    engine.catalogDirty = true;

    // The test has no scanner beside it, so the scan ends at once.
    ASSERT_TRUE (test::runMessagesUntil ([&] { return ! engine.catalog.isScanning(); }));
    // The end of the scan and the catalogDirty flag are reported by separate calls, so a change
    // made during the scan is not swallowed by its end.
    EXPECT_TRUE (engine.consumeCatalogDirty());    // the scan ended
    EXPECT_TRUE (engine.consumeCatalogDirty());    // the flag set during it
    EXPECT_FALSE (engine.consumeCatalogDirty());
}

TEST (StudioProcessor, CatalogDirtyIsConsumedOnce)
{
    StudioProcessor engine;
    EXPECT_FALSE (engine.consumeCatalogDirty());
    engine.catalogDirty = true;
    EXPECT_TRUE (engine.consumeCatalogDirty());
    EXPECT_FALSE (engine.consumeCatalogDirty());
}

// The engine connects the chain's beforeChange to hostedEditorTeardown, so an open plug-in editor
// can be closed before its instance is destroyed. An unset hook must be harmless.
TEST (StudioProcessor, BeforeChangeCallsTheEditorTeardownHookWhenSet)
{
    StudioProcessor engine;
    engine.chain.setInstance (0, std::make_unique<test::FakePlugin> ("A", 0), nullptr);   // no hook: nothing happens

    int teardowns = 0;
    engine.hostedEditorTeardown = [&] { ++teardowns; };
    engine.chain.clear (0);
    EXPECT_EQ (teardowns, 1);
}

//==============================================================================
TEST (StudioProcessor, AudioPathAppliesGainsMetersAndSilencesBelowMinus100)
{
    StudioProcessor engine;
    engine.prepareToPlay (48000.0, 256);

    struct Case { float inDb; float outDb; float expected; };

    // A level of -6.0206 dB is a factor of one half, so 0.5 becomes 0.25. In the last case the two
    // gains cancel each other: 0.5 * 2 * 0.5 = 0.5.
    for (const auto c : { Case { 0.0f, 0.0f, 0.5f }, Case { -6.0206f, 0.0f, 0.25f }, Case { -100.0f, 0.0f, 0.0f },
                          Case { 0.0f, -120.0f, 0.0f }, Case { 6.0206f, -6.0206f, 0.5f } })
    {
        SCOPED_TRACE (c.inDb);
        engine.inputGainDb = c.inDb;
        engine.outputGainDb = c.outDb;

        juce::AudioBuffer<float> buffer (2, 256);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.5f, 256);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 0.5f, 256);
        juce::MidiBuffer midi;
        engine.processBlock (buffer, midi);

        EXPECT_NEAR (buffer.getSample (1, 100), c.expected, 1e-4);
        // Only a lower bound is checked, because the meter may still show a louder case from
        // before: the second round expects 0.25 right after 0.5.
        EXPECT_GE (engine.outputLevel.load(), c.expected - 1e-4f);
    }

    // The last case doubles the input to 1.0, so a reading of 0.5 means that the input is measured
    // before its gain.
    EXPECT_FLOAT_EQ (engine.inputLevel.load(), 0.5f);
}

// The two channels differ so that the source is visible: both the ring and the voice level must
// hold the left channel's 0.3, not 0.9 or a mix of the two.
TEST (StudioProcessor, CapturingFeedsTheMicrophoneRingAndOutputsSilence)
{
    StudioProcessor engine;
    engine.capturing = true;

    juce::AudioBuffer<float> buffer (2, 128);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.3f, 128);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 0.9f, 128);
    juce::MidiBuffer midi;
    engine.processBlock (buffer, midi);

    // The microphone signal must not reach the speakers while a command is being recorded.
    EXPECT_EQ (buffer.getMagnitude (0, 128), 0.0f);
    EXPECT_EQ (engine.captureFifo.getNumReady(), 128);
    EXPECT_FLOAT_EQ (engine.captureBuffer.getSample (0, 5), 0.3f);
    EXPECT_FLOAT_EQ (engine.voiceLevel.load(), 0.3f);
    // A level of 0.3 counts as speech and sets the time at which a voice was last heard.
    EXPECT_GT (engine.lastVoiceMs.load(), 0u);
}

// Input and output must be equal, and equality alone is not enough: 5.1 on both sides is refused
// as well.
TEST (StudioProcessor, BusLayoutsMustMatchAndBeMonoOrStereo)
{
    StudioProcessor engine;
    using Set = juce::AudioChannelSet;

    struct Case { Set in, out; bool ok; };

    for (const auto& c : { Case { Set::stereo(), Set::stereo(), true }, Case { Set::mono(), Set::mono(), true },
                           Case { Set::mono(), Set::stereo(), false }, Case { Set::create5point1(), Set::create5point1(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (engine.isBusesLayoutSupported (layout), c.ok);
    }
}
}
}
