/*
 * Runs the ElevenLabs synthesis and recognition classes against a fake transport that records each
 * request and returns canned responses, so no network is involved. The tests compare requests byte
 * for byte, then check what comes out the other end: the order of calls on the sink, the
 * recognised text, and the Failure that each status or bad body turns into. Keys and settings come
 * from environment variables and the credentials file, state shared by the whole process, so the
 * fixture resets both around each test. The last tests need no fixture and check the WAV encoder
 * and the PCM decoder directly.
 */
#include "speech/ElevenLabs.h"
#include "speech/Pcm16.h"
#include "tests/speech/SpeechTestSupport.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace quillmere::speech
{
namespace
{
using test::bytesOf;
using test::pcm16;
using test::RecordingSink;

/** Keeps every request and answers with the next queued response (the last repeats). */
struct CapturingTransport
{
    std::vector<HttpRequest> requests;
    std::vector<HttpResponse> responses;

    static HttpResponse answer (int status, const std::string& body)
    {
        HttpResponse r;
        r.status = status;
        r.body.append (body.data(), body.size());
        return r;
    }

    // The returned function holds a pointer to this object, so the object must stay in place and
    // outlive the provider that was given the function.
    HttpTransport function()
    {
        return [this] (const HttpRequest& request, const std::shared_ptr<CancelToken>&)
        {
            requests.push_back (request);
            // The request was stored just above, so its count is at least 1 and the index cannot
            // wrap below zero. With two responses, requests 1, 2 and 3 get indexes 0, 1 and 1. The
            // token is ignored, so any cancelling seen in these tests is done by the code under
            // test.
            return responses.empty() ? HttpResponse() : responses[std::min (requests.size(), responses.size()) - 1];
        };
    }
};

class ProvidersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv ("ZQJ_TTS_API_KEY", "tts-key", 1);
        ::setenv ("ZQJ_STT_API_KEY", "stt-key", 1);
        // A file left from an earlier run could supply a voice, model or partials setting and
        // change the expected requests.
        Credentials::configFile().deleteFile();
    }

    void TearDown() override
    {
        ::unsetenv ("ZQJ_TTS_API_KEY");
        ::unsetenv ("ZQJ_STT_API_KEY");
        Credentials::configFile().deleteFile();
    }

    static ElevenLabsTts::Config ttsConfig()
    {
        ElevenLabsTts::Config config;
        config.baseUrl = "http://service.test";
        // Three tries, with waits kept tiny so that the retry cases run fast.
        config.retry = { 3, 1, 1, 20000 };
        return config;
    }

    static ElevenLabsStt::Config sttConfig()
    {
        ElevenLabsStt::Config config;
        config.baseUrl = "http://service.test";
        config.retry = { 3, 1, 1, 20000 };
        return config;
    }

    static juce::StringArray headerKeys (const HttpRequest& r) { return r.headers.getAllKeys(); }
};

//==============================================================================
TEST_F (ProvidersTest, SynthesisRequestIsExact)
{
    CapturingTransport transport;
    transport.responses = { CapturingTransport::answer (200, pcm16 ({ 1, -1 })) };
    ElevenLabsTts tts (transport.function(), ttsConfig());

    EXPECT_EQ (tts.name(), "ElevenLabs");
    EXPECT_EQ (tts.voiceTag(), "NoiYxL9g25M4orC8Q0ls/eleven_turbo_v2_5");
    EXPECT_TRUE (tts.isConfigured());

    RecordingSink sink;
    EXPECT_EQ (tts.synthesise ({ "Hello \"there\"", {} }, nullptr, sink), Failure::none);

    ASSERT_EQ (transport.requests.size(), 1u);
    const auto& r = transport.requests[0];
    EXPECT_EQ (r.url, "http://service.test/v1/text-to-speech/NoiYxL9g25M4orC8Q0ls/stream?output_format=pcm_24000");
    EXPECT_EQ (r.method, "POST");
    EXPECT_EQ (headerKeys (r), juce::StringArray ({ "xi-api-key", "Content-Type", "Accept" }));
    EXPECT_EQ (r.headers.getAllValues(), juce::StringArray ({ "tts-key", "application/json", "audio/pcm" }));
    EXPECT_EQ (r.bodyText, "{\r\n  \"text\": \"Hello \\\"there\\\"\",\r\n  \"model_id\": \"eleven_turbo_v2_5\"\r\n}");
    // JSON travels in bodyText, so the byte body, which recognition uses for its upload, must stay
    // empty.
    EXPECT_TRUE (r.body.isEmpty());
    // ttsConfig() sets no time-out, so this is the provider's own default.
    EXPECT_EQ (r.timeoutMs, 4000);

    // The default voice's samples pass unchanged.
    EXPECT_EQ (sink.samples, (std::vector<float> { 1.0f / 32768.0f, -1.0f / 32768.0f }));
}

