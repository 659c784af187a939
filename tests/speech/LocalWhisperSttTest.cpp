/*
 * Checks which audio LocalWhisperStt accepts, where it looks for its model and what it reports
 * when it cannot run. No real model is used: makeModel writes filler files that satisfy the size
 * check, so a request that passes every input check still ends in a known failure, given by
 * proceeded(). That failure tells "got through" from "stopped early", and it lets the same cases
 * run with or without the engine built in. The fixture empties the model locations and the
 * settings file around each test, because both steer the search.
 */
#include "speech/Credentials.h"
#include "speech/LocalWhisperStt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quillmere::speech
{
namespace
{
/** A file of the given size, standing in for a model. */
juce::File makeModel (const juce::File& file, juce::int64 bytes, char fill = 'm')
{
    // The model folders may not exist yet, so the parent is created before the write.
    file.getParentDirectory().createDirectory();
    juce::MemoryBlock block ((size_t) bytes, false);
    // A uniform fill is enough, and a different letter per source lets the content comparisons
    // tell which file was copied.
    block.fillWith ((juce::uint8) fill);
    EXPECT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
    return file;
}

juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

/** A 440 Hz tone, loud enough to be taken as speech. */
std::vector<float> tone (int count)
{
    std::vector<float> samples ((size_t) count);

    // The step assumes 16000 samples a second. One cycle then takes about 36.4 samples, so even
    // the shortest accepted partial request, 1600 samples, holds 44 full cycles.
    for (int i = 0; i < count; ++i)
        samples[(size_t) i] = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 16000.0);

    return samples;
}

/** Removes every model the default search could find. */
void clearLocations()
{
    // These are the paths the real search uses, taken from the configuration folder and the
    // executable's place, so a genuine model stored there would be deleted too.
    for (const auto& location : LocalWhisperStt::modelLocations())
        location.deleteFile();

    Credentials::configFile().deleteFile();
}

class LocalRecogniser : public testing::Test
{
protected:
    void SetUp() override { clearLocations(); }
    void TearDown() override { clearLocations(); }
};

/** What a request that passes every check ends with in this build: the
    stand-in model cannot be loaded, or the engine is not built in. */
Failure proceeded()
{
    return LocalWhisperStt::engineAvailable() ? Failure::badResponse : Failure::notConfigured;
}
}

