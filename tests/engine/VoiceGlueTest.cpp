/*
 * Covers the path from a request in words to its effect: replies and the voice state, the recorded
 * command file, finding a slot or plug-in by phrase, parameter edits and the plug-in list given to
 * the assistant. Tests call the engine methods directly and read the outcome from the status text,
 * the voice state or a chain snapshot. Plug-in lists and device choices are written to disk first,
 * because the engine loads them when it is constructed. Cases in one table share one engine, so
 * their order matters wherever state builds up.
 */
#include "engine/StudioProcessor.h"
#include "tests/engine/EngineFixtures.h"
#include "tests/engine/FakePlugin.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <sys/stat.h>

namespace studio
{
namespace
{
// The voice is a string guarded by statusLock. The copy is made while the lock is held, so the
// caller gets a whole value even if another thread changes it next.
juce::String voiceOf (StudioProcessor& engine)
{
    const juce::ScopedLock sl (engine.statusLock);
    return engine.voice;
}

TEST (VoiceGlue, ReplyToBrowserAppendsSpeaksUnlessMutedAndCallsTheHook)
{
    StudioProcessor engine;
    int hookCalls = 0;
    engine.chatHistoryChanged = [&] { ++hookCalls; };

    struct Case { const char* text; bool speak; bool muted; int entries; const char* voice; };
    // The entry counts build up over the rows, since all of them write to the same history.
    const Case cases[] = {
        { "", true, false, 0, "idle" },                 // nothing appended, hook still called
        { "Loaded Room.", true, false, 1, "speaking" },
        { "Loaded Hall.", true, true, 2, "idle" },
        { "Loaded Plate.", false, false, 3, "idle" },
    };

    for (const auto& c : cases)
    {
        // Assigned directly rather than through setVoiceMuted, which would also write the settings
        // file.
        engine.voiceMuted = c.muted;
        const int before = hookCalls;
        // The hook runs and the status text changes on every row; muting or speak = false only
        // keeps the voice at idle and does not stop the entry from being stored.
        engine.replyToBrowser (c.text, c.speak);
        EXPECT_EQ (hookCalls, before + 1) << c.text;
        EXPECT_EQ (engine.history.entries.size(), c.entries) << c.text;
        EXPECT_EQ (voiceOf (engine), c.voice) << c.text;
        EXPECT_EQ (engine.statusText(), c.text);

        // Nothing really speaks: the next tick falls back to idle.
        engine.pollListen();
        EXPECT_EQ (voiceOf (engine), "idle") << c.text;
    }

    // The history was saved along the way, without the engine being closed. Only the three replies
    // with text are in it, oldest first.
    const auto saved = juce::JSON::parse (test::supportFolder().getChildFile ("chat-history.json"));
    ASSERT_EQ (saved.size(), 3);
    EXPECT_EQ (saved[0]["role"].toString(), "assistant");
    EXPECT_EQ (saved[2]["text"].toString(), "Loaded Plate.");

    // The next start reads them back.
    engine.chatHistoryChanged = nullptr;
    StudioProcessor again;
    EXPECT_EQ (again.history.entries.size(), 3);
}

TEST (VoiceGlue, CancelListenAndTheDeviceStateForThePage)
{
    test::supportFolder().createDirectory();
    // Has to be there before the engine is built, so that the saved choice is loaded.
    test::supportFolder().getChildFile ("audio-devices.json")
        .replaceWithText ("{\"input\": \"kxqmic\", \"output\": \"kxqspk\"}");
    StudioProcessor engine;

    // Before the first refresh: empty lists with the saved selection.
    const auto state = engine.voiceAudioState();
    // The device lists stay empty until a refresh fills them, but the page can already show what
    // was chosen.
    EXPECT_EQ (state["inputs"].size(), 0);
    EXPECT_EQ (state["outputs"].size(), 0);
    EXPECT_EQ (state["input"].toString(), "kxqmic");
    EXPECT_EQ (state["output"].toString(), "kxqspk");

    // An unknown device is refused with a message that can be shown to the user.
    EXPECT_EQ (engine.setVoiceDevice (true, "no such device").getErrorMessage(),
               "That audio device is no longer connected.");

    // These two lines put the engine into the middle of a spoken exchange, so that cancelling has
    // both a search flag and a voice state to reset.
    engine.voiceSearch = true;
    engine.setVoice ("speaking");
    engine.cancelListen (false);
    EXPECT_FALSE (engine.voiceSearch.load());
    EXPECT_EQ (voiceOf (engine), "idle");
    EXPECT_EQ ((double) engine.stateVar()["replyLevel"], 0.0);
}

TEST (VoiceGlue, RecordedCommandGoesToAPrivateFolder)
{
    const auto file = StudioProcessor::commandRecordingFile();
    // An empty File is how the function reports that it has no suitable folder.
    ASSERT_NE (file, juce::File());
    EXPECT_EQ (file.getFileName(), "kxq-studio-command.wav");

    struct stat info {};
    ASSERT_EQ (::stat (file.getParentDirectory().getFullPathName().toRawUTF8(), &info), 0);
    // The recording holds the user's speech, so its folder must belong to the current user and be
    // closed to everyone else.
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_EQ (info.st_uid, ::getuid());

    // A folder others may enter is refused rather than used.
    ::chmod (file.getParentDirectory().getFullPathName().toRawUTF8(), 0755);
    // The function refuses the folder instead of tightening its mode, so the test has to restore
    // 0700 itself before it goes on.
    EXPECT_EQ (StudioProcessor::commandRecordingFile(), juce::File());
    ::chmod (file.getParentDirectory().getFullPathName().toRawUTF8(), 0700);

    // The microphone ring is written as a 16-bit mono WAV file.
    StudioProcessor engine;
    const int n = 1000;
    {
        // The write is committed only when this scope object is destroyed, so the inner braces
        // have to close before writeCapture looks for samples.
        const auto scope = engine.captureFifo.write (n);

        // Filling the first region is enough: the ring is fresh, so the 1000 samples start at its
        // beginning and do not wrap around.
        for (int i = 0; i < scope.blockSize1; ++i)
            engine.captureBuffer.setSample (0, scope.startIndex1 + i, 0.5f);
    }

    auto target = file;
    engine.writeCapture (target);
    juce::WavAudioFormat wav;
    // The reader takes over the released stream, and the second argument has it deleted if the
    // file cannot be opened as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (target.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, n);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    // Writing the file also empties the ring, so the next command does not begin with this one.
    EXPECT_EQ (engine.captureFifo.getNumReady(), 0);
    target.deleteFile();
}

//==============================================================================
struct SlotCommands : ::testing::Test
{
    // Runs before the test body, so an engine built there finds these three plug-ins in its
    // catalog. Two share the word "Vox", which the loading test relies on.
    void SetUp() override
    {
        test::writePluginsXml ({ test::describe ("Vox Verb", "/x/VoxVerb.vst3"),
                                 test::describe ("Vox Tune", "/x/VoxTune.vst3"),
                                 test::describe ("Tone Shaper", "/x/Tone.vst3") });
    }
};

TEST_F (SlotCommands, SlotPhrasesAreTestedInTableOrder)
{
    StudioProcessor engine;
    struct Case { const char* text; int slot; };
    // The longer phrases have to be tried first, or "compressor 2" would stop at plain
    // "compressor" and give slot 3. Matching works inside words, so "request" contains "eq" and
    // gives slot 2. It also respects case: the capital in the last row finds nothing, which means
    // callers must pass lower-case text.
    const Case cases[] = {
        { "bypass compressor 2", 4 }, { "the second compressor", 4 }, { "comp 1 mix", 3 },
        { "bus 1 send", 9 }, { "bus 5", 13 }, { "the de-esser", 5 }, { "custom 2", 7 },
        { "pitch", 0 }, { "gate", 1 }, { "equalizer", 2 }, { "make a request", 2 },
        { "compressor", 3 }, { "nothing here", -1 }, { "Compressor 2", -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (engine.slotFromText (c.text), c.slot) << c.text;
}

TEST_F (SlotCommands, LocalCommandsActAndReply)
{
    StudioProcessor engine;
    engine.voiceMuted = true;

    struct Case { const char* text; bool handled; const char* status; };
    const Case cases[] = {
        { "Unbypass the EQ", true, "EQ is on." },
        { "bypass the eq", true, "EQ is bypassed." },
        { "turn off bus 1", true, "BUS 1 is bypassed." },
        { "enable compressor 2", true, "COMPRESSOR is on." },
        { "clear the de-esser", true, "DE-ESSER is empty." },
        { "bus 2 send 30", true, "Send on BUS 2 is 230 percent." },
        { "comp 1 mix 45", true, "Mix on COMPRESSOR is 145 percent." },
        { "set the mix", false, "" },              // no digits: not a level, and no other command
        { "load", false, "" },                     // no blank after the word
        { "load the plugin", true, "Tell me which plugin to load." },
        { "load zebra", true, "I couldn't find zebra in the scan." },
        { "hello there", false, "" },
    };

    for (const auto& c : cases)
    {
        // Cleared for each row, so that a phrase which is not handled can be seen to leave the
        // status alone.
        engine.setStatus ("");
        // Capitals are fine here, as "Unbypass the EQ" shows, although slotFromText itself wants
        // lower case. "Unbypass" also has to be recognised before the "bypass" it contains.
        EXPECT_EQ (engine.handleLocalCommand (c.text), c.handled) << c.text;
        EXPECT_EQ (engine.statusText(), c.status) << c.text;
    }

    // The rows ran in table order on one chain, so the snapshot shows the last command given for
    // each slot. Bypass is kept even for slots without a plug-in.
    EXPECT_TRUE (engine.chain.snapshot()[2].bypass);    // on, then bypassed again
    EXPECT_FALSE (engine.chain.snapshot()[4].bypass);
    EXPECT_TRUE (engine.chain.snapshot()[9].bypass);
    EXPECT_FLOAT_EQ (engine.chain.snapshot()[10].mix, 1.0f);   // 2.3, clamped
    EXPECT_FLOAT_EQ (engine.chain.snapshot()[3].mix, 1.0f);
    EXPECT_EQ (voiceOf (engine), "speaking");
}

TEST_F (SlotCommands, LoadPicksByNameOrMakerPreferringTheSlotsRole)
{
    StudioProcessor engine;
    const auto entries = engine.catalog.snapshot();
    ASSERT_EQ (entries.size(), 3u);

    // Slot 0 is the tuning slot: "Vox Tune" wins over the earlier "Vox Verb" when it has that role.
    engine.selectedSlot = 0;
    ASSERT_TRUE (engine.handleLocalCommand ("load vox"));
    const auto tune = std::find_if (entries.begin(), entries.end(), [] (auto& e) { return e.name == "Vox Tune"; });
    // The expected name follows from the role the catalog gave "Vox Tune", so the test does not
    // depend on how roles are worked out.
    EXPECT_EQ (engine.statusText(), tune->role == kSlots[0].role ? "Loading Vox Tune..." : "Loading Vox Verb...");
    EXPECT_EQ (voiceOf (engine), "speaking");

    // "on" is cut out of words too: "tone" becomes "t e", which finds nothing.
    ASSERT_TRUE (engine.handleLocalCommand ("load tone"));
    EXPECT_EQ (engine.statusText(), "I couldn't find t e in the scan.");

    // The maker is searched as well.
    ASSERT_TRUE (engine.handleLocalCommand ("use maker"));
    // Only the start is compared, because the maker fits more than one plug-in and the choice
    // among them is left open.
    EXPECT_TRUE (engine.statusText().startsWith ("Loading ")) << engine.statusText();
}

TEST_F (SlotCommands, EditsFindTheSlotAndParameter)
{
    StudioProcessor engine;
    // The fake's gain is its first parameter and starts at 0.25, so each value expected below
    // shows a real change.
    auto gainOf = [&] (int slot) { return engine.chain.instance (slot)->getParameters()[0]->getValue(); };

    // Slots 3 and 4 are both shown as COMPRESSOR, which makes the display name ambiguous, while
    // keys such as "comp1" are not.
    for (int slot : { 0, 3, 4 })
        engine.chain.setInstance (slot, std::make_unique<test::FakePlugin> ("Fake", 0), nullptr);

    engine.selectedSlot = 0;
    engine.applyEdits ({ { "COMPRESSOR", "gain", 0.5f },   // shared display name: the last, slot 4
                         { "comp1", "GA", 0.75f },          // key, and a part of the name
                         { "nowhere", "Gain", 2.0f },       // no slot named: the selected one, clamped
                         { "bus1", "Gain", 0.1f },          // empty slot: nothing
                         { "comp1", "", 0.9f } });          // no name: no parameter

    EXPECT_FLOAT_EQ (gainOf (4), 0.5f);
    // Parameter names match in part and regardless of case, so "GA" finds "Gain". The value also
    // shows that the later 0.9 without a name was not applied.
    EXPECT_FLOAT_EQ (gainOf (3), 0.75f);
    EXPECT_FLOAT_EQ (gainOf (0), 1.0f);
}

// With 120 VST3 plug-ins the list has to be cut to stay within 80.
TEST (AssistantContext, ListsAtMost80VST3PluginsOnceEach)
{
    juce::Array<juce::PluginDescription> plugins;

    for (int i = 0; i < 120; ++i)
        plugins.add (test::describe ("Reverb " + juce::String (i), "/x/Reverb" + juce::String (i) + ".vst3"));

    // These are called "Reverb" too, so the request fits them by name and only their format can
    // keep them out.
    for (int i = 0; i < 5; ++i)
        plugins.add (test::describe ("Reverb AU " + juce::String (i), "AudioUnit:x/" + juce::String (i), "AudioUnit"));

    test::writePluginsXml (plugins);
    StudioProcessor engine;

    // A request that fits no plug-in must still produce a list, within the same limit.
    for (const char* request : { "reverb", "something unrelated" })
    {
        const auto text = engine.assistantContext (request);
        ASSERT_TRUE (text.startsWith ("\nInstalled plugins on this Mac:\n")) << request;

        // Below the heading, each line is one JSON object for one plug-in, so the lines can be
        // counted and parsed one by one.
        auto lines = juce::StringArray::fromLines (text.fromFirstOccurrenceOf ("Mac:\n", false, false));
        lines.removeEmptyStrings();
        EXPECT_GT (lines.size(), 0) << request;
        EXPECT_LE (lines.size(), 80) << request;

        juce::StringArray ids;

        for (const auto& line : lines)
        {
            const auto o = juce::JSON::parse (line);
            // Ids are collected over the whole list, so a plug-in that turns up a second time is
            // caught wherever it stands.
            EXPECT_FALSE (ids.contains (o["id"].toString())) << line;
            ids.add (o["id"].toString());
            EXPECT_TRUE (o["id"].toString().startsWith ("VST3")) << line;
            EXPECT_TRUE (o.hasProperty ("facts"));
        }
    }
}
}
}