TEST_F (ProvidersTest, TheModulatedVoiceGetsItsSettingsAndA38HzTremolo)
{
    const int n = 1000;
    // A constant 16384 decodes to 0.5, so each output sample divided by 0.5 is the gain applied to
    // it.
    std::vector<int> values (n, 16384);
    CapturingTransport transport;
    transport.responses = { CapturingTransport::answer (200, pcm16 (values)) };

    ElevenLabsTts tts (transport.function(), ttsConfig());
    RecordingSink sink;
    EXPECT_EQ (tts.synthesise ({ "Hi", "pFZP5JQG7iQjIQuC4Bku" }, nullptr, sink), Failure::none);

    ASSERT_EQ (transport.requests.size(), 1u);
    EXPECT_TRUE (transport.requests[0].url.contains ("/v1/text-to-speech/pFZP5JQG7iQjIQuC4Bku/stream"));
    EXPECT_EQ (transport.requests[0].bodyText,
               "{\r\n  \"text\": \"Hi\",\r\n  \"model_id\": \"eleven_turbo_v2_5\",\r\n  \"voice_settings\": {\r\n"
               "    \"stability\": 0.55,\r\n    \"similarity_boost\": 0.75,\r\n    \"style\": 0.1,\r\n    \"speed\": 0.96\r\n  }\r\n}");

    // 6 % amplitude modulation at 38 Hz: full level at the start, 0.88 at half a period.
    struct Point { int index; double gain; };
    // One period is 24000 / 38, about 631.6 samples. Index 158 is thus near a quarter period (gain
    // about 0.94), 316 near half (0.88), and 999, the last sample, lies in the second period,
    // which shows the wave carrying on.
    const Point table[] = { { 0, 1.0 }, { 1, 0.94 + 0.06 * std::cos (2 * juce::MathConstants<double>::pi * 38 / 24000) },
                            { 158, 0.94 + 0.06 * std::cos (2 * juce::MathConstants<double>::pi * 38 * 158 / 24000) },
                            { 316, 0.94 + 0.06 * std::cos (2 * juce::MathConstants<double>::pi * 38 * 316 / 24000) },
                            { 999, 0.94 + 0.06 * std::cos (2 * juce::MathConstants<double>::pi * 38 * 999 / 24000) } };

    ASSERT_EQ (sink.samples.size(), (size_t) n);

    for (const auto& p : table)
        EXPECT_NEAR (sink.samples[(size_t) p.index], 0.5 * p.gain, 1.0e-5) << p.index;

    EXPECT_NEAR (sink.samples[316], 0.5 * 0.88, 1.0e-4);
}

TEST_F (ProvidersTest, SynthesisReachesTheSinkInBlocks)
{
    std::vector<int> values (5000);

    // Steps of 37 run through the whole 16-bit range nearly three times, so both extremes of sign
    // and size pass through the decoder. For i = 499: 18463 - 32768 = -14305.
    for (int i = 0; i < 5000; ++i)
        values[(size_t) i] = (i * 37) % 65536 - 32768;

    CapturingTransport transport;
    transport.responses = { CapturingTransport::answer (200, pcm16 (values) + "\x7f") };   // an odd last byte is ignored
    ElevenLabsTts tts (transport.function(), ttsConfig());

    RecordingSink sink;
    EXPECT_EQ (tts.synthesise ({ "Hello", {} }, nullptr, sink), Failure::none);
    EXPECT_EQ (sink.calls, (std::vector<std::string> { "begin 24000", "write 2048", "write 2048", "write 904", "end" }));
    ASSERT_EQ (sink.samples.size(), 5000u);

    // A stride of 499 takes samples from all three blocks, so a block that was shifted or repeated
    // would show.
    for (size_t i = 0; i < 5000; i += 499)
        EXPECT_EQ (sink.samples[i], (float) values[i] / 32768.0f) << i;
}

