/*
 * Exercises the speech capture with no microphone, speech service or real time involved. The
 * fixture supplies a settable clock, an empty device list and a fake recogniser, then sets the
 * internal state as if a listening had begun. Tests push sample buffers into tap(), move the
 * clock, and call shouldFinish(), pollTranscript() or stopMicrophone(). Transcripts and results
 * arrive through the message loop, so a test has to run that loop before it looks at them.
 */
#include "assistant/SpeechCaptureImpl.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

namespace studio
{
namespace
{
using namespace quillmere::speech;

juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

/** A recogniser that records what it was given and answers a fixed text,
    optionally waiting until the test lets it go. */
struct FakeRecogniser final : SttProvider
{
    juce::String name() const override { return "fake"; }
    bool isConfigured() const override { return true; }
    bool supportsPartials() const override { return true; }

    Failure transcribe (const SttRequest& request, const std::shared_ptr<CancelToken>&, SttResult& result) override
    {
        // Blocks while a test holds the event, but for ten seconds at most, so a forgotten signal
        // cannot hang the run.
        go.wait (10000);
        const juce::ScopedLock sl (lock);
        // The request only points at the samples, so they are copied here for the test to examine
        // after the call.
        received.assign (request.samples, request.samples + request.count);
        prompt = request.prompt;
        rate = request.sampleRate;
        ++calls;
        // The added spaces let the tests see that the capture trims the text before passing it on.
        result.text = "  " + answer + " ";
        return Failure::none;
    }

    juce::CriticalSection lock;
    // Manual reset: once signalled it stays open for every later call, until a test calls reset().
    juce::WaitableEvent go { true };
    std::vector<float> received;
    juce::String prompt, answer { "load a reverb" };
    double rate = 0;
    std::atomic<int> calls { 0 };
};

struct Listening : ::testing::Test
{
    juce::MemoryBlock recorded;   // outlives the capture, which closes the recording
    // Starts well above zero because SetUp subtracts 1000 from this unsigned value, which would
    // otherwise wrap round.
    std::atomic<juce::uint32> clock { 100000 };
    std::shared_ptr<FakeRecogniser> recogniser = std::make_shared<FakeRecogniser>();
    std::unique_ptr<SpeechCapture> capture;
    // Not owned; points into capture and is valid only as long as that lives.
    SpeechCapture::Impl* d = nullptr;

    void SetUp() override
    {
        recogniser->go.signal();
        SpeechCaptureOptions o;
        o.supportFolder = home().getChildFile ("support");
        o.clock = [this] { return clock.load(); };
        o.listDevices = [] { return std::vector<platform::AudioDevice>(); };
        o.microphoneAccess = [] { return false; };
        o.partialRecogniser = recogniser;
        capture = std::make_unique<SpeechCapture> (o);
        d = &capture->internals();

        // A listening as it would be started: 48 kHz mono into a recording.
        juce::WavAudioFormat wav;
        // The writer takes ownership of the stream, which writes into the memory block, so no
        // audio file is made.
        d->recording.reset (wav.createWriterFor (new juce::MemoryOutputStream (recorded, false), 48000, 1, 16, {}, 0));
        // One second ago, so buffers are already past the opening stretch that gets dropped.
        d->startedMs = clock - 1000;
        d->listening = true;
    }

