// The network transport and both providers against a real HTTP server on
// the loopback address.

#include "speech/ElevenLabs.h"
#include "speech/Pcm16.h"
#include "tests/speech/LoopbackServer.h"
#include "tests/speech/SpeechTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace quillmere::speech
{
namespace
{
using Reply = test::LoopbackServer::Reply;
using test::bytesOf;
using test::pcm16;

double now() { return juce::Time::getMillisecondCounterHiRes(); }

// The text goes in bodyText, not in the byte body. Delays scripted below are chosen against this 4
// s time-out; tests that need another limit change the returned copy.
HttpRequest post (const juce::String& url, const juce::String& text = "ping")
{
    HttpRequest r;
    r.url = url;
    r.method = "POST";
    r.headers.set ("Content-Type", "text/plain");
    r.bodyText = text;
    r.timeoutMs = 4000;
    return r;
}

TEST (LoopbackTransport, StatusCodesAndBodiesComeThrough)
{
    test::LoopbackServer server;
    const auto transport = makeNetworkTransport();

    struct Case { Reply reply; int status; std::string body; };

    // To the transport an error status is an ordinary answer, so status and body come back as
    // sent. Were the 302 followed, the client would go to port 1 and the status here would no
    // longer be 302.
    const Case cases[] = {
        { { 200, {}, "hello" }, 200, "hello" },
        { { 200, {}, "" }, 200, "" },
        { { 401, {}, R"({"detail": "invalid key"})" }, 401, R"({"detail": "invalid key"})" },
        { { 429, { { "Retry-After", "30" } }, "slow down" }, 429, "slow down" },
        { { 503, {}, "" }, 503, "" },
        { { 304, {}, "" }, 304, "" },
        { { 302, { { "Location", "http://127.0.0.1:1/elsewhere" } }, "" }, 302, "" },   // not followed
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reply.status);
        server.script ({ c.reply });
        const auto response = transport (post (server.baseUrl() + "/v1/echo"), nullptr);
        EXPECT_EQ (response.status, c.status);
        EXPECT_EQ (bytesOf (response.body), c.body);
        EXPECT_FALSE (response.bodyTooLarge);
    }

    const auto requests = server.requests();
    // Equal counts show that the transport itself does not retry, not even after the 429 or 503: a
    // second try would be recorded as one more request.
    ASSERT_EQ (requests.size(), std::size (cases));
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].target, "/v1/echo");
    EXPECT_EQ (requests[0].body, "ping");
    EXPECT_EQ (requests[0].header ("Content-Type"), "text/plain");
}

TEST (LoopbackTransport, RetryAfterDoesNotStretchOurOwnWaits)
{
    test::LoopbackServer server;
    // Each refusal asks for 60 s, but the waits must come from RetryPolicy: together at least 750
    // ms, and under a bound of 5 s that is far below the 120 s asked for.
    server.script ({ { 429, { { "Retry-After", "60" } }, "" }, { 429, { { "Retry-After", "60" } }, "" }, { 200, {}, "done" } });

    Failure failure = Failure::none;
    const auto start = now();
    const auto response = sendWithRetries (makeNetworkTransport(), post (server.baseUrl() + "/x"), RetryPolicy(), nullptr, failure);

    EXPECT_EQ (failure, Failure::none);
    EXPECT_EQ (bytesOf (response.body), "done");
    EXPECT_EQ (server.requests().size(), 3u);
    EXPECT_GE (now() - start, 750.0);
    EXPECT_LT (now() - start, 5000.0);
}

TEST (LoopbackTransport, ASlowAnswerArrivesAndASilentServerIsNoResponse)
{
    test::LoopbackServer server;
    const auto transport = makeNetworkTransport();

    server.script ({ { 200, {}, "late", 1200 } });
    const auto slow = transport (post (server.baseUrl() + "/slow"), nullptr);
    EXPECT_EQ (slow.status, 200);
    EXPECT_EQ (bytesOf (slow.body), "late");

    // Nothing at all for longer than the time-out.
    server.script ({ { 200, {}, "too late", 8000 } });
    auto request = post (server.baseUrl() + "/silent");
    request.timeoutMs = 1000;
    const auto start = now();
    const auto response = transport (request, nullptr);
    EXPECT_EQ (response.status, 0);
    EXPECT_TRUE (response.body.isEmpty());
    // The bound lies between the 1 s time-out and the server's 8 s delay, so passing it means the
    // time-out ended the call.
    EXPECT_LT (now() - start, 4000.0);
}

