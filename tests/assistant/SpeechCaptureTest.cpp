/*
 * Checks the voice side of the program: the cached device list, the saved choice of input and
 * output, the generated cue sounds and the preparation of the microphone. Most tests pass in a
 * clock and a device list of their own through the options, then wait for the capture's background
 * work before looking at results. Others write an ALSA configuration into the home folder and use
 * the real device list. Internal flags, job counts and buffers are reached through internals(),
 * mostly to tell when background work has ended.
 */
#include "assistant/SpeechCaptureImpl.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

namespace studio
{
namespace
{
using platform::AudioDevice;

// The tests write below this folder, the .asoundrc included, because ALSA reads the user's
// configuration from the home folder.
juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

/** A capture whose clock and device list the test drives. */
struct Rig
{
    // Atomic, like the refresh counter, because the capture reads the device list away from the
    // thread that runs the test.
    std::atomic<juce::uint32> clock { 1000 };
    std::atomic<int> refreshes { 0 };
    // One device for both directions, one for each single direction, and one without a name, so
    // each rule for sorting devices into the two lists has an example.
    std::vector<AudioDevice> list { { "both", "Both Ways", true, true },
                                    { "mic", "Desk Mic", true, false },
                                    { "spk", "Speakers", false, true },
                                    { "anon", "", true, true } };
    // A manual-reset event: once signalled it lets every refresh through until a test resets it to
    // hold one back.
    juce::WaitableEvent release { true };
    juce::File folder = home().getChildFile ("support");