TEST_F (LocalRecogniser, ChecksTheInputBeforeTheModel)
{
    // One byte above the limit, the smallest file that counts as a model. With it in place the
    // requests below reach the input checks.
    const auto model = makeModel (home().getChildFile ("models/stand-in.bin"), 1000001);
    ASSERT_TRUE (Credentials::putSetting ("local_model_path", model.getFullPathName()));

    LocalWhisperStt recogniser;
    ASSERT_EQ (recogniser.getModelFile(), model);

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();

    // The fields from special to cancelled each spoil one thing in an otherwise good request, so a
    // row shows which check answers first.
    struct Case
    {
        const char* what;
        int count;
        double rate;
        bool partial;
        float special;      // written at sample 100 unless 0
        bool silent;
        bool nullSamples;
        bool cancelled;
        Failure expected;
    };

    // At 16000 Hz the limits are 0.7 s for a final request (11200 samples) and 0.1 s for a partial
    // one (1600). Anything shorter is not an error but an empty result with Failure::none. Rates
    // less than 1 Hz off still pass: 16000.9 does, 16001.5 does not. The last row shows that
    // cancellation is noticed before missing samples, which alone would give none.
    const Case cases[] = {
        { "11199 samples",          11199, 16000.0, false, 0.0f, false, false, false, Failure::none },
        { "11200 samples",          11200, 16000.0, false, 0.0f, false, false, false, proceeded() },
        { "partial 1599 samples",    1599, 16000.0, true,  0.0f, false, false, false, Failure::none },
        { "partial 1600 samples",    1600, 16000.0, true,  0.0f, false, false, false, proceeded() },
        { "16000.9 Hz",             16000, 16000.9, false, 0.0f, false, false, false, proceeded() },
        { "15999.1 Hz",             16000, 15999.1, false, 0.0f, false, false, false, proceeded() },
        { "16001.5 Hz",             16000, 16001.5, false, 0.0f, false, false, false, Failure::unsupportedAudio },
        { "44100 Hz",               16000, 44100.0, false, 0.0f, false, false, false, Failure::unsupportedAudio },
        { "one NaN",                16000, 16000.0, false, nan,  false, false, false, Failure::badResponse },
        { "one infinity",           16000, 16000.0, false, -infinity, false, false, false, Failure::badResponse },
        { "silence",                16000, 16000.0, false, 0.0f, true,  false, false, Failure::none },
        { "no samples",             16000, 16000.0, false, 0.0f, false, true,  false, Failure::none },
        { "cancelled before",       16000, 16000.0, false, 0.0f, false, false, true,  Failure::cancelled },
        { "cancelled, no samples",  0,     16000.0, false, 0.0f, false, true,  true,  Failure::cancelled },
    };

    for (const auto& c : cases)
    {
        auto samples = c.silent ? std::vector<float> ((size_t) c.count, 0.0f) : tone (c.count);

        // NaN compares unequal to everything, 0 included, so this branch is taken for it as well
        // as for infinity. The rows that use it have 16000 samples, so index 100 exists.
        if (c.special != 0.0f)
            samples[100] = c.special;

        SttRequest request;
        // The null case keeps its count of 16000, so the pointer itself has to be checked, not
        // just the count.
        request.samples = c.nullSamples ? nullptr : samples.data();
        request.count = c.count;
        request.sampleRate = c.rate;
        request.partial = c.partial;
        request.language = "fr";

        auto token = std::make_shared<CancelToken>();
        token->cancelled = c.cancelled;

        SttResult result;
        // Filled with stale values, and with partial set to the opposite of what is expected, to
        // prove that transcribe resets the result on each outcome, early returns included.
        result.text = "left over";
        result.partial = ! c.partial;
        result.confidence = 0.5f;

        EXPECT_EQ (recogniser.transcribe (request, token, result), c.expected) << c.what;
        EXPECT_TRUE (result.text.isEmpty()) << c.what;
        EXPECT_EQ (result.partial, c.partial) << c.what;
        EXPECT_EQ (result.confidence, 0.0f) << c.what;

        // A missing token means not cancellable.
        if (! c.cancelled)
        {
            // Cancelled rows are left out because without a token there is nothing to cancel, and
            // the expected failure would differ.
            EXPECT_EQ (recogniser.transcribe (request, nullptr, result), c.expected) << c.what;
        }
    }
}

TEST_F (LocalRecogniser, WithoutAModelIsNotConfigured)
{
    LocalWhisperStt recogniser;

    // With no model anywhere the first location is still reported, so there is a path to name,
    // while isConfigured() stays false.
    EXPECT_EQ (recogniser.getModelFile(), LocalWhisperStt::modelLocations()[0]);
    EXPECT_FALSE (recogniser.isConfigured());
    EXPECT_EQ (recogniser.name(), "Local Whisper");
    EXPECT_TRUE (recogniser.supportsPartials());

    // The model check comes before the check for audio.
    SttResult result;
    // An empty request would give Failure::none if the audio were looked at first, as the "no
    // samples" row above shows.
    EXPECT_EQ (recogniser.transcribe ({}, nullptr, result), Failure::notConfigured);

    // One second of good audio changes nothing as long as the model is missing.
    auto samples = tone (16000);
    SttRequest request;
    request.samples = samples.data();
    request.count = (int) samples.size();
    EXPECT_EQ (recogniser.transcribe (request, nullptr, result), Failure::notConfigured);
}