TEST (LoopbackTransport, DroppedConnectionsAreNoResponse)
{
    test::LoopbackServer server;
    const auto transport = makeNetworkTransport();

    Reply silent;
    silent.closeAtOnce = true;

    // Only 10 of 1000 bytes are sent. The 200 ms pause before the close gives the client time to
    // read the status line, so the drop falls inside the body.
    Reply shortBody { 200, {}, std::string (1000, 'b') };
    shortBody.sendBytes = 10;
    shortBody.chunkDelayMs = 200;

    Reply brokenChunks { 200, {}, std::string (5000, 'c') };
    brokenChunks.chunked = true;
    brokenChunks.sendBytes = 3000;
    brokenChunks.chunkDelayMs = 100;

    for (const auto& reply : { silent, shortBody, brokenChunks })
    {
        server.script ({ reply });
        const auto response = transport (post (server.baseUrl() + "/drop"), nullptr);
        // Two of these replies did send a 200 status line, yet the result is status 0 with no
        // body: a partial answer is discarded whole, so cut-off audio or JSON cannot pass for a
        // complete one.
        EXPECT_EQ (response.status, 0);
        EXPECT_TRUE (response.body.isEmpty());
    }

    // Nobody listening at all.
    const auto refused = transport (post ("http://127.0.0.1:1/none"), nullptr);
    EXPECT_EQ (refused.status, 0);

    Failure failure = Failure::none;
    // The first number is the count of tries, so 2 allows one retry, just enough to get past the
    // dropped connection to the second reply.
    RetryPolicy quick { 2, 10, 10, 20000 };
    server.script ({ silent, { 200, {}, "second time" } });
    const auto retried = sendWithRetries (transport, post (server.baseUrl() + "/drop"), quick, nullptr, failure);
    EXPECT_EQ (failure, Failure::none);
    EXPECT_EQ (bytesOf (retried.body), "second time");
}

TEST (LoopbackTransport, BodiesOverTheCapAreNotRead)
{
    test::LoopbackServer server;
    const auto transport = makeNetworkTransport();
    auto request = post (server.baseUrl() + "/big");
    request.maxResponseBytes = 100000;

    Reply declared { 200, {}, std::string (300000, 'd') };
    // A chunked body does not state its total size in advance, so the excess shows only by
    // counting what arrives: six pieces make 98304 bytes, and the seventh crosses the cap with
    // 114688.
    Reply chunked { 200, {}, std::string (300000, 'd') };
    chunked.chunked = true;
    chunked.chunkBytes = 16384;

    for (const auto& reply : { declared, chunked })
    {
        server.script ({ reply });
        const auto response = transport (request, nullptr);
        EXPECT_TRUE (response.bodyTooLarge);
        EXPECT_TRUE (response.body.isEmpty());
    }

    // Exactly as many bytes as the cap allows: the limit is inclusive.
    server.script ({ { 200, {}, std::string (100000, 'e') } });
    const auto fits = transport (request, nullptr);
    EXPECT_FALSE (fits.bodyTooLarge);
    EXPECT_EQ (fits.body.getSize(), 100000u);
}

TEST (LoopbackTransport, CancelBetweenReadsOfATricklingStream)
{
    test::LoopbackServer server;
    // 200 pieces sent 20 ms apart take about 4 s. The cancel comes at 300 ms and the call must be
    // back before 1500 ms, so it cannot have read to the end.
    Reply trickle { 200, {}, std::string (200 * 1000, 'f') };
    trickle.chunked = true;
    trickle.chunkBytes = 1000;
    trickle.chunkDelayMs = 20;
    server.script ({ trickle });

    auto token = std::make_shared<CancelToken>();
    std::thread canceller ([&] { juce::Thread::sleep (300); token->cancelled = true; });

    const auto start = now();
    const auto response = makeNetworkTransport() (post (server.baseUrl() + "/trickle"), token);
    canceller.join();

    EXPECT_EQ (response.status, 0);
    EXPECT_TRUE (response.body.isEmpty());
    EXPECT_LT (now() - start, 1500.0);
}