    // The returned callbacks point back at this Rig, so it must outlive the capture; the tests
    // declare the Rig first for that reason. Access is denied by default, which keeps the
    // microphone out of tests that are not about it.
    SpeechCaptureOptions options (bool access = false)
    {
        // The event starts unsignalled, and without this the first list read would sit in its
        // ten-second wait.
        release.signal();
        SpeechCaptureOptions o;
        o.supportFolder = folder;
        o.clock = [this] { return clock.load(); };
        o.listDevices = [this]
        {
            // Counted before the wait, so a test can see that a refresh has begun while it is
            // still held back.
            ++refreshes;
            release.wait (10000);
            return list;
        };
        o.microphoneAccess = [access] { return access; };
        return o;
    }
};

// Polls for up to about five seconds, 1000 rounds of 5 ms, and then asks once more for the result.
// The condition runs many times, so it has to bear being repeated.
bool waitFor (const std::function<bool()>& done)
{
    for (int i = 0; i < 1000 && ! done(); ++i)
        juce::Thread::sleep (5);

    return done();
}

// Expects an array; the pointer is used unchecked, so a value of another type must not be passed.
juce::StringArray uids (const juce::var& list)
{
    juce::StringArray out;

    for (const auto& d : *list.getArray())
        out.add (d["uid"].toString());

    return out;
}

// devices() answers at once from the cache and leaves the reading to the background. The first
// call therefore returns two empty lists, and the filled ones appear in a later call.
TEST (SpeechCapture, DeviceListIsCachedAndRefreshedOnceEveryThreeSeconds)
{
    Rig rig;
    SpeechCapture capture (rig.options());
    auto& d = capture.internals();

    const auto first = capture.devices();
    EXPECT_EQ (first["inputs"].getArray()->size(), 0);
    EXPECT_EQ (first["outputs"].getArray()->size(), 0);
    // Both conditions are needed: the counter rises before the list is returned, so it alone would
    // not show that the cache is filled.
    ASSERT_TRUE (waitFor ([&] { return ! d.refreshing.load() && rig.refreshes == 1; }));

    // Filled: a device with both directions is in both lists, a nameless one in neither.
    const auto filled = capture.devices();
    EXPECT_EQ (uids (filled["inputs"]), juce::StringArray ({ "both", "mic" }));
    EXPECT_EQ (uids (filled["outputs"]), juce::StringArray ({ "both", "spk" }));
    EXPECT_EQ (filled["inputs"][1]["name"].toString(), "Desk Mic");

    rig.clock = 1000 + 2999;
    capture.devices();
    // Gives an unwanted refresh time to show itself before the counter is read.
    juce::Thread::sleep (50);
    EXPECT_EQ (rig.refreshes, 1);

    // 3000 ms on: one refresh, and none more while it is pending.
    rig.release.reset();
    rig.clock = 1000 + 3000;
    capture.devices();
    ASSERT_TRUE (waitFor ([&] { return rig.refreshes == 2; }));
    rig.clock = 1000 + 9000;
    capture.devices();
    capture.devices();
    juce::Thread::sleep (50);
    EXPECT_EQ (rig.refreshes, 2);
    EXPECT_TRUE (d.refreshing.load());
    rig.release.signal();
    ASSERT_TRUE (waitFor ([&] { return ! d.refreshing.load(); }));

    // The counter wraps: differences are unsigned.
    rig.clock = 1000 + 9000 + 2999;
    // The clock stands at 12999. Measured from the start of the slow refresh at 4000 a new one
    // would be due, but measured from 10000 only 2999 ms have passed, so none starts.
    capture.devices();
    juce::Thread::sleep (50);
    EXPECT_EQ (rig.refreshes, 2);
}

TEST (SpeechCapture, SelectDeviceSavesBothKeysAndRefusesWithItsSentences)
{
    Rig rig;
    // Held by pointer so that it can be destroyed before a second capture reads the saved file.
    auto capture = std::make_unique<SpeechCapture> (rig.options());

    EXPECT_TRUE (capture->selectDevice (false, "spk").wasOk());
    EXPECT_TRUE (capture->selectDevice (true, "mic").wasOk());

    const auto file = rig.folder.getChildFile ("audio-devices.json");
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    // The two directions were chosen in separate calls, and the file must hold both: saving one
    // must not drop the other.
    EXPECT_EQ (juce::JSON::parse (text)["input"].toString(), "mic");
    EXPECT_EQ (juce::JSON::parse (text)["output"].toString(), "spk");

    struct Case { bool input; const char* uid; const char* error; };
    // A device has to be present and also offer the wanted direction; both failures give the same
    // sentence.
    const Case refusals[] = {
        { true, "gone", "That audio device is no longer connected." },
        { true, "spk", "That audio device is no longer connected." },   // no input channels
        { false, "mic", "That audio device is no longer connected." },  // no output channels
    };

    for (const auto& c : refusals)
    {
        const auto result = capture->selectDevice (c.input, c.uid);
        EXPECT_EQ (result.getErrorMessage(), c.error) << c.uid;
    }

    // Refused choices leave the earlier selection in place.
    EXPECT_EQ (capture->selectedInput(), "mic");

    // The flags are set by hand, so nothing is recorded or played. The empty choice is one that is
    // otherwise accepted, which leaves the busy state as the reason for the refusal.
    capture->internals().listening = true;
    EXPECT_EQ (capture->selectDevice (true, "").getErrorMessage(), "Finish listening or playback before changing devices.");
    capture->internals().listening = false;
    capture->internals().speaking = true;
    EXPECT_EQ (capture->selectDevice (true, "").getErrorMessage(), "Finish listening or playback before changing devices.");
    capture->internals().speaking = false;

    // The system default is always accepted and keeps the other direction.
    EXPECT_TRUE (capture->selectDevice (true, "").wasOk());
    EXPECT_EQ (capture->selectedInput(), "");
    EXPECT_EQ (capture->selectedOutput(), "spk");

    // The selection is read back by the next capture.
    capture.reset();
    SpeechCapture again (rig.options());
    EXPECT_EQ (again.selectedInput(), "");
    EXPECT_EQ (again.selectedOutput(), "spk");
}

// The support folder is placed beneath an ordinary file, so it can't be created and saving fails.
// The selection then stays at its previous value, the system default, and does not move to the
// device that was asked for.
TEST (SpeechCapture, UnsavableSelectionIsKept)
{
    Rig rig;
    rig.folder = home().getChildFile ("blocker");
    ASSERT_TRUE (rig.folder.replaceWithText ("a file, not a folder"));
    rig.folder = rig.folder.getChildFile ("support");
    SpeechCapture capture (rig.options());

    const auto result = capture.selectDevice (true, "mic");
    EXPECT_EQ (result.getErrorMessage(), "The audio selection could not be saved.");
    EXPECT_EQ (capture.selectedInput(), "");
}

// Whatever can still be read from a damaged file is used. The text cut off inside the output value
// still yields "mic" as input, while the output falls back to the system default, and text without
// a usable object gives the default for both.
TEST (SpeechCapture, BadSelectionFilesGiveTheDefaults)
{
    Rig rig;
    rig.folder.createDirectory();

    const juce::String texts[] { "", "not json", "[1, 2]", "{\"input\": \"mic\"}", "{\"input\": \"mic\", \"output\": \"sp",
                                 "{\"input\": \"mic\", \"x\": " + juce::String::repeatedString ("[", 100000) };

    for (const auto& text : texts)
    {
        rig.folder.getChildFile ("audio-devices.json").replaceWithText (text);
        SpeechCapture capture (rig.options());
        EXPECT_EQ (capture.selectedInput(), text.contains ("mic") ? "mic" : "") << text.substring (0, 40);
        EXPECT_EQ (capture.selectedOutput(), "") << text.substring (0, 40);
    }
}

TEST (SpeechCapture, ADamagedSelectionFileIsKeptAsideWhenTheChoiceIsSaved)
{
    Rig rig;
    // Clears copies set aside by earlier runs, since the test expects to find exactly one.
    rig.folder.deleteRecursively();
    rig.folder.createDirectory();
    const auto file = rig.folder.getChildFile ("audio-devices.json");
    // Cut off in the middle of the output value, so the input can be recovered and the output
    // can't.
    const juce::String cut = "{\"input\": \"mic\", \"output\": \"sp";
    file.replaceWithText (cut);

    SpeechCapture capture (rig.options());
    ASSERT_TRUE (capture.selectDevice (false, "spk").wasOk());

    const auto aside = rig.folder.findChildFiles (juce::File::findFiles, false, "audio-devices.damaged-*.json");
    ASSERT_EQ (aside.size(), 1);
    // The copy holds the damaged text unchanged, so nothing the user had is lost when the new file
    // is written.
    EXPECT_EQ (aside[0].loadFileAsString(), cut);

    SpeechCapture again (rig.options());
    // The input recovered from the damaged text was written back together with the newly chosen
    // output.
    EXPECT_EQ (again.selectedInput(), "mic");
    EXPECT_EQ (again.selectedOutput(), "spk");
}

// At 24000 samples a second the up click lasts 160 ms (3840 samples) and the down click 180 ms
// (4320).
TEST (SpeechCapture, SearchClicksHaveTheirLengthsTonesAndSamples)
{
    const auto up = capture::searchClick (true);
    const auto down = capture::searchClick (false);
    ASSERT_EQ (up.size(), 3840u);
    ASSERT_EQ (down.size(), 4320u);

    // The last 480 samples, 20 ms, of the up click are silent.
    for (size_t i = 3360; i < up.size(); ++i)
        ASSERT_EQ (up[i], 0.0f) << i;

    // The second tone of the down click starts at 2160 (its first value is 0: no attack yet).
    for (size_t i = 1680; i <= 2160; ++i)
        ASSERT_EQ (down[i], 0.0f) << i;

    // One sample after its start the second tone has left zero, which fixes the end of the gap
    // exactly.
    EXPECT_NE (down[2161], 0.0f);

    // The sum of magnitudes notices a change anywhere in the click, while the single samples below
    // fix sign and phase at chosen points.
    auto sumAbs = [] (const std::vector<float>& v)
    {
        double s = 0;

        for (auto x : v)
            s += std::abs (x);

        return s;
    };

    // Figures worked out separately from the click's formula in double precision.
    EXPECT_NEAR (sumAbs (up), 62.193765, 1e-4);
    EXPECT_NEAR (sumAbs (down), 53.668814, 1e-4);
    EXPECT_NEAR (up[100], -0.10882564, 1e-6);
    EXPECT_NEAR (up[2000], 0.02681131, 1e-6);
    EXPECT_NEAR (down[100], -0.07376148, 1e-6);
    EXPECT_NEAR (down[2300], -0.03563873, 1e-6);
}

// A cue is a 44-byte WAV header followed by 16-bit samples. The size field after "RIFF" leaves out
// the first 8 bytes, so an empty cue says 36 and one of four samples, 52 bytes long, says 44.
TEST (SpeechCapture, CueWavHasTheHeaderAndClampedSamples)
{
    const auto empty = capture::cueWav ({});
    ASSERT_EQ (empty.getSize(), 44u);
    juce::MemoryInputStream in (empty, false);
    char tag[5] = {};
    in.read (tag, 4);
    EXPECT_STREQ (tag, "RIFF");
    EXPECT_EQ (in.readInt(), 36);
    // From offset 22 the fields follow each other: channels, sample rate, bytes per second (24000
    // x 1 x 2 = 48000), bytes per frame and bits per sample.
    in.setPosition (22);
    EXPECT_EQ (in.readShort(), 1);
    EXPECT_EQ (in.readInt(), 24000);
    EXPECT_EQ (in.readInt(), 48000);
    EXPECT_EQ (in.readShort(), 2);
    EXPECT_EQ (in.readShort(), 16);
    in.read (tag, 4);
    EXPECT_STREQ (tag, "data");
    EXPECT_EQ (in.readInt(), 0);

    // Values are limited to the range -1 to 1, scaled by 32767 and cut towards zero. So 1.5 gives
    // 32767, -1.5 gives -32767, 0.5 gives 16383 from 16383.5, and the tiny negative value gives 0.
    const auto wav = capture::cueWav ({ 1.5f, -1.5f, 0.5f, -0.00001f });
    ASSERT_EQ (wav.getSize(), 52u);
    juce::MemoryInputStream samples (wav, false);
    samples.setPosition (4);
    EXPECT_EQ (samples.readInt(), 44);
    samples.setPosition (44);
    EXPECT_EQ (samples.readShort(), 32767);
    EXPECT_EQ (samples.readShort(), -32767);
    EXPECT_EQ (samples.readShort(), 16383);
    EXPECT_EQ (samples.readShort(), 0);

    // The framework reads it back as the same sound.
    juce::WavAudioFormat format;
    // The stream keeps its own copy of the data, since the block returned by cueWav is a
    // temporary; the reader then owns the stream.
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (capture::cueWav (capture::searchClick (true)), true), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 24000.0);
    EXPECT_EQ (reader->lengthInSamples, 3840);
}

// Both channels change along the ramp but their mean is 0.25 throughout, so taking one channel
// instead of mixing would show. The 4800 frames at 48 kHz last 0.1 s, which makes 2400 samples at
// 24 kHz.
TEST (SpeechCapture, ListeningSoundsAreDecodedTo24kMono)
{
    // A 48 kHz stereo ramp: left rises, right is its negative plus 0.5.
    juce::MemoryBlock data;
    {
        // The writer lives in this inner block because the WAV header is completed when it is
        // destroyed, and the data must not be decoded before that.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (data, false),
                                                                              48000, 2, 24, {}, 0));
        juce::AudioBuffer<float> buffer (2, 4800);

