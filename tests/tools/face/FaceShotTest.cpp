/*
 * Checks the helpers of studio::face in the test process, without loading a plug-in or starting
 * the picture executable. The first tests cover geometry: the window size for an editor and the
 * crop of a capture to its content. The next ones cover choices made from names and versions, such
 * as delays and the rack's script. The last writes PNG files, reusing the synthetic capture that
 * darkWith draws for the crop tests.
 */
#include "library/FaceGrabber.h"
#include "tests/support/TestFiles.h"
#include "tools/face/FaceShot.h"

#include <gtest/gtest.h>

namespace studio::test
{
using namespace studio::face;

// The largest window is 980 x 640 and the smallest 240 x 140. An editor of 2000 x 400 is scaled by
// 980 / 2000 = 0.49 on both sides, giving 980 x 196, while 100 x 50 has each side raised to its
// minimum and so loses its shape.
TEST (FaceShot, WindowSizeScalesLargeEditorsDownAndSmallOnesUpToTheMinimum)
{
    struct Case { int w, h; juce::Point<int> window; };
    const Case cases[] {
        { 1960, 1280, { 980, 640 } },
        { 100, 50, { 240, 140 } },
        { 0, 0, { 240, 140 } },
        { 800, 400, { 800, 400 } },
        { 2000, 400, { 980, 196 } },
        { 500, 1280, { 250, 640 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (windowSizeFor (c.w, c.h), c.window) << c.w << " x " << c.h;
}

namespace
{
    juce::Image darkWith (int width, int height, juce::Rectangle<int> content)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        g.setColour (juce::Colour (0xff5080a0));
        g.fillRect (content);
        return image;
    }
}

TEST (FaceShot, CropKeepsTheContentBoxWithAMargin)
{
    const auto cropped = cropToContent (darkWith (400, 300, { 100, 50, 200, 120 }));
    // Content pixels are sampled every second pixel: 100..298 and 50..168.
    EXPECT_EQ (cropped.getBounds(), juce::Rectangle<int> (0, 0, 298 + 4 - 96 + 1, 168 + 4 - 46 + 1));
    // The 4-pixel margin makes the box 96..302 by 46..172, so 207 x 127. Pixel (1, 1) is then (97,
    // 47) of the capture, in the black margin, and (50, 50) is (146, 96), inside the content.
    EXPECT_EQ (cropped.getPixelAt (1, 1).getPerceivedBrightness(), 0.0f);
    EXPECT_GT (cropped.getPixelAt (50, 50).getPerceivedBrightness(), 0.1f);
}

TEST (FaceShot, CropKeepsWholeCapturesWhereCroppingWouldNotHelp)
{
    // In the third case the samples run over 4..396 across, and the margin widens that to the full
    // 400 pixels, so nothing would be cut.
    const struct { const char* what; juce::Image capture; } cases[] {
        { "no content", darkWith (400, 300, {}) },
        { "content box too small", darkWith (400, 300, { 100, 100, 60, 60 }) },
        { "box only 3 pixels in on each side", darkWith (400, 300, { 3, 3, 394, 294 }) },
        { "content touching the edges", darkWith (400, 300, { 0, 0, 400, 300 }) },
    };

    for (const auto& c : cases)
    {
        const auto result = cropToContent (c.capture);
        EXPECT_EQ (result.getBounds(), c.capture.getBounds()) << c.what;
    }

    EXPECT_FALSE (cropToContent ({}).isValid());
}

TEST (FaceShot, DelaysAndSlowPlugins)
{
    EXPECT_TRUE (isSlowPlugin ("Waves", "Q10"));
    EXPECT_TRUE (isSlowPlugin ("Someone", "VALHALLA Room"));
    EXPECT_FALSE (isSlowPlugin ("ZamAudio", "ZamComp"));

    // The first flag raises the delay from 350 to 900 ms, the second gives 2000 whatever the first
    // says, and an EchoSphere name beats both with 2500.
    EXPECT_EQ (firstDelayMs ("ZamComp", false, false), 350);
    EXPECT_EQ (firstDelayMs ("Q10", true, false), 900);
    EXPECT_EQ (firstDelayMs ("CLA EchoSphere Stereo", true, false), 2500);
    EXPECT_EQ (firstDelayMs ("cla echosphere", false, true), 2500);
    EXPECT_EQ (firstDelayMs ("ZamComp", false, true), 2000);
    EXPECT_EQ (firstDelayMs ("Q10", true, true), 2000);
}

TEST (FaceShot, WavesShellOpeningAnotherEditorIsRecognised)
{
    // Channel words such as Stereo do not count, and the expected name may sit inside a longer
    // one, as L2 does in "WaveShell: L2".
    EXPECT_FALSE (openedOtherEditor ("Waves", "C1 comp Stereo", "C1 comp"));
    EXPECT_FALSE (openedOtherEditor ("Waves", "L2 Mono/Stereo", "WaveShell: L2"));
    EXPECT_FALSE (openedOtherEditor ("Waves", "(m)", "Anything"));
    EXPECT_TRUE (openedOtherEditor ("waves audio", "C1 comp Stereo", "Q10"));
    EXPECT_FALSE (openedOtherEditor ("ZamAudio", "ZamComp", "Something else"));
}

TEST (FaceShot, RackScriptLeavesThePresetReplyEmptyFromVersionThree)
{
    const juce::String script = "x;state.presetReply='Screenshot preview';y";
    EXPECT_EQ (rackCaptureScript (script, "2.9.1"), script);
    EXPECT_EQ (rackCaptureScript (script, "3.0.0"), "x;state.presetReply='';y");
    EXPECT_TRUE (isRackPlugin ("My kxq rack"));
    EXPECT_FALSE (isRackPlugin ("ZamComp"));
}

TEST (FaceShot, PngIsWrittenWholeAndAFailedWriteLeavesNothing)
{
    const auto target = home().getChildFile ("faces/new/picture.png");
    writeBytes (target, juce::String::repeatedString ("stale ", 50000));

    const auto image = darkWith (300, 200, { 20, 20, 200, 100 });
    ASSERT_TRUE (writePng (image, target));
    const auto read = juce::ImageFileFormat::loadFrom (target);
    EXPECT_EQ (read.getBounds(), image.getBounds());
    // The old file held 300,000 bytes, so a smaller size shows that its tail is not left behind
    // the new picture.
    EXPECT_LT (target.getSize(), 300000);

    const auto blocked = home().getChildFile ("blocked.png");
    blockWithFolder (blocked);
    EXPECT_FALSE (writePng (image, blocked));
    EXPECT_TRUE (blocked.isDirectory());
    // No plain file beside the blocked target means that no temporary or half-written picture
    // stays behind.
    EXPECT_EQ (blocked.getParentDirectory().findChildFiles (juce::File::findFiles, false).size(), 0);

    // A picture folder that is gone (its drive taken out) is not made again.
    const auto gone = home().getChildFile ("media/USB/picture.png");
    EXPECT_FALSE (writePng (image, gone));
    EXPECT_FALSE (home().getChildFile ("media").exists());
}
}