TEST (LoopbackTransport, ACancelReturnsAtOnceWhateverTheServerIsSlowAt)
{
    // A body that stalls after its first piece, and an answer whose status
    // line is slow to come; either way the stream's own read would sit out
    // the 4 s time-out.
    Reply stalledBody { 200, {}, std::string (5000, 'g') };
    stalledBody.chunked = true;
    stalledBody.chunkBytes = 1000;
    stalledBody.chunkDelayMs = 3000;

    Reply slowStatus { 200, {}, "late", 3000 };

    for (const auto& reply : { stalledBody, slowStatus })
    {
        // The server answers one connection at a time, so one still sitting in a stalled reply
        // could hold up the next case; each case gets its own.
        test::LoopbackServer server;
        server.script ({ reply });

        auto token = std::make_shared<CancelToken>();
        std::atomic<double> cancelledAt { 0.0 };
        std::thread canceller ([&]
        {
            juce::Thread::sleep (300);
            // The time is stored before the flag is raised. The other way round it could be later
            // than returnedAt, and the difference would come out too small or negative and pass
            // wrongly.
            cancelledAt = now();
            token->cancelled = true;
        });

        const auto response = makeNetworkTransport() (post (server.baseUrl() + "/stall"), token);
        const auto returnedAt = now();
        canceller.join();

        EXPECT_EQ (response.status, 0);
        EXPECT_TRUE (response.body.isEmpty());
        // The server's next bytes are due about 2.7 s after the cancel (3000 - 300 ms), so a
        // return within 250 ms shows that the cancel breaks into a read already waiting.
        EXPECT_LT (returnedAt - cancelledAt.load(), 250.0) << "cancelled " << (returnedAt - cancelledAt.load()) << " ms ago";
    }

    // The same requests without a cancel still arrive whole.
    test::LoopbackServer server;
    // Three pieces of the default 1000 bytes, with pauses that must not be taken for the end of
    // the body while an uncancelled token is being watched.
    Reply slowPieces { 200, {}, std::string (3000, 'h') };
    slowPieces.chunked = true;
    slowPieces.chunkDelayMs = 300;
    server.script ({ slowPieces });
    const auto whole = makeNetworkTransport() (post (server.baseUrl() + "/slow"), std::make_shared<CancelToken>());
    EXPECT_EQ (whole.status, 200);
    EXPECT_EQ (whole.body.getSize(), 3000u);
}

//==============================================================================
class LoopbackProviders : public ::testing::Test
{
protected:
    // The two values differ so that the header checks show each provider sending its own key.
    void SetUp() override
    {
        ::setenv ("ZQJ_TTS_API_KEY", "tts-loop-key", 1);
        ::setenv ("ZQJ_STT_API_KEY", "stt-loop-key", 1);
    }

    // The environment belongs to the whole process, so without this the keys would still be set in
    // later tests.
    void TearDown() override
    {
        ::unsetenv ("ZQJ_TTS_API_KEY");
        ::unsetenv ("ZQJ_STT_API_KEY");
    }

    test::LoopbackServer server;
};

TEST_F (LoopbackProviders, SynthesisStreamsChunkedPcmIntoTheSink)
{
    std::vector<int> values (5000);

    // The values stay within -30000 to 29999 and so fit 16 bits. For i = 4321, checked below:
    // 436421 % 60000 = 16421, less 30000 is -13579.
    for (int i = 0; i < 5000; ++i)
        values[(size_t) i] = (i * 101) % 60000 - 30000;

    Reply stream { 200, { { "Content-Type", "audio/pcm" } }, pcm16 (values) };
    stream.chunked = true;
    // 777 bytes are 388 samples and one byte over, so the two halves of the next sample arrive in
    // different pieces and must be joined before decoding.
    stream.chunkBytes = 777;   // pieces that split samples
    stream.chunkDelayMs = 2;
    // With the 503 first, the audio comes only on the retry. The sink must still see a single
    // begin and end, and requests[1] below is the repeated request, headers and body complete.
    server.script ({ { 503, {}, "" }, stream });

    ElevenLabsTts::Config config;
    config.baseUrl = server.baseUrl();
    ElevenLabsTts tts (makeNetworkTransport(), config);

    test::RecordingSink sink;
    EXPECT_EQ (tts.synthesise ({ "Hello", {} }, nullptr, sink), Failure::none);
    EXPECT_EQ (sink.calls, (std::vector<std::string> { "begin 24000", "write 2048", "write 2048", "write 904", "end" }));
    ASSERT_EQ (sink.samples.size(), 5000u);
    EXPECT_EQ (sink.samples[4321], (float) values[4321] / 32768.0f);

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 2u);
    const auto& r = requests[1];
    EXPECT_EQ (r.method, "POST");
    EXPECT_EQ (r.target, "/v1/text-to-speech/NoiYxL9g25M4orC8Q0ls/stream?output_format=pcm_24000");
    EXPECT_EQ (r.header ("xi-api-key"), "tts-loop-key");
    EXPECT_EQ (r.header ("Content-Type"), "application/json");
    EXPECT_EQ (r.header ("Accept"), "audio/pcm");
    EXPECT_EQ (r.body, "{\r\n  \"text\": \"Hello\",\r\n  \"model_id\": \"eleven_turbo_v2_5\"\r\n}");

    // Our three headers go out in order.
    std::vector<std::string> ours;

    // An HTTP/1.1 client also sends headers such as Host, so the rest are skipped. Names must
    // match in case here, unlike in header().
    for (const auto& [key, value] : r.headers)
        if (key == "xi-api-key" || key == "Content-Type" || key == "Accept")
            ours.push_back (key);

    EXPECT_EQ (ours, (std::vector<std::string> { "xi-api-key", "Content-Type", "Accept" }));
}