        for (int i = 0; i < 4800; ++i)
        {
            buffer.setSample (0, i, i / 4800.0f);
            buffer.setSample (1, i, 0.5f - i / 4800.0f);
        }

        writer->writeFromAudioSampleBuffer (buffer, 0, 4800);
    }

    const auto mono = capture::decodeListeningSound (data.getData(), data.getSize());
    ASSERT_EQ (mono.size(), 2400u);

    for (size_t i = 0; i < mono.size(); i += 200)
        EXPECT_NEAR (mono[i], 0.25f, 1e-4) << i;   // the mean of the two channels

    // Bytes that no format recognises give an empty result.
    EXPECT_TRUE (capture::decodeListeningSound ("not a sound", 11).empty());

    // Our own cue sounds decode after construction.
    Rig rig;
    SpeechCapture capture (rig.options());
    auto& d = capture.internals();
    // The cues are decoded by a background job, so their buffers are read after the job list has
    // run empty.
    ASSERT_TRUE (waitFor ([&] { return d.jobs.getNumJobs() == 0; }));
    EXPECT_TRUE (d.cuesReady);
    // About 0.35 s at 24 kHz, or 8400 samples, with 200 samples of leeway.
    EXPECT_NEAR ((double) d.startCue.size(), 0.35 * 24000, 200);
    EXPECT_NEAR ((double) d.endCue.size(), 0.35 * 24000, 200);
    // The click is kept as a finished WAV: the header plus two bytes for each of the 3840 samples.
    EXPECT_EQ (d.clickUp.getSize(), 44u + 2 * 3840u);
}

