#pragma once

// The shared vocabulary of the speech library: request and result records,
// the cancel token, the failure codes and the three provider interfaces.
// Everything here depends on the framework's core module only.

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace quillmere::speech
{
/** What a recognise, synthesise or HTTP operation ended with. Always
    returned, never thrown. */
enum class Failure : int
{
    none = 0,              ///< success; also for audio that is absent, too short or too quiet
    notConfigured = 1,     ///< the local model file is missing, or the service key is empty
    networkUnavailable = 2,///< no response (status 0), status 500 or above, or no transport
    keyRejected = 3,       ///< HTTP 401 or 403
    rateLimited = 4,       ///< HTTP 429
    needsCredits = 5,      ///< HTTP 402
    timedOut = 6,          ///< HTTP 408, or the retry time budget was spent
    cancelled = 7,         ///< the cancel token was set
    badResponse = 8,       ///< any other unusable answer or input
    unsupportedAudio = 9   ///< the local recogniser was given a rate other than 16000 Hz
};

/** A user-facing sentence for the voice service's network, key, rate and
    credit failures; an empty string for every other value. */
juce::String describe (Failure failure);

/** True exactly for networkUnavailable, rateLimited and timedOut: the
    failures a later attempt may not meet. */
bool isRetryable (Failure failure);

/** Input of a recogniser. The samples are not owned: the caller keeps them
    alive during the call. */
struct SttRequest
{
    const float* samples = nullptr; ///< mono, -1 to 1; null means no audio
    int count = 0;                  ///< number of samples
    double sampleRate = 16000.0;    ///< rate of the samples in Hz
    bool partial = false;           ///< a running result of an utterance still being spoken
    juce::String language;          ///< language code such as "en"; empty means not given
    juce::String prompt;            ///< recognition prompt; empty means the recogniser's default
};

/** Output of a recogniser. */
struct SttResult
{
    juce::String text;      ///< the recognised text; set only on success
    bool partial = false;   ///< copied from the request
    float confidence = 0.0f;///< the service's language probability; 0 from the local recogniser
};

/** Input of a synthesiser. */
struct TtsRequest
{
    juce::String text;    ///< the text to speak
    juce::String voiceId; ///< empty means the synthesiser's configured voice
};

/** Shared between the owner of an operation, who may set it from any
    thread, and the provider, which polls it between steps. An empty
    shared pointer means the operation cannot be cancelled. */
struct CancelToken
{
    std::atomic<bool> cancelled { false };
};

/** True when the token exists and is set. */
inline bool isCancelled (const std::shared_ptr<CancelToken>& token)
{
    return token != nullptr && token->cancelled.load();
}

/** Receiver of synthesised audio: begin, any number of writes, end. */
class PcmSink
{
public:
    virtual ~PcmSink() = default;

    /** Called first, with the rate of the samples that follow. */
    virtual void begin (double sampleRate) = 0;

    /** Mono samples, in order. Only called between begin and end. */
    virtual void write (const float* samples, int count) = 0;

    /** Called last, on every path: success, failure, cancellation, empty text. */
    virtual void end() = 0;
};

/** A speech recogniser. One call at a time, on a worker thread. */
class SttProvider
{
public:
    virtual ~SttProvider() = default;

    virtual juce::String name() const = 0;

    /** False when the recogniser cannot run (no model, no key). */
    virtual bool isConfigured() const = 0;

    /** True when running results of an unfinished utterance are worth asking for. */
    virtual bool supportsPartials() const = 0;

    /** Recognises the request's samples. The result is reset first (empty
        text, confidence 0, partial from the request); its text is set only
        when Failure::none is returned. */
    virtual Failure transcribe (const SttRequest& request,
                                const std::shared_ptr<CancelToken>& cancel,
                                SttResult& result) = 0;
};

/** A speech synthesiser. One call at a time, on a worker thread. */
class TtsProvider
{
public:
    virtual ~TtsProvider() = default;

    virtual juce::String name() const = 0;

    /** Names the voice and model in use, e.g. "voice/model". */
    virtual juce::String voiceTag() const = 0;

    /** False when the synthesiser cannot run (no key). */
    virtual bool isConfigured() const = 0;

    /** Speaks the request's text into the sink: begin first and end last on
        every path, writes only between them. */
    virtual Failure synthesise (const TtsRequest& request,
                                const std::shared_ptr<CancelToken>& cancel,
                                PcmSink& sink) = 0;
};
}