TEST_F (LoopbackProviders, SynthesisFailuresFromTheServer)
{
    ElevenLabsTts::Config config;
    config.baseUrl = server.baseUrl();
    config.retry = { 3, 10, 10, 20000 };
    ElevenLabsTts tts (makeNetworkTransport(), config);

    struct Case { std::vector<Reply> replies; Failure failure; };

    // script() adds to the queue, so each list must hold as many replies as the provider makes
    // requests, or a leftover would answer the next case. A 429 is retried up to the limit of 3
    // and so is listed three times; 401 and 402 are final at once. The one-byte 200 holds no whole
    // sample.
    const Case cases[] = {
        { { { 401, {}, R"({"detail": "bad key"})" } }, Failure::keyRejected },
        { { { 402, {}, "" } }, Failure::needsCredits },
        { { { 429, {}, "" }, { 429, {}, "" }, { 429, {}, "" } }, Failure::rateLimited },
        { { { 200, {}, "x" } }, Failure::badResponse },
    };

    for (const auto& c : cases)
    {
        server.script (c.replies);
        test::RecordingSink sink;
        EXPECT_EQ (tts.synthesise ({ "Hello", {} }, nullptr, sink), c.failure);
        EXPECT_EQ (sink.calls, (std::vector<std::string> { "begin 24000", "end" }));
    }
}

TEST_F (LoopbackProviders, RecognitionUploadsTheRecording)
{
    server.script ({ { 200, { { "Content-Type", "application/json" } }, R"({"language_code": "en", "language_probability": 0.98, "text": " Load the compressor. "})" } });

    ElevenLabsStt::Config config;
    config.baseUrl = server.baseUrl();
    ElevenLabsStt stt (makeNetworkTransport(), config);

    std::vector<float> samples (16000);

    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * std::sin ((float) i * 0.05f);

    SttResult result;
    EXPECT_EQ (stt.transcribe ({ samples.data(), (int) samples.size(), 16000.0, false, "en", {} }, nullptr, result), Failure::none);
    EXPECT_EQ (result.text, "Load the compressor.");
    EXPECT_FLOAT_EQ (result.confidence, 0.98f);

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ (r.target, "/v1/speech-to-text");
    EXPECT_EQ (r.header ("xi-api-key"), "stt-loop-key");
    EXPECT_EQ (r.header ("Content-Type"), "multipart/form-data; boundary=----qu1llmereSpeechBoundary7f3a");

    const std::string b = "----qu1llmereSpeechBoundary7f3a";
    // The expected upload uses the same encodeWav, so this test checks how the WAV is framed and
    // sent, not how it is encoded. 32044 is the 44-byte header plus 16000 samples of 2 bytes.
    const auto wav = bytesOf (encodeWav (samples.data(), (int) samples.size(), 16000.0));
    EXPECT_EQ (wav.size(), 32044u);
    EXPECT_EQ (r.body, "--" + b + "\r\nContent-Disposition: form-data; name=\"model_id\"\r\n\r\nscribe_v1\r\n"
                       "--" + b + "\r\nContent-Disposition: form-data; name=\"language_code\"\r\n\r\nen\r\n"
                       "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"utterance.wav\"\r\n"
                       "Content-Type: audio/wav\r\n\r\n" + wav + "\r\n--" + b + "--\r\n");
}
}
}