/** An ALSA configuration of the test's own: a null device and a file-backed one. */
void writeAsoundrc()
{
    // Zero bytes, so the file-backed device delivers silence as its input.
    const auto raw = home().getChildFile ("in.raw");
    raw.replaceWithData (juce::HeapBlock<char> (96000, true).get(), 96000);
    // The hint blocks are what give a device its description in ALSA's list. The device called
    // kxqhidden has none, which provides the case without a name.
    home().getChildFile (".asoundrc").replaceWithText (
        "pcm.kxqnull {\n  type null\n  hint { show on\n description \"KXQ Test Null\" }\n}\n"
        "pcm.kxqfile {\n  type file\n  slave.pcm \"null\"\n  file \"" + home().getChildFile ("out.raw").getFullPathName()
        + "\"\n  infile \"" + raw.getFullPathName() + "\"\n  format \"raw\"\n"
        "  hint { show on\n description \"KXQ Test File\" }\n}\n"
        "pcm.kxqhidden {\n  type null\n}\n");
}

TEST (SpeechCapture, AlsaHintsGiveTheTestDevices)
{
    writeAsoundrc();
    const auto list = platform::listAudioDevices();

    // Returns a pointer into the list, valid as long as the list is, or null when the device is
    // not there.
    auto find = [&] (const char* uid) -> const AudioDevice*
    {
        for (const auto& d : list)
            if (d.uid == uid)
                return &d;

        return nullptr;
    };

    const auto* null = find ("kxqnull");
    ASSERT_NE (null, nullptr);
    EXPECT_EQ (null->name, "KXQ Test Null");
    EXPECT_TRUE (null->input);
    EXPECT_TRUE (null->output);
    ASSERT_NE (find ("kxqfile"), nullptr);
    EXPECT_EQ (find ("kxqfile")->name, "KXQ Test File");
    // A device without a description has no name: the capture leaves it out.
    if (const auto* hidden = find ("kxqhidden"))
    {
        // The test leaves open whether ALSA lists this device at all; if it does, the name must be
        // empty.
        EXPECT_EQ (hidden->name, "");
    }

    // Through the capture, with its real device list.
    SpeechCaptureOptions options;
    options.supportFolder = home().getChildFile ("support");
    // Without access the microphone is not prepared, so this test stays with the list and the
    // selection.
    options.microphoneAccess = [] { return false; };
    SpeechCapture capture (options);
    capture.devices();
    ASSERT_TRUE (waitFor ([&] { return ! capture.internals().refreshing.load(); }));
    EXPECT_TRUE (uids (capture.devices()["inputs"]).contains ("kxqnull"));
    EXPECT_FALSE (uids (capture.devices()["inputs"]).contains ("kxqhidden"));
    EXPECT_TRUE (capture.selectDevice (true, "kxqfile").wasOk());
}