TEST_F (LocalRecogniser, SearchesTheModelFoldersAndCopiesIntoTheFirst)
{
    const auto locations = LocalWhisperStt::modelLocations();
    ASSERT_EQ (locations.size(), 3);

    // The user's configuration folder first, then the application's resources.
    const auto config = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}));
    EXPECT_EQ (locations[0], config.getChildFile ("Fennow/Models/ggml-base.en.bin"));
    EXPECT_EQ (locations[1], config.getChildFile ("ZQJ/Models/ggml-base.en.bin"));
    // For an executable at /x/bin/tests this is /x/Resources/Models/ggml-base.en.bin: the
    // Resources folder sits beside the one that holds the executable.
    EXPECT_EQ (locations[2], juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                 .getParentDirectory().getSiblingFile ("Resources/Models/ggml-base.en.bin"));

    // Only the bundled model: the first construction copies it to the first location.
    const auto bundled = makeModel (locations[2], 1200000, 'b');
    {
        LocalWhisperStt recogniser;
        // The constructor has already made the copy by this point and reports the copy, not the
        // bundled source.
        EXPECT_EQ (recogniser.getModelFile(), locations[0]);
        EXPECT_TRUE (locations[0].hasIdenticalContentTo (bundled));
        EXPECT_EQ (LocalWhisperStt::defaultModelFile(), locations[0]);
    }

    // Later instances use the copy, even when the bundled one is gone.
    bundled.deleteFile();
    {
        LocalWhisperStt recogniser;
        EXPECT_EQ (recogniser.getModelFile(), locations[0]);
    }
    EXPECT_EQ (locations[0].getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1)
        << "no temporary file is left beside the copy";

    // A model in the second location is found and copied the same way.
    locations[0].deleteFile();
    makeModel (locations[1], 1000001, 's');
    // defaultModelFile only searches, whereas resolveModelFile also copies. The order matters:
    // after the next call the first location exists and the search would stop there.
    EXPECT_EQ (LocalWhisperStt::defaultModelFile(), locations[1]);
    EXPECT_EQ (LocalWhisperStt::resolveModelFile(), locations[0]);
    EXPECT_TRUE (locations[0].hasIdenticalContentTo (locations[1]));

    // A first location that exists but is too small is not overwritten; the
    // usable model is used where it is.
    makeModel (locations[0], 1000, 'x');
    // 1000 bytes is far too small for a model, yet the file is left alone because it may belong to
    // the user; only an absent first location is filled.
    EXPECT_EQ (LocalWhisperStt::resolveModelFile(), locations[1]);
    EXPECT_EQ (locations[0].getSize(), 1000);
}

TEST_F (LocalRecogniser, IgnoresAModelOfAMillionBytesOrLess)
{
    const auto locations = LocalWhisperStt::modelLocations();
    // Exactly 1,000,000 bytes is still refused: the size has to be greater than that.
    const auto small = makeModel (home().getChildFile ("models/small.bin"), 1000000);
    ASSERT_TRUE (Credentials::putSetting ("local_model_path", small.getFullPathName()));

    EXPECT_FALSE (LocalWhisperStt::isUsableModel (small));
    EXPECT_EQ (LocalWhisperStt::resolveModelFile(), locations[0]) << "nothing usable: the first location";

    makeModel (locations[1], 1000001);
    EXPECT_EQ (LocalWhisperStt::resolveModelFile(), locations[0]) << "the default search ran and copied";

    // One byte more and the setting wins.
    makeModel (small, 1000001);
    // The setting now beats the default search, although the first location holds a usable copy
    // from the step before.
    EXPECT_EQ (LocalWhisperStt::resolveModelFile(), small);

    // A setting naming a missing file or a folder falls back too.
    ASSERT_TRUE (Credentials::putSetting ("local_model_path", home().getChildFile ("models").getFullPathName()));
    // The folder named here exists, so existence alone is not enough for the setting to be used.
    EXPECT_EQ (LocalWhisperStt::resolveModelFile(), locations[0]);
}

TEST_F (LocalRecogniser, SaysWhatItNeedsWhenBuiltWithoutWhisper)
{
    // Pins the prompt by its length, so an edit that changes the number of characters has to
    // change this figure as well.
    EXPECT_EQ (juce::String (LocalWhisperStt::builtInPrompt()).length(), 337);

    if (LocalWhisperStt::engineAvailable())
    {
        EXPECT_TRUE (LocalWhisperStt::unavailableSentence().isEmpty());
        // The rest describes a build without the engine and does not apply here.
        return;
    }

    EXPECT_TRUE (LocalWhisperStt::unavailableSentence().contains ("Local speech recognition needs whisper.cpp"));

    // Supplies a usable model, so that the engine is the only thing lacking in the checks that
    // follow.
    makeModel (LocalWhisperStt::modelLocations()[0], 1000001);
    LocalWhisperStt recogniser;
    EXPECT_FALSE (recogniser.isConfigured()) << "a model alone cannot run";

    auto samples = tone (16000);
    SttRequest request;
    request.samples = samples.data();
    request.count = (int) samples.size();
    SttResult result;
    EXPECT_EQ (recogniser.transcribe (request, nullptr, result), Failure::notConfigured);
    EXPECT_TRUE (result.text.isEmpty());
}
}
