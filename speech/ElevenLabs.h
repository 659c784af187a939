#pragma once

// The speech service's synthesiser and recogniser. Both send their requests
// through sendWithRetries and a transport function, and read their key and
// settings from the credentials file when constructed.

#include "speech/Credentials.h"
#include "speech/Http.h"

namespace quillmere::speech
{
/** Text to 16-bit PCM speech, streamed to a PcmSink. */
class ElevenLabsTts final : public TtsProvider
{
public:
    struct Config
    {
        juce::String baseUrl = "https://api.elevenlabs.io"; ///< without a trailing slash
        juce::String voiceId = "NoiYxL9g25M4orC8Q0ls";
        juce::String modelId = "eleven_turbo_v2_5";
        int sampleRate = 24000;
        RetryPolicy retry;
    };

    /** The network transport and the default configuration. */
    ElevenLabsTts();

    /** Reads the key ($ZQJ_TTS_API_KEY, else "tts_api_key") and the settings
        "tts_voice_id" and "tts_model_id" over the configuration's values. */
    ElevenLabsTts (HttpTransport transport, Config config);

    ~ElevenLabsTts() override;

    juce::String name() const override { return "ElevenLabs"; }

    /** The voice id, "/" and the model id. */
    juce::String voiceTag() const override;

    /** True when there is a key. */
    bool isConfigured() const override;

    /** Speaks the text into the sink in blocks of at most 2048 samples at the
        configured rate. Blank text: Failure::none without a request. No key:
        Failure::notConfigured without a request. A voice id other than
        letters and digits: Failure::badResponse without a request. Service
        and network failures as mapped by sendWithRetries; a body shorter
        than one sample: Failure::badResponse. The sink's begin comes first
        and its end last on every path. */
    Failure synthesise (const TtsRequest& request,
                        const std::shared_ptr<CancelToken>& cancel,
                        PcmSink& sink) override;

    /** The longest answer accepted, in seconds of audio. */
    static constexpr int maxSpeechSeconds = 300;

private:
    juce::String baseUrl, voiceId, modelId;
    int sampleRate;
    RetryPolicy retry;
    HttpTransport transport;
    Secret key;
};

/** A recording to text: uploads the samples as a WAV file. */
class ElevenLabsStt final : public SttProvider
{
public:
    struct Config
    {
        juce::String baseUrl = "https://api.elevenlabs.io"; ///< without a trailing slash
        juce::String modelId = "scribe_v1";
        bool partials = false;
        RetryPolicy retry;
    };

    /** The network transport and the default configuration. */
    ElevenLabsStt();

    /** Reads the key ($ZQJ_STT_API_KEY, else "stt_api_key") and the settings
        "stt_model_id" and "stt_partials" over the configuration's values. */
    ElevenLabsStt (HttpTransport transport, Config config);

    ~ElevenLabsStt() override;

    juce::String name() const override { return "ElevenLabs"; }

    /** True exactly when there is a key. */
    bool isConfigured() const override;

    bool supportsPartials() const override { return partials; }

    /** No key: Failure::notConfigured without a request. No samples:
        Failure::none with empty text. Service and network failures as mapped
        by sendWithRetries; an answer that is not a JSON object with "text":
        Failure::badResponse. */
    Failure transcribe (const SttRequest& request,
                        const std::shared_ptr<CancelToken>& cancel,
                        SttResult& result) override;

private:
    juce::String baseUrl, modelId;
    bool partials;
    RetryPolicy retry;
    HttpTransport transport;
    Secret key;
};
}
