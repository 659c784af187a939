#include "tools/speech/Recognise.h"
#include "tools/speech/SoundHeader.h"
#include "tools/speech/WordList.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/ngram_model.h>

#include <memory>
#include <thread>

namespace studio::speechtool
{
namespace
{
constexpr double recogniserRate = 16000.0;
constexpr int blockSamples = 1600;

/** The name the decoder gives the search it makes from a language model named
    in its settings. */
constexpr const char* defaultSearch = "_default";

/** Reads a file's channels and hands on their mean as one channel. */
class MonoFileSource final : public juce::AudioSource
{
public:
    explicit MonoFileSource (juce::AudioFormatReader& r) : reader (r) {}

    void prepareToPlay (int maximumBlock, double) override
    {
        channels.setSize ((int) juce::jmax (1u, reader.numChannels), maximumBlock);
    }

    void releaseResources() override {}

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        const auto wanted = info.numSamples;
        channels.setSize (channels.getNumChannels(), wanted, false, false, true);
        channels.clear();

        const auto available = (int) juce::jlimit<juce::int64> (0, wanted, reader.lengthInSamples - position);

        if (available > 0)
            reader.read (&channels, 0, available, position, true, true);

        position += wanted;

        auto* out = info.buffer->getWritePointer (0, info.startSample);
        juce::FloatVectorOperations::copy (out, channels.getReadPointer (0), wanted);

        for (int c = 1; c < channels.getNumChannels(); ++c)
            juce::FloatVectorOperations::add (out, channels.getReadPointer (c), wanted);

        if (channels.getNumChannels() > 1)
            juce::FloatVectorOperations::multiply (out, 1.0f / (float) channels.getNumChannels(), wanted);

        for (int c = 1; c < info.buffer->getNumChannels(); ++c)
            info.buffer->copyFrom (c, info.startSample, *info.buffer, 0, info.startSample, wanted);
    }

private:
    juce::AudioFormatReader& reader;
    juce::AudioBuffer<float> channels;
    juce::int64 position = 0;
};

struct DecoderDeleter
{
    void operator() (ps_decoder_t* decoder) const { ps_free (decoder); }
};

struct ConfigDeleter
{
    void operator() (cmd_ln_t* config) const { cmd_ln_free_r (config); }
};

using Config = std::unique_ptr<cmd_ln_t, ConfigDeleter>;

/** The decoder's settings; the language model is named only when given. */
Config makeConfig (const juce::File& acoustic, const juce::File& dictionary, const juce::File* language)
{
    const auto hmm = acoustic.getFullPathName();
    const auto dict = dictionary.getFullPathName();
    const auto lm = language != nullptr ? language->getFullPathName() : juce::String();

    // A narrower search beam (-maxhmmpf): about a quarter less decoding time
    // on spoken commands, with the same words heard.
    if (language != nullptr)
        return Config (cmd_ln_init (nullptr, ps_args(), TRUE,
                                    "-hmm", hmm.toRawUTF8(), "-lm", lm.toRawUTF8(), "-dict", dict.toRawUTF8(),
                                    "-samprate", "16000", "-maxhmmpf", "5000", nullptr));

    return Config (cmd_ln_init (nullptr, ps_args(), TRUE,
                                "-hmm", hmm.toRawUTF8(), "-dict", dict.toRawUTF8(),
                                "-samprate", "16000", "-maxhmmpf", "5000", nullptr));
}

/** The dictionary to read: the word list made at build time beside this
    program when it was made from the model's files as they are now, else the
    model's whole dictionary (the same words heard, read more slowly). */
juce::File dictionaryFor (const juce::File& dictionary, const juce::File& language)
{
    const auto list = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (wordListName);

    if (wordListIsCurrent (list.getFullPathName().toStdString(), dictionary.getFullPathName().toStdString(),
                           language.getFullPathName().toStdString()))
        return list;

    return dictionary;
}

std::unique_ptr<ps_decoder_t, DecoderDeleter> makeDecoder()
{
    const auto folder = modelFolder();
    const auto acoustic = folder.getChildFile ("en-us");
    const auto language = folder.getChildFile ("en-us.lm.bin");
    const auto dictionary = folder.getChildFile ("cmudict-en-us.dict");

    if (! acoustic.isDirectory() || ! language.existsAsFile() || ! dictionary.existsAsFile())
        return {};

    // The recogniser's own progress lines would mix with our messages.
    err_set_logfp (nullptr);

    const auto words = dictionaryFor (dictionary, language);
    const auto modelConfig = makeConfig (acoustic, words, &language);
    const auto decoderConfig = makeConfig (acoustic, words, nullptr);

    if (modelConfig == nullptr || decoderConfig == nullptr)
        return {};

    // The language model (27 MB) is read on a second thread while the decoder
    // reads the acoustic model and the dictionary; it is then handed to the
    // decoder exactly as the decoder reads it itself when named in its
    // settings: the same language weight and insertion penalty, probabilities
    // in a log base made from the same settings as the decoder's own.
    ngram_model_t* model = nullptr;

    std::thread reader ([&]
    {
        auto* base = logmath_init (cmd_ln_float32_r (modelConfig.get(), "-logbase"), 0,
                                   cmd_ln_boolean_r (modelConfig.get(), "-bestpath"));

        // The model takes the log base over; without a model it is ours to free.
        if (base != nullptr && (model = ngram_model_read (modelConfig.get(), language.getFullPathName().toRawUTF8(),
                                                          NGRAM_AUTO, base)) == nullptr)
            logmath_free (base);
    });

    // The decoder keeps its own reference to its settings.
    std::unique_ptr<ps_decoder_t, DecoderDeleter> decoder (ps_init (decoderConfig.get()));
    reader.join();

    if (model == nullptr)
        return {};

    // The decoder keeps its own reference to the model.
    const auto searchReady = decoder != nullptr
                          && ps_set_lm (decoder.get(), defaultSearch, model) == 0
                          && ps_set_search (decoder.get(), defaultSearch) == 0;
    ngram_model_free (model);

    if (! searchReady)
        return {};

    return decoder;
}

juce::int16 toPcm16 (float sample)
{
    if (! (sample == sample))
        return 0;

    return (juce::int16) juce::roundToInt (juce::jlimit (-1.0f, 1.0f, sample) * 32767.0f);
}
}