// The version text stands for everything the list depends on. A refresh that is due compares it
// first and reads the list again when it differs from the last one.
TEST (SpeechCapture, TheListIsReadAgainOnlyWhenWhatItDependsOnChanged)
{
    Rig rig;
    auto options = rig.options();
    std::atomic<int> version { 1 };
    options.devicesVersion = [&] { return "cards " + juce::String (version.load()); };
    SpeechCapture capture (options);
    auto& d = capture.internals();

    capture.devices();
    ASSERT_TRUE (waitFor ([&] { return ! d.refreshing.load() && rig.refreshes == 1; }));

    // three seconds on, nothing changed: the list is not read, and kept
    rig.list.push_back ({ "usb", "USB Mic", true, false });
    // The extra microphone is already in the Rig's list, so its absence from the result shows that
    // the cached list was kept.
    rig.clock = 1000 + 3000;
    capture.devices();
    ASSERT_TRUE (waitFor ([&] { return ! d.refreshing.load(); }));
    EXPECT_EQ (rig.refreshes, 1);
    EXPECT_EQ (uids (capture.devices()["inputs"]), juce::StringArray ({ "both", "mic" }));

    // a card plugged in: read at the next refresh, and shown
    version = 2;
    // Three seconds after the previous check, which used up its interval although it read no list.
    rig.clock = 1000 + 6000;
    capture.devices();
    ASSERT_TRUE (waitFor ([&] { return ! d.refreshing.load() && rig.refreshes == 2; }));
    EXPECT_EQ (uids (capture.devices()["inputs"]), juce::StringArray ({ "both", "mic", "usb" }));
}