TEST_F (ProvidersTest, SynthesisPathsAlwaysBeginAndEnd)
{
    struct Case
    {
        const char* what;
        juce::String text, voice;
        std::vector<HttpResponse> responses;
        bool withKey;
        Failure failure;
        size_t requests;
    };

    const auto ok = CapturingTransport::answer (200, pcm16 ({ 5, 6 }));

    // A count of 0 means the call was settled before anything was sent. Blank text is a success
    // with nothing to say. The two odd voice ids would change the path or start a query in the
    // URL, so they are refused. The single 503 repeats as the last response, so all three tries
    // fail; 401 and 402 are not retried.
    const Case cases[] = {
        { "blank text", " \t\n", {}, { ok }, true, Failure::none, 0 },
        { "no key", "Hello", {}, { ok }, false, Failure::notConfigured, 0 },
        { "path in the voice id", "Hello", "../admin", { ok }, true, Failure::badResponse, 0 },
        { "query in the voice id", "Hello", "abc?x=1", { ok }, true, Failure::badResponse, 0 },
        { "one byte of audio", "Hello", {}, { CapturingTransport::answer (200, "x") }, true, Failure::badResponse, 1 },
        { "rejected key", "Hello", {}, { CapturingTransport::answer (401, "") }, true, Failure::keyRejected, 1 },
        { "no credits", "Hello", {}, { CapturingTransport::answer (402, "") }, true, Failure::needsCredits, 1 },
        { "server down", "Hello", {}, { CapturingTransport::answer (503, "") }, true, Failure::networkUnavailable, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // The key is removed before the provider is built and put back at the end of the round.
        // The checks in between are EXPECTs, which carry on after a failure, so the restore is
        // still reached.
        if (! c.withKey)
            ::unsetenv ("ZQJ_TTS_API_KEY");

        CapturingTransport transport;
        transport.responses = c.responses;
        ElevenLabsTts tts (transport.function(), ttsConfig());
        EXPECT_EQ (tts.isConfigured(), c.withKey);

        RecordingSink sink;
        EXPECT_EQ (tts.synthesise ({ c.text, c.voice }, nullptr, sink), c.failure);
        EXPECT_EQ (sink.calls, (std::vector<std::string> { "begin 24000", "end" }));
        EXPECT_EQ (transport.requests.size(), c.requests);

        ::setenv ("ZQJ_TTS_API_KEY", "tts-key", 1);
    }
}

TEST_F (ProvidersTest, CancelStopsSynthesisBetweenBlocks)
{
    CapturingTransport transport;
    transport.responses = { CapturingTransport::answer (200, pcm16 (std::vector<int> (5000, 1))) };
    ElevenLabsTts tts (transport.function(), ttsConfig());

    auto token = std::make_shared<CancelToken>();
    RecordingSink sink;
    // The token is raised during the first block, so the remaining 2952 samples must not be
    // written, though end still has to come.
    sink.onWrite = [&] { token->cancelled = true; };
    EXPECT_EQ (tts.synthesise ({ "Hello", {} }, token, sink), Failure::cancelled);
    EXPECT_EQ (sink.calls, (std::vector<std::string> { "begin 24000", "write 2048", "end" }));

    // The token stays cancelled, so this call may not send anything: the transport's count remains
    // 1 from the first call.
    RecordingSink second;
    EXPECT_EQ (tts.synthesise ({ "Hello", {} }, token, second), Failure::cancelled);
    EXPECT_EQ (second.calls, (std::vector<std::string> { "begin 24000", "end" }));
    EXPECT_EQ (transport.requests.size(), 1u);
}

TEST_F (ProvidersTest, SettingsComeFromTheCredentialsFile)
{
    ::unsetenv ("ZQJ_TTS_API_KEY");
    ::unsetenv ("ZQJ_STT_API_KEY");
    // The empty stt_api_key has to count as no key, and stt_partials has to be understood in
    // capitals.
    studio::test::writeBytes (Credentials::configFile(),
                              R"({"tts_api_key": "file-key", "tts_voice_id": "Voice2", "tts_model_id": "model2",
                                  "stt_api_key": "", "stt_model_id": "scribe_x", "stt_partials": "TRUE"})");

    CapturingTransport transport;
    transport.responses = { CapturingTransport::answer (200, pcm16 ({ 1 })) };
    ElevenLabsTts tts (transport.function(), ttsConfig());
    EXPECT_EQ (tts.voiceTag(), "Voice2/model2");

    RecordingSink sink;
    EXPECT_EQ (tts.synthesise ({ "Hello", {} }, nullptr, sink), Failure::none);
    ASSERT_EQ (transport.requests.size(), 1u);
    EXPECT_EQ (transport.requests[0].headers["xi-api-key"], "file-key");
    EXPECT_TRUE (transport.requests[0].url.contains ("/text-to-speech/Voice2/stream"));

    ElevenLabsStt stt (transport.function(), sttConfig());
    EXPECT_FALSE (stt.isConfigured());
    EXPECT_TRUE (stt.supportsPartials());

    // The file's stt_partials wins over the config: "no" turns off what the config turned on. Once
    // the file is gone the config decides, and its default is off.
    auto config = sttConfig();
    config.partials = true;
    studio::test::writeBytes (Credentials::configFile(), R"({"stt_partials": "no"})");
    EXPECT_FALSE (ElevenLabsStt (transport.function(), config).supportsPartials());
    Credentials::configFile().deleteFile();
    EXPECT_TRUE (ElevenLabsStt (transport.function(), config).supportsPartials());
    EXPECT_FALSE (ElevenLabsStt (transport.function(), sttConfig()).supportsPartials());
}

