/*
 * Turns text into speech and recordings into text through one web service. Each call runs its
 * cheap checks first, builds a single HttpRequest, hands it to sendWithRetries and reads the
 * answer only when the failure set there is none. Speech arrives as raw PCM, is decoded whole and
 * then goes to the sink in blocks; a recording goes up as a multipart form and its text comes back
 * as JSON. Key and settings are read at construction, so a change to them needs a new object.
 */
#include "speech/ElevenLabs.h"

#include "speech/Pcm16.h"
#include "parse/GuardedParse.h"

#include <cmath>

namespace quillmere::speech
{
namespace
{
// This voice is given its own settings and a light tremolo.
const juce::String modulatedVoice = "pFZP5JQG7iQjIQuC4Bku";

const juce::String boundary = "----qu1llmereSpeechBoundary7f3a";

constexpr int requestTimeoutMs = 4000;
constexpr int blockSize = 2048;

/** Voice ids go into the request path: letters and digits only. */
bool isValidVoiceId (const juce::String& id)
{
    // The loop below would accept an empty id and leave the path without a voice, so it is refused
    // here.
    if (id.isEmpty())
        return false;

    for (auto c : id)
        if (! ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;

    return true;
}

/** Calls the sink's end when it goes out of scope, whatever path was taken. */
struct SinkSession
{
    explicit SinkSession (PcmSink& s, double rate) : sink (s) { sink.begin (rate); }
    ~SinkSession() { sink.end(); }
    PcmSink& sink;
};

void addTextPart (juce::MemoryOutputStream& out, const juce::String& name, const juce::String& value)
{
    out << "--" << boundary << "\r\n"
        << "Content-Disposition: form-data; name=\"" << name << "\"\r\n\r\n"
        << value << "\r\n";
}
}

//==============================================================================
ElevenLabsTts::ElevenLabsTts() : ElevenLabsTts (makeNetworkTransport(), Config()) {}

ElevenLabsTts::ElevenLabsTts (HttpTransport transportToUse, Config config)
    : baseUrl (config.baseUrl),
      voiceId (Credentials::setting ("tts_voice_id", config.voiceId)),
      modelId (Credentials::setting ("tts_model_id", config.modelId)),
      sampleRate (config.sampleRate),
      retry (config.retry),
      transport (std::move (transportToUse)),
      key (Credentials::lookup ("tts_api_key", "ZQJ_TTS_API_KEY"))
{
}

ElevenLabsTts::~ElevenLabsTts()
{
    key.wipe();
}

// Names the default voice; a voice that a request brings itself does not show here.
juce::String ElevenLabsTts::voiceTag() const
{
    return voiceId + "/" + modelId;
}

bool ElevenLabsTts::isConfigured() const
{
    return ! key.isEmpty();
}

Failure ElevenLabsTts::synthesise (const TtsRequest& request, const std::shared_ptr<CancelToken>& cancel, PcmSink& sink)
{
    // Declared ahead of the first return, so even a refused or blank request gives the sink its
    // begin and end.
    SinkSession session (sink, sampleRate);

    if (request.text.trim().isEmpty())
        return Failure::none;

    if (isCancelled (cancel))
        return Failure::cancelled;

    if (key.isEmpty())
        return Failure::notConfigured;

    const auto voice = request.voiceId.isNotEmpty() ? request.voiceId : voiceId;

    if (! isValidVoiceId (voice))
        return Failure::badResponse;

    // The var takes shared ownership at once, so the raw pointer stays valid as long as bodyValue
    // does and nothing needs deleting.
    auto* body = new juce::DynamicObject();
    const juce::var bodyValue (body);
    body->setProperty ("text", request.text);
    body->setProperty ("model_id", modelId);

    // Compares the voice finally chosen, so the special case applies whether the id came from the
    // request or from the default.
    const bool modulated = voice == modulatedVoice;

    if (modulated)
    {
        auto* settings = new juce::DynamicObject();
        settings->setProperty ("stability", 0.55);
        settings->setProperty ("similarity_boost", 0.75);
        settings->setProperty ("style", 0.1);
        settings->setProperty ("speed", 0.96);
        body->setProperty ("voice_settings", juce::var (settings));
    }

    HttpRequest http;
    // The rate asked for here must be the one the sink was given in begin, or the speech would
    // play at the wrong speed.
    http.url = baseUrl + "/v1/text-to-speech/" + voice + "/stream?output_format=pcm_" + juce::String (sampleRate);
    http.method = "POST";
    http.headers.set ("xi-api-key", juce::String::fromUTF8 (key.value().data(), (int) key.value().size()));
    http.headers.set ("Content-Type", "application/json");
    http.headers.set ("Accept", "audio/pcm");
    http.bodyText = juce::JSON::toString (bodyValue, false, 15);
    http.timeoutMs = requestTimeoutMs;
    // Two bytes a sample: 24000 * 2 * 300 allows 14,400,000 bytes. The cast comes first, so the
    // product is 64-bit, and a rate below 1 counts as 1.
    http.maxResponseBytes = (juce::int64) std::max (sampleRate, 1) * 2 * maxSpeechSeconds;

    Failure failure = Failure::none;
    const auto response = sendWithRetries (transport, http, retry, cancel, failure);

    if (failure != Failure::none)
        return failure;

    if (response.body.getSize() < 2)
        return Failure::badResponse;

    std::vector<float> samples;
    decodePcm16 (response.body.getData(), response.body.getSize(), samples);

    if (modulated)
    {
        const auto rate = (float) sampleRate;

        // The gain swings between 0.88 and 1.0, so no sample gets louder. The index runs over the
        // whole speech, not over one block, so the phase does not jump at block borders.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] *= 0.94f + 0.06f * std::cos ((float) i * 238.76105f / rate);
    }

    // 5000 samples go out as 2048, 2048 and 904. A cancel is seen between blocks, and those
    // already written are not taken back.
    for (size_t start = 0; start < samples.size(); start += blockSize)
    {
        if (isCancelled (cancel))
            return Failure::cancelled;

        sink.write (samples.data() + start, (int) std::min<size_t> (blockSize, samples.size() - start));
    }

    return Failure::none;
}

//==============================================================================
ElevenLabsStt::ElevenLabsStt() : ElevenLabsStt (makeNetworkTransport(), Config()) {}

// The boolean is passed as text to serve as the fallback; a stored value other than "true", in
// whatever case, turns partials off.
ElevenLabsStt::ElevenLabsStt (HttpTransport transportToUse, Config config)
    : baseUrl (config.baseUrl),
      modelId (Credentials::setting ("stt_model_id", config.modelId)),
      partials (Credentials::setting ("stt_partials", config.partials ? "true" : "false").equalsIgnoreCase ("true")),
      retry (config.retry),
      transport (std::move (transportToUse)),
      key (Credentials::lookup ("stt_api_key", "ZQJ_STT_API_KEY"))
{
}

ElevenLabsStt::~ElevenLabsStt()
{
    key.wipe();
}

bool ElevenLabsStt::isConfigured() const
{
    return ! key.isEmpty();
}

Failure ElevenLabsStt::transcribe (const SttRequest& request, const std::shared_ptr<CancelToken>& cancel, SttResult& result)
{
    result = SttResult();
    result.partial = request.partial;

    if (key.isEmpty())
        return Failure::notConfigured;

    if (request.samples == nullptr || request.count <= 0)
        return Failure::none;

    if (isCancelled (cancel))
        return Failure::cancelled;

    const auto wav = encodeWav (request.samples, request.count, request.sampleRate);

    HttpRequest http;
    http.url = baseUrl + "/v1/speech-to-text";
    http.method = "POST";
    http.headers.set ("xi-api-key", juce::String::fromUTF8 (key.value().data(), (int) key.value().size()));
    http.headers.set ("Content-Type", "multipart/form-data; boundary=" + boundary);
    http.timeoutMs = requestTimeoutMs;

    {
        // The stream may reserve more memory than it has written and trims http.body when it is
        // destroyed, so this scope must close before the request is sent.
        juce::MemoryOutputStream out (http.body, false);
        addTextPart (out, "model_id", modelId);

        if (request.language.isNotEmpty())
            addTextPart (out, "language_code", request.language);

        out << "--" << boundary << "\r\n"
            << "Content-Disposition: form-data; name=\"file\"; filename=\"utterance.wav\"\r\n"
            << "Content-Type: audio/wav\r\n\r\n";
        out << wav;
        out << "\r\n--" << boundary << "--\r\n";
    }

    Failure failure = Failure::none;
    const auto response = sendWithRetries (transport, http, retry, cancel, failure);

    if (failure != Failure::none)
        return failure;

    const auto parsed = studio::guarded::parseJson (response.body.toString());
    auto* object = parsed.getDynamicObject();

    if (object == nullptr || ! object->hasProperty ("text"))
        return Failure::badResponse;

    result.text = object->getProperty ("text").toString().trim();
    // A missing property reads as 0. The value rates the guess of the language, not the wording.
    result.confidence = (float) (double) object->getProperty ("language_probability");
    return Failure::none;
}
}
