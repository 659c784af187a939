#include "library/ScreenshotReview.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <iostream>

namespace studio::test
{
namespace
{
    /** Hands out fixed lines and counts its calls; optionally fails or touches the picture. */
    struct FakeRecogniser final : platform::TextRecogniser
    {
        std::optional<std::vector<platform::RecognisedLine>> lines;
        std::function<void (const juce::File&)> during;
        int calls = 0;

        std::optional<std::vector<platform::RecognisedLine>> recognise (const juce::File& picture) override
        {
            ++calls;

            if (during)
                during (picture);

            return lines;
        }
    };

    juce::File writePicture (const juce::String& name, const std::function<void (juce::Graphics&, int, int)>& paint,
                             int width = 800, int height = 500)
    {
        juce::Image image (juce::Image::RGB, width, height, true);
        {
            juce::Graphics g (image);
            paint (g, width, height);
        }

        const auto file = home().getChildFile ("faces").getChildFile (name);
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        reviewFile (file).deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
        return file;
    }

    juce::File anyPicture (const juce::String& name = "e16801510db89efd.png")
    {
        return writePicture (name, [] (juce::Graphics& g, int, int) { g.fillAll (juce::Colours::darkgrey); });
    }

    void setModified (const juce::File& file, juce::int64 ms)
    {
        setModifiedMs (file, ms);
    }
}

TEST (ActivationPrompt, PhrasesAndCombinations)
{
    const struct { const char* text; bool flagged; } cases[] {
        { "Activation required", true },
        { "START YOUR TRIAL", true },
        { "Please Start Your Trial today", true },
        { "Plugin not activated\nOK", true },
        { "License not found", true },
        { "No valid license was found", true },
        { "Your trial expired", true },
        { "Continue in demo", true },
        { "Sign in to activate", true },
        { "Enter your license key", true },
        { "Authorization required", true },
        { "activate", false },
        { "Activate", false },
        { "Activate to leave demo mode", true },
        { "Open the License Manager to activate", true },
        { "Activate\nTrial mode", true },
        { "demo mode", false },
        { "Threshold Ratio Attack Release Knee Makeup", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (activationPrompt (c.text), c.flagged) << c.text;
}

TEST (ScreenshotReview, FilesBesideThePicture)
{
    const juce::File picture ("/somewhere/faces/e16801510db89efd.png");
    EXPECT_EQ (reviewFile (picture).getFullPathName(), "/somewhere/faces/e16801510db89efd.png.review.json");

    const auto stored = anyPicture();
    EXPECT_TRUE (screenshotReview (stored).isVoid());
    writeBytes (reviewFile (stored), "{ not json");
    EXPECT_TRUE (screenshotReview (stored).isVoid());
}

TEST (ScreenshotReview, WritesTheRecordOnceForEachVersionOfThePicture)
{
    const auto picture = anyPicture();
    setModified (picture, 1700000000000);

    FakeRecogniser recogniser;
    recogniser.lines = std::vector<platform::RecognisedLine> { { "Activation", 0.9f }, { "required", 0.9f } };
    reviewScreenshot (picture, recogniser);

    EXPECT_EQ (recogniser.calls, 1);
    const auto review = screenshotReview (picture);
    EXPECT_EQ ((juce::int64) review["modified"], 1700000000000);
    EXPECT_FALSE ((bool) review["possibleActivation"]); // lines are joined with line feeds

    const auto text = readBytes (reviewFile (picture));
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_LT (text.indexOf ("modified"), text.indexOf ("possibleActivation"));

    // Unchanged picture: no second recognition.
    reviewScreenshot (picture, recogniser);
    EXPECT_EQ (recogniser.calls, 1);

    // Retaken picture, within the same second: recognised again, record replaced.
    setModified (picture, 1700000000400);
    recogniser.lines = std::vector<platform::RecognisedLine> { { "Start your trial", 0.8f } };
    reviewScreenshot (picture, recogniser);
    EXPECT_EQ (recogniser.calls, 2);
    EXPECT_EQ ((juce::int64) screenshotReview (picture)["modified"], 1700000000400);
    EXPECT_TRUE ((bool) screenshotReview (picture)["possibleActivation"]);
}

TEST (ScreenshotReview, LinesAtOrBelowTheConfidenceThresholdAreIgnored)
{
    const struct { float confidence; bool flagged; } cases[] {
        { 0.35f, false }, { 0.2f, false }, { 0.0f, false }, { 0.36f, true }, { 1.0f, true },
    };

    for (const auto& c : cases)
    {
        const auto picture = anyPicture ("threshold.png");
        reviewFile (picture).deleteFile();

        FakeRecogniser recogniser;
        recogniser.lines = std::vector<platform::RecognisedLine> { { "Controls", 0.9f }, { "Activation required", c.confidence } };
        reviewScreenshot (picture, recogniser);
        EXPECT_EQ ((bool) screenshotReview (picture)["possibleActivation"], c.flagged) << c.confidence;
    }
}

TEST (ScreenshotReview, NothingIsWrittenWhenRecognitionFailsThePictureIsGoneOrItChangedMeanwhile)
{
    FakeRecogniser failing;
    const auto picture = anyPicture();
    reviewScreenshot (picture, failing);
    EXPECT_EQ (failing.calls, 1);
    EXPECT_FALSE (reviewFile (picture).exists());

    FakeRecogniser unused;
    reviewScreenshot (home().getChildFile ("faces/missing.png"), unused);
    EXPECT_EQ (unused.calls, 0);
    EXPECT_FALSE (home().getChildFile ("faces/missing.png.review.json").exists());

    FakeRecogniser retakenMeanwhile;
    retakenMeanwhile.lines = std::vector<platform::RecognisedLine> { { "Not activated", 1.0f } };
    retakenMeanwhile.during = [] (const juce::File& file) { setModified (file, 1600000000000); };
    setModified (picture, 1700000000000);
    reviewScreenshot (picture, retakenMeanwhile);
    EXPECT_FALSE (reviewFile (picture).exists());

    // A review file that cannot be replaced leaves the flow unchanged.
    FakeRecogniser blocked;
    blocked.lines = std::vector<platform::RecognisedLine> {};
    blockWithFolder (reviewFile (picture));
    reviewScreenshot (picture, blocked);
    EXPECT_TRUE (reviewFile (picture).isDirectory());
}

TEST (ScreenshotReview, RealRecogniserFlagsARenderedActivationScreen)
{
    const auto picture = writePicture ("activation.png", [] (juce::Graphics& g, int w, int h)
    {
        g.fillAll (juce::Colour (0xff202228));
        g.setColour (juce::Colour (0xff3a3f4b));
        g.fillRoundedRectangle (juce::Rectangle<float> (60.0f, 60.0f, (float) w - 120.0f, (float) h - 120.0f), 12.0f);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (34.0f, juce::Font::bold));
        g.drawText ("Activation required", 0, 110, w, 50, juce::Justification::centred);
        g.setFont (juce::Font (18.0f));
        g.setColour (juce::Colour (0xffc8ccd4));
        g.drawText ("This plug-in needs a licence before it can be used.", 0, 180, w, 30, juce::Justification::centred);
        g.setColour (juce::Colour (0xff2f7de1));
        g.fillRoundedRectangle (juce::Rectangle<float> ((float) w / 2 - 130.0f, 260.0f, 260.0f, 54.0f), 8.0f);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (22.0f, juce::Font::bold));
        g.drawText ("Start your trial", (w / 2) - 130, 260, 260, 54, juce::Justification::centred);
    });

    const auto lines = platform::makeTextRecogniser()->recognise (picture);
    ASSERT_TRUE (lines.has_value());

    for (const auto& line : *lines)
        std::cout << "  read: \"" << line.text << "\" " << line.confidence << std::endl;

    reviewScreenshot (picture);
    const auto review = screenshotReview (picture);
    ASSERT_TRUE (review.isObject());
    EXPECT_TRUE ((bool) review["possibleActivation"]);
}

TEST (ScreenshotReview, RealRecogniserFailsOnAFileThatIsNoPicture)
{
    const auto file = home().getChildFile ("faces/broken.png");
    writeBytes (file, "not a picture at all, but long enough");
    EXPECT_FALSE (platform::makeTextRecogniser()->recognise (file).has_value());
    reviewScreenshot (file);
    EXPECT_FALSE (reviewFile (file).exists());
}
}