//==============================================================================
std::string expectedMultipart (const std::string& model, const std::string& language, const std::string& wav)
{
    const std::string b = "----qu1llmereSpeechBoundary7f3a";
    std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"model_id\"\r\n\r\n" + model + "\r\n";

    // With no language the field is left out altogether, not sent empty.
    if (! language.empty())
        body += "--" + b + "\r\nContent-Disposition: form-data; name=\"language_code\"\r\n\r\n" + language + "\r\n";

    return body + "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"utterance.wav\"\r\n"
                  "Content-Type: audio/wav\r\n\r\n" + wav + "\r\n--" + b + "--\r\n";
}

TEST_F (ProvidersTest, RecognitionRequestIsExact)
{
    CapturingTransport transport;
    transport.responses = { CapturingTransport::answer (200, R"({"text": "  hello there \n", "language_probability": 0.75})") };
    ElevenLabsStt stt (transport.function(), sttConfig());
    EXPECT_EQ (stt.name(), "ElevenLabs");
    EXPECT_TRUE (stt.isConfigured());
    EXPECT_FALSE (stt.supportsPartials());

    const float samples[] = { 0.0f, 0.5f, -1.0f };

    for (const char* language : { "", "en" })
    {
        SCOPED_TRACE (language);
        // Clearing the record lets the count below be 1 in both rounds.
        transport.requests.clear();
        // The true is the partial flag, which must come back in the result. The prompt appears
        // nowhere in the expected body.
        SttRequest request { samples, 3, 16000.0, true, language, "a prompt that is not sent" };
        SttResult result;
        result.text = "stale";

        EXPECT_EQ (stt.transcribe (request, nullptr, result), Failure::none);
        EXPECT_EQ (result.text, "hello there");
        EXPECT_FLOAT_EQ (result.confidence, 0.75f);
        EXPECT_TRUE (result.partial);

        ASSERT_EQ (transport.requests.size(), 1u);
        const auto& r = transport.requests[0];
        EXPECT_EQ (r.url, "http://service.test/v1/speech-to-text");
        EXPECT_EQ (r.method, "POST");
        EXPECT_EQ (headerKeys (r), juce::StringArray ({ "xi-api-key", "Content-Type" }));
        EXPECT_EQ (r.headers.getAllValues(), juce::StringArray ({ "stt-key", "multipart/form-data; boundary=----qu1llmereSpeechBoundary7f3a" }));
        EXPECT_EQ (r.timeoutMs, 4000);
        EXPECT_EQ (bytesOf (r.body), expectedMultipart ("scribe_v1", language, bytesOf (encodeWav (samples, 3, 16000.0))));
    }
}