TEST (SpeechCapture, ADeviceAddedToTheSoundConfigurationIsListed)
{
    // The real list and what it depends on: a device added to ~/.asoundrc.
    writeAsoundrc();
    // A clock of the test's own lets it jump over the three-second interval while the device list
    // stays the real one.
    std::atomic<juce::uint32> clock { 1000 };
    SpeechCaptureOptions options;
    options.supportFolder = home().getChildFile ("support");
    options.microphoneAccess = [] { return false; };
    options.clock = [&] { return clock.load(); };
    SpeechCapture capture (options);
    capture.devices();
    ASSERT_TRUE (waitFor ([&] { return ! capture.internals().refreshing.load(); }));
    EXPECT_TRUE (uids (capture.devices()["inputs"]).contains ("kxqnull"));
    EXPECT_FALSE (uids (capture.devices()["inputs"]).contains ("kxqnew"));
    // Taken before the file changes, so that the later comparison shows the version following the
    // configuration file.
    const auto before = platform::audioDevicesVersion();

    const auto rc = home().getChildFile (".asoundrc");
    rc.appendText ("pcm.kxqnew {\n  type null\n  hint { show on\n description \"KXQ Test New\" }\n}\n");
    // the sound library notices a changed file by its time, in whole seconds
    rc.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (10));
    EXPECT_NE (platform::audioDevicesVersion(), before);

    clock = 1000 + 3000;
    capture.devices();
    // The condition calls devices() itself, because a call returns the cached list until the
    // refresh has replaced it.
    ASSERT_TRUE (waitFor ([&] { return uids (capture.devices()["inputs"]).contains ("kxqnew"); }));
}

// Each case first writes a selection file and then builds a capture, which reads the file and
// prepares the microphone in a background job.
TEST (SpeechCapture, MicrophoneIsPreparedOnlyWithAccessAndAnAvailableInput)
{
    writeAsoundrc();
    const auto folder = home().getChildFile ("support");
    folder.createDirectory();

    struct Case { bool access; const char* input; bool prepared; };
    // Access and an available input are both required: the first row lacks the access, and the
    // last one names a device that does not exist.
    const Case cases[] = { { false, "kxqnull", false }, { true, "kxqnull", true }, { true, "kxqfile", true }, { true, "nowhere", false } };

    for (const auto& c : cases)
    {
        folder.getChildFile ("audio-devices.json").replaceWithText (juce::String ("{\"input\": \"") + c.input + "\", \"output\": \"\"}");
        SpeechCaptureOptions options;
        options.supportFolder = folder;
        // Copies the case, so the callback does not depend on the loop variable.
        options.microphoneAccess = [c] { return c.access; };
        SpeechCapture capture (options);
        auto& d = capture.internals();
        // Preparation has ended once no job is left; the engine pointer is not looked at before
        // that.
        ASSERT_TRUE (waitFor ([&] { return d.jobs.getNumJobs() == 0; }));
        EXPECT_EQ (d.audioEngine != nullptr, c.prepared) << c.input << " " << c.access;
        EXPECT_EQ (d.tapInstalled, c.prepared) << c.input;

        if (d.audioEngine != nullptr)
        {
            EXPECT_FALSE (d.audioEngine->isPlaying());   // never started
            EXPECT_FALSE (d.audioEngine->isOpen());      // and not left reading the input
            EXPECT_GT (d.preparedRate, 0.0);
            EXPECT_GT (d.preparedChannels, 0);
        }

        // Calling the preparation directly with a missing device returns the sentence meant for
        // the user.
        EXPECT_EQ (d.prepareMicrophone ("nowhere", "", true),
                   "The selected microphone is unavailable. Choose an input in Voice settings.");
        // In the rows that had prepared a microphone, the failed attempt also drops the earlier
        // engine, so no old device stays behind a selection that can't be used.
        EXPECT_EQ (d.audioEngine, nullptr);
    }
}
}
}
