// The listening path: what each input buffer does, when an utterance is
// over, the partial transcripts and the end of a listening.

#include "assistant/SpeechCaptureImpl.h"

#include <regex>

namespace studio
{
namespace capture
{
const char* const partialPrompt = "Audio plugins, vocal chain, synth, reverb, delay, saturation, chorus, Auto-Tune, "
                                  "Waves CLA-76, H-Delay, FabFilter Pro-Q, Valhalla VintageVerb, Corvane, mixer insert.";

// Scales by 0.12 / peak, at most 12 times. A peak of 0.03 is raised 4 times to 0.12; a peak of
// 0.005 would need 24, gets 12 and reaches 0.06. Peaks up to 0.0003 stay as they are, so near
// silence is not blown up into noise.
void applyPartialGain (std::vector<float>& samples)
{
    float peak = 0.0f;

    for (auto s : samples)
        peak = juce::jmax (peak, std::abs (s));

    if (peak > 0.0003f && peak < 0.12f)
    {
        const auto gain = juce::jmin (0.12f / peak, 12.0f);

        for (auto& s : samples)
            s *= gain;
    }
}

juce::String filterGreeting (juce::String text)
{
    // Typographic apostrophes become plain ones so the pattern needs just one form. The
    // replacement stays in the result even when no greeting is found.
    text = text.replace (juce::String::fromUTF8 ("\xe2\x80\x99"), "'");
    static const std::regex greeting (R"(\b(?:what[' ]?s|what is)\s+up\b[.!?,;: ]*)",
                                      std::regex::ECMAScript | std::regex::icase);
    // Removes matches anywhere in the text, with the punctuation and spaces after them: "What's
    // up, add reverb" becomes "add reverb". A text that is nothing but the greeting becomes empty.
    const auto filtered = std::regex_replace (text.toStdString(), greeting, "");
    return juce::String::fromUTF8 (filtered.c_str()).trim();
}
}

void SpeechCapture::Impl::tap (const float* const* channels, int numChannels, int frames, double rate)
{
    // A cheap test without the lock; it is repeated below because listening may end while this
    // thread waits for captureLock.
    if (! alive->load() || ! listening)
        return;

    const juce::ScopedLock sl (captureLock);

    // The first 169 ms after startedMs are dropped unless noSkip is set. Without an open recording
    // not even the level is updated.
    if (! listening || recording == nullptr || ! (noSkip || (juce::uint32) (now() - startedMs) > 169u))
        return;

    // Level, voice detection and the 16000 Hz samples use the first channel; the recording gets
    // all of them.
    const float* x = numChannels > 0 && channels != nullptr ? channels[0] : nullptr;

    if (x != nullptr && frames > 0)
    {
        float peak = 0.0f;

        for (int i = 0; i < frames; ++i)
            peak = juce::jmax (peak, std::abs (x[i]));

        micLevel = peak;

        if (peak > 0.008f)
        {
            lastVoiceMs = now();

            // The old count is compared, so the third loud buffer in a row sets heardVoice. A
            // quiet buffer restarts the count, which keeps a single knock from passing as speech.
            if (loudBuffers++ >= 2)
                heardVoice = true;
        }
        else
        {
            loudBuffers = 0;
        }

        if (rate > 0.0)
        {
            // readPosition carries the fraction over to the next buffer. At 48000 Hz the step is
            // 3: a buffer of 1024 frames is read at 0 to 1023, the position ends at 1026, and the
            // next buffer starts at 2.
            const double step = rate / 16000.0;
            bool full = false;

            while (readPosition < frames)
            {
                // Holds at most 720000 samples, 45 s at 16000 Hz. After that the recording goes
                // on, but the partial transcripts get no new sound.
                if (samples16k.size() > 719999)
                {
                    full = true;
                    break;
                }

                const int k = (int) readPosition;
                const double f = readPosition - k;
                // The next buffer is not known yet, so the last frame is blended with itself.
                const int k2 = juce::jmin (k + 1, frames - 1);
                samples16k.push_back ((float) ((1.0 - f) * x[k] + f * x[k2]));
                readPosition += step;
            }

            if (full)
                readPosition = 0.0;
            else
                readPosition -= frames;
        }
    }
    else
    {
        micLevel = 0.0f;
        loudBuffers = 0;
    }

    if (channels != nullptr && numChannels > 0)
        recording->writeFromFloatArrays (channels, numChannels, frames);
}

// Only reports; ending the listening is left to the caller. Speech last heard at 5000 ms ends it
// at 6800. Speech that stops at 180 ms would be due at 1980 but waits until 2000. Without speech
// it ends at 12000 ms, and in any case at 45000.
bool SpeechCapture::shouldFinish() const
{
    auto* d = impl.get();

    if (! d->listening)
        return false;

    const auto now = d->now();
    const auto elapsed = (juce::uint32) (now - d->startedMs);

    if (elapsed > 44999u)
        return true;

    if (d->heardVoice)
        return (juce::uint32) (now - d->lastVoiceMs.load()) >= 1800u && elapsed >= 2000u;

    return elapsed >= 12000u;
}

void SpeechCapture::pollTranscript()
{
    auto* d = impl.get();
    const juce::ScopedLock sl (d->listenLock);

    // One transcription at a time, with at least 1100 ms between two starts.
    if (! onPartialTranscript || ! d->listening || ! d->heardVoice || d->transcribing
        || (juce::uint32) (d->now() - d->lastPartialMs) < 1100u)
        return;

    std::vector<float> samples;
    {
        const juce::ScopedLock csl (d->captureLock);

        // Needs 0.7 s of sound and uses no more than the latest 20 s. The samples are copied under
        // captureLock because tap appends to the vector on the device's thread.
        if (d->samples16k.size() < 11200)
            return;

        const auto count = juce::jmin ((size_t) 320000, d->samples16k.size());
        samples.assign (d->samples16k.end() - (std::ptrdiff_t) count, d->samples16k.end());
    }

    d->lastPartialMs = d->now();
    d->transcribing = true;
    auto token = std::make_shared<quillmere::speech::CancelToken>();
    // Kept so that cancelMicrophone, stopMicrophone and the destructor can cancel this
    // transcription.
    d->transcribeCancel = token;

    auto alive = d->alive;
    const int generation = d->listenGeneration;
    auto callback = onPartialTranscript;

    d->transcriptionJobs.addJob ([d, alive, generation, callback, token, samples = std::move (samples)]() mutable
    {
        juce::String text;
        auto& provider = d->options.partialRecogniser != nullptr
                             ? *d->options.partialRecogniser
                             : static_cast<quillmere::speech::SttProvider&> (d->recogniser);
        // A recogniser given in the options must report itself configured; the local one needs its
        // model file. Otherwise the job ends without a text.
        const bool usable = d->options.partialRecogniser != nullptr ? d->options.partialRecogniser->isConfigured()
                                                                    : d->recogniser.getModelFile().existsAsFile();

        if (alive->load() && ! quillmere::speech::isCancelled (token) && usable)
        {
            // Changes the job's own copy; samples16k keeps the original level.
            capture::applyPartialGain (samples);

            quillmere::speech::SttRequest request;
            // Points into the job's vector, which must stay unchanged until transcribe returns.
            request.samples = samples.data();
            request.count = (int) samples.size();
            request.sampleRate = 16000.0;
            request.partial = false;
            request.language = "en";
            request.prompt = capture::partialPrompt;

            quillmere::speech::SttResult result;

            if (provider.transcribe (request, token, result) == quillmere::speech::Failure::none)
                text = result.text.trim();

            if (d->filterGreeting)
                text = capture::filterGreeting (text);
        }

        // Reached on the skipped and failed paths too; if it were missed, no further partial would
        // start.
        d->transcribing = false;

        if (text.isNotEmpty())
        {
            juce::MessageManager::callAsync ([d, alive, generation, callback, token, text]
            {
                // Tested again on the message thread, because the listening may have ended, or
                // another begun, after the text was posted.
                if (alive->load() && ! quillmere::speech::isCancelled (token) && d->listening
                    && d->listenGeneration == generation && callback)
                    callback (text);
            });
        }
    });
}

void SpeechCapture::stopMicrophone()
{
    auto* d = impl.get();
    const juce::ScopedLock sl (d->listenLock);
    d->starting = false;
    const int g = ++d->listenGeneration;
    d->micLevel = 0.0f;

    if (d->transcribeCancel != nullptr)
        d->transcribeCancel->cancelled = true;

    cancelSpeech();

    // The exchange lets one call alone hand on the result; without a running listening the
    // function stops here.
    if (! d->listening.exchange (false))
        return;

    auto onResult = d->onResult;
    auto alive = d->alive;

    d->jobs.addJob ([d, alive, g, onResult]
    {
        if (! alive->load() || d->listenGeneration != g)
            return;

        if (d->audioEngine != nullptr)
            d->audioEngine->stop();

        {
            const juce::ScopedLock csl (d->captureLock);
            // Destroying the writer finishes the file before it is handed on.
            d->recording.reset();
        }

        // Copied now, so the message below does not depend on members that a later listening could
        // change.
        const auto file = d->recordingFile;
        const bool heard = d->heardVoice;
        const bool filter = d->filterGreeting;

        juce::MessageManager::callAsync ([d, alive, g, onResult, file, heard, filter]
        {
            // Another listening or a cancel has taken over: the result is dropped, and its file
            // with it.
            if (! alive->load() || d->listenGeneration != g)
            {
                file.deleteFile();
                return;
            }

            if (! heard)
            {
                file.deleteFile();

                if (onResult)
                    onResult ({}, "I didn't hear a question. Click my face to try again.");

                return;
            }

            // The recording would be recognised here; nothing recognises a
            // file in this application, so the wrapped callback is never
            // called and the file stays.
            auto wrapped = [d, alive, g, onResult, filter] (juce::String transcript, juce::String error)
            {
                if (! alive->load() || d->listenGeneration != g || ! onResult)
                    return;

                if (! filter || transcript.isNotEmpty() || error.isNotEmpty())
                    onResult (transcript, error);
            };
            juce::ignoreUnused (wrapped);
        });
    });
}
}