    // Sends one mono buffer in which each sample has the given level. The clock stands still
    // meanwhile, so a test that needs time to pass must move it itself.
    void feed (float level, int frames = 1024, double rate = 48000)
    {
        std::vector<float> buffer ((size_t) frames, level);
        const float* channels[] = { buffer.data() };
        d->tap (channels, 1, frames, rate);
    }
};

TEST_F (Listening, VoiceNeedsThreeLoudBuffersInARow)
{
    feed (0.5f);
    feed (0.5f);
    feed (0.001f);
    EXPECT_FALSE (d->heardVoice.load());
    EXPECT_EQ (d->loudBuffers.load(), 0);
    EXPECT_FLOAT_EQ (d->micLevel.load(), 0.001f);

    // Moves the clock so that the voice time checked below can only come from the buffers fed
    // after this point.
    clock += 10;
    feed (0.5f);
    feed (0.5f);
    EXPECT_FALSE (d->heardVoice.load());
    // A negative level has to count as loud too, so the measure is the magnitude and not the
    // signed value.
    feed (-0.5f);
    EXPECT_TRUE (d->heardVoice.load());
    EXPECT_EQ (d->lastVoiceMs.load(), clock.load());

    // No float data: level and run reset.
    d->tap (nullptr, 0, 1024, 48000);
    EXPECT_EQ (d->micLevel.load(), 0.0f);
    EXPECT_EQ (d->loudBuffers.load(), 0);
}

TEST_F (Listening, TheFirst170MillisecondsAreDropped)
{
    d->startedMs = clock - 169;
    feed (0.5f);
    EXPECT_EQ (d->micLevel.load(), 0.0f);
    EXPECT_TRUE (d->samples16k.empty());

    d->startedMs = clock - 170;
    feed (0.5f);
    EXPECT_EQ (d->micLevel.load(), 0.5f);

    // No time has passed at all here, so only the noSkip flag can let the buffer through.
    d->startedMs = clock;
    d->noSkip = true;
    feed (0.25f);
    EXPECT_EQ (d->micLevel.load(), 0.25f);

    d->recording.reset();   // no recording: nothing
    feed (0.75f);
    EXPECT_EQ (d->micLevel.load(), 0.25f);
}

TEST_F (Listening, ConversionTo16kContinuesAcrossBuffers)
{
    // A ramp in buffers of 1000 frames (not a multiple of 3): every output
    // sample lands on the ramp at three times its index.
    std::vector<float> ramp (1000);

    // 48000 / 16000 = 3, so 6 buffers of 1000 frames give 2000 samples. Since 1000 leaves a
    // remainder of 1, starting each buffer at position zero would shift the samples off the ramp.
    for (int b = 0; b < 6; ++b)
    {
        for (int i = 0; i < 1000; ++i)
            ramp[(size_t) i] = (float) (b * 1000 + i) / 100000.0f;

        const float* channels[] = { ramp.data() };
        d->tap (channels, 1, 1000, 48000);
    }

    ASSERT_EQ (d->samples16k.size(), 2000u);

    for (size_t j = 0; j < d->samples16k.size(); ++j)
        ASSERT_NEAR (d->samples16k[j], (float) (3 * j) / 100000.0f, 1e-6f) << j;

    // 44.1 kHz: 16000 samples a second however the input is cut.
    d->samples16k.clear();
    // The fractional read position belongs to the previous stream; clearing only the samples would
    // start the new rate off its first frame.
    d->readPosition = 0;

    // 100 buffers of 441 frames are 44100 frames, exactly one second. The tolerance of one sample
    // allows for rounding of the fractional step 2.75625.
    for (int b = 0; b < 100; ++b)
        feed (0.1f, 441, 44100);

    EXPECT_NEAR ((double) d->samples16k.size(), 16000.0, 1.0);

    // Full at 720,000 samples (45 s): nothing more, position reset.
    d->samples16k.assign (719990, 0.0f);
    // Only ten places are left, while 1024 frames would give about 341 samples, so the buffer has
    // to be cut off part way. The odd start position makes the reset visible.
    d->readPosition = 1.5;
    feed (0.1f);
    EXPECT_EQ (d->samples16k.size(), 720000u);
    EXPECT_EQ (d->readPosition, 0.0);
}

TEST_F (Listening, ShouldFinishAtItsEdges)
{
    const auto start = d->startedMs;

    // Voice heard, then 1800 ms of silence: not before 2000 ms have passed.
    d->heardVoice = true;
    // At 1999 ms the silence is exactly 1800 ms, so only the 2000 ms minimum holds the finish
    // back. With the last voice at 201 ms, the time at 2000 ms is enough but the silence is 1799
    // ms.
    d->lastVoiceMs = start + 199;
    clock = start + 1999;
    EXPECT_FALSE (capture->shouldFinish());
    clock = start + 2000;
    EXPECT_TRUE (capture->shouldFinish());
    d->lastVoiceMs = start + 201;
    EXPECT_FALSE (capture->shouldFinish());

    // Talking without a pause: 45 s at most.
    d->lastVoiceMs = start + 44999;
    // The last voice is at this same moment, so silence cannot be what ends the listening one
    // millisecond later.
    clock = start + 44999;
    EXPECT_FALSE (capture->shouldFinish());
    clock = start + 45000;
    EXPECT_TRUE (capture->shouldFinish());

    // No voice: 12 s.
    d->heardVoice = false;
    clock = start + 11999;
    EXPECT_FALSE (capture->shouldFinish());
    clock = start + 12000;
    EXPECT_TRUE (capture->shouldFinish());

    d->listening = false;
    EXPECT_FALSE (capture->shouldFinish());
}

TEST_F (Listening, PartialTranscriptSendsAtMostTheLast20Seconds)
{
    juce::StringArray heard;
    capture->onPartialTranscript = [&] (juce::String text) { heard.add (text); };
    d->heardVoice = true;

    // Just under 0.7 s at 16 kHz, which is too little to be worth a request.
    d->samples16k.assign (11199, 0.01f);
    capture->pollTranscript();
    EXPECT_FALSE (d->transcribing.load());

    // 25 s of sound. The last 20 s are 320000 samples, so the part sent has to begin at index
    // 80000.
    d->samples16k.resize (400000);

    // A rising ramp gives each sample its own value, so the first and last received values show
    // which stretch was sent: 0.02 and 0.1, raised to 0.024 and 0.12.
    for (size_t i = 0; i < d->samples16k.size(); ++i)
        d->samples16k[i] = (float) i / 4.0e6f;   // peak 0.1: raised by 1.2

    capture->pollTranscript();
    ASSERT_TRUE (test::runMessagesUntil ([&] { return heard.size() == 1; }, 10000));
    EXPECT_EQ (heard[0], "load a reverb");

    const juce::ScopedLock sl (recogniser->lock);
    ASSERT_EQ (recogniser->received.size(), 320000u);
    EXPECT_NEAR (recogniser->received.front(), 80000 / 4.0e6f * 1.2f, 1e-6f);
    EXPECT_NEAR (recogniser->received.back(), 399999 / 4.0e6f * 1.2f, 1e-6f);
    EXPECT_EQ (recogniser->rate, 16000.0);
    EXPECT_EQ (recogniser->prompt, capture::partialPrompt);

    // Not again within 1100 ms.
    clock += 1099;
    capture->pollTranscript();
    EXPECT_FALSE (d->transcribing.load());
    EXPECT_EQ (recogniser->calls.load(), 1);
}

TEST_F (Listening, AStaleListeningPostsNothing)
{
    juce::StringArray heard;
    capture->onPartialTranscript = [&] (juce::String text) { heard.add (text); };
    d->heardVoice = true;
    d->samples16k.assign (16000, 0.2f);

    // Holds the recogniser inside its call. The generation must change before the signal, or the
    // answer could be delivered while it still counts as current.
    recogniser->go.reset();
    capture->pollTranscript();
    ++d->listenGeneration;            // a newer listening began meanwhile
    recogniser->go.signal();
    ASSERT_TRUE (test::runMessagesUntil ([&] { return ! d->transcribing.load(); }, 10000));
    // Runs the loop a little longer, so a transcript posted by mistake would have time to arrive.
    test::runMessagesFor (100);
    EXPECT_TRUE (heard.isEmpty());

    // With the greeting filter, a transcript that is only the greeting posts nothing.
    recogniser->answer = juce::String::fromUTF8 ("What\xe2\x80\x99s up?!");
    d->filterGreeting = true;
    clock += 2000;
    capture->pollTranscript();
    // Waiting for the second call matters: without it, the empty list below could just mean that
    // nothing had been sent.
    ASSERT_TRUE (test::runMessagesUntil ([&] { return recogniser->calls == 2 && ! d->transcribing.load(); }, 10000));
    test::runMessagesFor (100);
    EXPECT_TRUE (heard.isEmpty());
}

TEST (ListeningHelpers, GainAndGreetingTables)
{
    struct Case { float peak, factor; };
    // Quiet sound is raised towards a peak of 0.12, by a factor of 12 at most: 0.06 gets 2, while
    // 0.005 would need 24 and gets 12. A peak of 0.0003 is left alone, as is anything already at
    // 0.12 or more.
    const Case gains[] = { { 0.005f, 12.0f }, { 0.06f, 2.0f }, { 0.0003f, 1.0f }, { 0.12f, 1.0f }, { 0.5f, 1.0f }, { 0.0f, 1.0f } };

    for (const auto& c : gains)
    {
        // The largest sample is negative, so a peak taken from signed values would choose the
        // wrong factor.
        std::vector<float> samples { c.peak * 0.5f, -c.peak };
        capture::applyPartialGain (samples);
        EXPECT_NEAR (samples[1], -c.peak * c.factor, 1e-6f) << c.peak;
    }

    struct Text { const char* in; const char* out; };
    // The greeting goes together with the punctuation after it, but an opening quote before it
    // stays. "what up" and "whatsup" are kept, as the match needs both the s and the space.
    const Text texts[] = {
        { "What's up?", "" },
        { "\xe2\x80\x9cwhat\xe2\x80\x99s up, load a reverb", "\xe2\x80\x9cload a reverb" },
        { "WHAT IS   UP. add delay", "add delay" },
        { "whats up", "" },
        { "what up", "what up" },
        { "whatsup", "whatsup" },
    };

    for (const auto& t : texts)
        EXPECT_EQ (capture::filterGreeting (juce::String::fromUTF8 (t.in)), juce::String::fromUTF8 (t.out)) << t.in;
}

TEST_F (Listening, StopWithoutVoiceSaysSoAndDeletesTheRecording)
{
    const auto file = home().getChildFile ("listening.wav");
    // Gives the file some content first, so that its absence at the end proves a deletion.
    file.replaceWithText ("x");
    d->recordingFile = file;
    juce::StringArray results;
    // Joins both values with a bar, so a result that begins with "|" has an empty transcript and
    // carries only an error.
    d->onResult = [&] (juce::String transcript, juce::String error) { results.add (transcript + "|" + error); };

    capture->stopMicrophone();
    EXPECT_FALSE (capture->isListening());
    ASSERT_TRUE (test::runMessagesUntil ([&] { return results.size() == 1; }, 10000));
    EXPECT_EQ (results[0], "|I didn't hear a question. Click my face to try again.");
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (d->recording, nullptr);

    // A second stop has nothing to end.
    capture->stopMicrophone();
    test::runMessagesFor (100);
    EXPECT_EQ (results.size(), 1);
}
}
}