juce::File modelFolder()
{
    return juce::File (KXQ_POCKETSPHINX_MODEL_DIR).getChildFile ("en-us");
}

Recognition recognise (const juce::File& recording, const std::atomic<bool>& cancel)
{
    Recognition result;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (recording));

    // A header claiming thousands of channels or a rate of billions of
    // samples a second would size the buffers below from those figures.
    if (reader == nullptr || ! plausibleHeader (*reader))
    {
        result.error = "The recording could not be read as sound.";
        return result;
    }

    // A streamed WAV's header claims hours: only the samples there are heard.
    reader->lengthInSamples = framesPresent (recording, *reader);

    auto decoder = makeDecoder();

    if (decoder == nullptr)
    {
        result.outcome = Recognition::Outcome::unavailable;
        return result;
    }

    MonoFileSource mono (*reader);
    juce::ResamplingAudioSource resampled (&mono, false, 1);
    resampled.setResamplingRatio (reader->sampleRate / recogniserRate);
    resampled.prepareToPlay (blockSamples, recogniserRate);

    const auto total = (juce::int64) std::ceil ((double) reader->lengthInSamples * recogniserRate / reader->sampleRate);
    juce::AudioBuffer<float> block (1, blockSamples);
    std::vector<juce::int16> pcm ((size_t) blockSamples);

    if (ps_start_utt (decoder.get()) < 0)
    {
        result.error = "Speech recognition failed.";
        return result;
    }

    for (juce::int64 done = 0; done < total; done += blockSamples)
    {
        if (cancel.load())
        {
            result.outcome = Recognition::Outcome::cancelled;
            return result;
        }

        const auto count = (int) juce::jmin<juce::int64> (blockSamples, total - done);
        resampled.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, count));

        for (int i = 0; i < count; ++i)
            pcm[(size_t) i] = toPcm16 (block.getSample (0, i));

        if (ps_process_raw (decoder.get(), pcm.data(), (size_t) count, FALSE, FALSE) < 0)
        {
            result.error = "Speech recognition failed.";
            return result;
        }
    }

    if (ps_end_utt (decoder.get()) < 0)
    {
        result.error = "Speech recognition failed.";
        return result;
    }

    int32 score = 0;
    const char* hypothesis = ps_get_hyp (decoder.get(), &score);
    result.outcome = Recognition::Outcome::recognised;
    result.text = hypothesis != nullptr ? juce::String::fromUTF8 (hypothesis).trim() : juce::String();
    return result;
}
}
