// Damaged picture files through every path of the program that decodes a
// picture: the usability check, the preview maker and the review. All run
// in this one process, which must live through them.

#include "library/FaceGrabber.h"
#include "library/GalleryPreviews.h"
#include "library/ScreenshotReview.h"
#include "tests/parse/DamagedPngs.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

namespace studio::test
{
namespace
{
    /** An editor-like picture with a line of text, usable and readable. */
    juce::Image editorPicture()
    {
        juce::Image image (juce::Image::RGB, 640, 360, true);
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colours::darkslategrey, 0.0f, 0.0f,
                                                 juce::Colours::orange, 640.0f, 360.0f, false));
        g.fillAll();
        g.setColour (juce::Colours::white);
        g.setFont (36.0f);
        g.drawText ("Threshold Ratio Attack Release", 20, 140, 600, 60, juce::Justification::centredLeft);
        return image;
    }

    juce::MemoryBlock pngOf (const juce::Image& image)
    {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    }

    juce::String addressOf (const juce::File& picture) { return "faces/" + picture.getFileName() + "?v=1"; }
}

TEST (DamagedPictures, AreNoPictureToTheUsabilityCheckThePreviewsAndTheReview)
{
    const auto good = pngOf (editorPicture());
    auto cases = damagedPngs (good);

    {
        juce::MemoryOutputStream jpeg;
        juce::JPEGImageFormat().writeImageToStream (editorPicture(), jpeg);
        cases.push_back ({ "a JPEG under a .png name", jpeg.getMemoryBlock() });
    }

    const auto recogniser = platform::makeTextRecogniser();
    std::vector<juce::File> damaged;
    juce::StringArray addresses;
    ASSERT_TRUE (FaceGrabber::directory().createDirectory().wasOk());

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (cases[i].what);
        const auto picture = FaceGrabber::fileFor ("damaged " + juce::String ((int) i));
        ASSERT_TRUE (picture.replaceWithData (cases[i].bytes.getData(), cases[i].bytes.getSize()));

        EXPECT_FALSE (FaceGrabber::isUsable (picture));
        EXPECT_FALSE (recogniser->recognise (picture).has_value());
        reviewScreenshot (picture, *recogniser);
        EXPECT_FALSE (reviewFile (picture).exists());

        damaged.push_back (picture);
        addresses.add (addressOf (picture));
    }

    // The good picture last: the one worker takes the addresses in order, so
    // once it is ready every damaged one has been tried.
    const auto picture = FaceGrabber::fileFor ("good");
    ASSERT_TRUE (picture.replaceWithData (good.getData(), good.getSize()));
    addresses.add (addressOf (picture));

    juce::StringArray ready;
    {
        GalleryPreviews previews ([&] (const juce::String& address, const juce::String&, const juce::String&, int, int)
                                  {
                                      ready.add (address);
                                  });
        previews.prepare (addresses);
        ASSERT_TRUE (runMessagesUntil ([&] { return ready.contains (addressOf (picture)); }));
    }
    runMessagesFor (50);

    EXPECT_EQ (ready, juce::StringArray (addressOf (picture)));
    EXPECT_TRUE (GalleryPreviews::cached (picture).existsAsFile());
    EXPECT_TRUE (FaceGrabber::isUsable (picture));
    reviewScreenshot (picture, *recogniser);
    EXPECT_FALSE ((bool) screenshotReview (picture)["possibleActivation"]);
    EXPECT_TRUE (reviewFile (picture).existsAsFile());

    for (size_t i = 0; i < damaged.size(); ++i)
    {
        SCOPED_TRACE (cases[i].what);
        EXPECT_FALSE (GalleryPreviews::cached (damaged[i]).exists());
        EXPECT_FALSE (GalleryPreviews::thumbnail (damaged[i]).exists());

        // Nothing that only reads a picture removes or changes it.
        EXPECT_EQ (damaged[i].getSize(), (juce::int64) cases[i].bytes.getSize());
    }
}
}