TEST_F (ProvidersTest, RecognitionAnswersAndFailures)
{
    const float samples[] = { 0.1f, 0.2f };

    struct Case { const char* what; const float* samples; int count; bool withKey; std::vector<HttpResponse> responses;
                  Failure failure; const char* text; float confidence; size_t requests; };

    // A numeric text is accepted as its digits, but a missing text, a top-level array or a
    // non-JSON body is a bad response. The 200000 open brackets would take a recursive parser that
    // many levels deep, and must end as an ordinary failure. No samples, by null pointer or zero
    // count, is a success without a request, but the key is checked first: with neither key nor
    // samples the answer is notConfigured.
    const Case cases[] = {
        { "no probability", samples, 2, true, { CapturingTransport::answer (200, R"({"text": "hi"})") }, Failure::none, "hi", 0.0f, 1 },
        { "number as text", samples, 2, true, { CapturingTransport::answer (200, R"({"text": 42})") }, Failure::none, "42", 0.0f, 1 },
        { "no text", samples, 2, true, { CapturingTransport::answer (200, R"({"words": []})") }, Failure::badResponse, "", 0.0f, 1 },
        { "array", samples, 2, true, { CapturingTransport::answer (200, R"(["text"])") }, Failure::badResponse, "", 0.0f, 1 },
        { "not json", samples, 2, true, { CapturingTransport::answer (200, "<html>") }, Failure::badResponse, "", 0.0f, 1 },
        { "200 KB of brackets", samples, 2, true, { CapturingTransport::answer (200, std::string (200000, '[')) },
          Failure::badResponse, "", 0.0f, 1 },
        { "rejected", samples, 2, true, { CapturingTransport::answer (403, "") }, Failure::keyRejected, "", 0.0f, 1 },
        { "limited then fine", samples, 2, true, { CapturingTransport::answer (429, ""), CapturingTransport::answer (200, R"({"text": "ok"})") },
          Failure::none, "ok", 0.0f, 2 },
        { "no samples", nullptr, 2, true, {}, Failure::none, "", 0.0f, 0 },
        { "no count", samples, 0, true, {}, Failure::none, "", 0.0f, 0 },
        { "no key", samples, 2, false, {}, Failure::notConfigured, "", 0.0f, 0 },
        { "no key, no samples", nullptr, 0, false, {}, Failure::notConfigured, "", 0.0f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        if (! c.withKey)
            ::unsetenv ("ZQJ_STT_API_KEY");

        CapturingTransport transport;
        transport.responses = c.responses;
        ElevenLabsStt stt (transport.function(), sttConfig());
        // Filled with leftovers on purpose: text, partial flag and confidence must be reset on the
        // failing and the empty paths too.
        SttResult result { "stale", true, 0.5f };
        EXPECT_EQ (stt.transcribe ({ c.samples, c.count, 16000.0, false, {}, {} }, nullptr, result), c.failure);
        EXPECT_EQ (result.text, juce::String (c.text));
        EXPECT_EQ (result.confidence, c.confidence);
        EXPECT_FALSE (result.partial);
        EXPECT_EQ (transport.requests.size(), c.requests);

        ::setenv ("ZQJ_STT_API_KEY", "stt-key", 1);
    }

    auto token = std::make_shared<CancelToken>();
    // Cancelled before the call starts, so no request may go out.
    token->cancelled = true;
    CapturingTransport transport;
    ElevenLabsStt stt (transport.function(), sttConfig());
    SttResult result;
    EXPECT_EQ (stt.transcribe ({ samples, 2, 16000.0, false, {}, {} }, token, result), Failure::cancelled);
    EXPECT_TRUE (transport.requests.empty());
}

//==============================================================================
int sampleAt (const juce::MemoryBlock& wav, int index)
{
    const auto* b = static_cast<const unsigned char*> (wav.getData()) + 44 + 2 * index;
    // Going through uint16 to int16 restores the sign: bytes 00 C0 give 49152, which becomes
    // -16384.
    return (juce::int16) (juce::uint16) (b[0] | (b[1] << 8));
}

juce::uint32 u32At (const juce::MemoryBlock& wav, int offset)
{
    const auto* b = static_cast<const unsigned char*> (wav.getData()) + offset;
    // Each byte is widened before its shift, since a byte of 128 or more shifted by 24 would not
    // fit a signed int.
    return (juce::uint32) b[0] | ((juce::uint32) b[1] << 8) | ((juce::uint32) b[2] << 16) | ((juce::uint32) b[3] << 24);
}

TEST (SpeechPcm, WavHeaderAndSamples)
{
    const auto empty = encodeWav (nullptr, 0, 16000.0);
    ASSERT_EQ (empty.getSize(), 44u);
    const char header[] = "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0";
    // The length is given explicitly because the header contains zero bytes, at the first of which
    // a plain C string would stop.
    EXPECT_EQ (bytesOf (empty), std::string (header, 44));

    // A negative count is treated as zero and yields just the header.
    EXPECT_EQ (encodeWav (nullptr, -5, 16000.0).getSize(), 44u);

    const float samples[] = { 0.5f, -2.0f, 1.0f, -1.0f, 0.0f, 2.0f, std::nanf (""), -0.5f, 0.25f };
    // Input is clipped to -1..1, scaled by 32767 and rounded: 0.5 gives 16383.5 and so 16384, 0.25
    // gives 8191.75 and so 8192. The scale is symmetric, so -1 becomes -32767 and not -32768. NaN
    // becomes silence.
    const int expected[] = { 16384, -32767, 32767, -32767, 0, 32767, 0, -16384, 8192 };
    const auto wav = encodeWav (samples, 9, 44100.9);

    ASSERT_EQ (wav.getSize(), 62u);
    // The sizes follow from 9 samples of 2 bytes: 18 bytes of data, 62 in all, and 54 after the
    // first 8. The rate 44100.9 is cut to 44100, which makes 88200 bytes a second.
    EXPECT_EQ (u32At (wav, 4), 54u);
    EXPECT_EQ (u32At (wav, 24), 44100u);
    EXPECT_EQ (u32At (wav, 28), 88200u);
    EXPECT_EQ (u32At (wav, 40), 18u);

    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (sampleAt (wav, i), expected[i]) << i;

    // Cutting 0.25 would give a rate of 0, so the encoder holds it at 1 or more.
    EXPECT_EQ (u32At (encodeWav (samples, 1, 0.25), 24), 1u);
}

TEST (SpeechPcm, DecodeIgnoresAnOddLastByte)
{
    const auto bytes = pcm16 ({ -32768, 32767, 256 }) + "\x55";
    // The old 9.0 must be gone afterwards: decoding replaces the vector's contents and does not
    // append.
    std::vector<float> out { 9.0f };

    EXPECT_EQ (decodePcm16 (bytes.data(), bytes.size(), out), 3);
    // Decoding divides by 32768, not by the encoder's 32767, so -32768 lands exactly on -1.0 and
    // the largest sample stays just under 1.
    EXPECT_EQ (out, (std::vector<float> { -1.0f, 32767.0f / 32768.0f, 256.0f / 32768.0f }));

    // A single byte is no whole sample, so the result is 0 and the three samples from the call
    // above are cleared.
    EXPECT_EQ (decodePcm16 (bytes.data(), 1, out), 0);
    EXPECT_TRUE (out.empty());
}
}
}
