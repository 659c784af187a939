/*
 * Checks how the pictures of plugin faces are named, addressed, judged and thrown away. The
 * helpers make pictures of known content: one flat colour to count as blank, seeded noise to count
 * as usable, and black with stripes for the border between the two. Where a test rewrites a file,
 * it first asks for the address or the verdict, then rewrites under the same name and asks again,
 * so the order of the steps matters. An answer kept from the first file must not outlive the
 * rewrite.
 */
#include "library/FaceGrabber.h"
#include "library/GalleryPreviews.h"
#include "library/StoragePaths.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <functional>

namespace studio
{
namespace
{
TEST (FaceFiles, PictureNamesAreFnv1aWithTheProjectsOffsetBasis)
{
    // The hash has 64 bits, so a full name has 16 hex digits before the ending. The third has 14,
    // so its value begins with two zero digits; padding it would give the same identifier another
    // file name.
    const std::pair<const char*, const char*> cases[] = {
        { "abc", "e16801510db89efd.png" },
        { "", "14650fb0739d0383.png" },
        { "VST3-Plugin-39300", "dff3130e2a070b.png" }, // leading zero nibbles are not written
        { "\xce\xa9-\xc3\xa9", "256bf9e8ed2f4051.png" }, // UTF-8 bytes are hashed
    };

    for (const auto& [identifier, name] : cases)
    {
        // Reads the bytes as UTF-8, so that the last case becomes two accented or Greek letters
        // around a dash and not one character per byte.
        const auto id = juce::String (juce::CharPointer_UTF8 (identifier));
        EXPECT_EQ (FaceGrabber::fileNameFor (id), name) << identifier;
        EXPECT_EQ (FaceGrabber::fileFor (id), StoragePaths::screenshotFolder().getChildFile (name));
    }
}

TEST (FaceFiles, UrlCarriesAMarkOfTheFileVersion)
{
    // Asked while the picture does not exist yet, which gives the mark 0. It has to stay above the
    // write.
    EXPECT_EQ (FaceGrabber::urlFor ("abc"), "faces/e16801510db89efd.png?v=0");

    const auto file = FaceGrabber::fileFor ("abc");
    test::writeBytes (file, "x");
    // The mark depends on the file just written, so only its form is checked: lower-case hex of at
    // most 16 digits, the room a 64-bit value needs.
    const auto mark = FaceGrabber::urlFor ("abc").fromFirstOccurrenceOf ("?v=", false, false);
    EXPECT_TRUE (mark.containsOnly ("0123456789abcdef")) << mark;
    EXPECT_LE (mark.length(), 16);
    EXPECT_EQ (FaceGrabber::urlFor ("abc"), "faces/e16801510db89efd.png?v=" + mark) << "reading it again is the same address";
}

TEST (FaceFiles, HasPictureReadsOnlyThePngHeader)
{
    const auto dir = test::home().getChildFile ("headers");
    // A full header here is 24 bytes: 8 of signature, 4 of chunk length, 4 of chunk name, then 4
    // each for width and height, so 00 00 00 10 is 16 pixels. The lengths are passed because the
    // zeros inside would end a C string early. The first case has no image data and still counts,
    // so true does not mean that the file can be decoded.
    const std::pair<juce::MemoryBlock, bool> cases[] = {
        { juce::MemoryBlock ("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10", 24), true },
        { juce::MemoryBlock ("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\0\0\0\0\x10", 24), false },  // zero width
        { juce::MemoryBlock ("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\0", 24), false },  // zero height
        { juce::MemoryBlock ("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0", 23), false },    // short
        { juce::MemoryBlock ("GIF89a..........\0\0\0\x10\0\0\0\x10", 24), false },
    };

    int n = 0;

    for (const auto& [bytes, expected] : cases)
    {
        const auto file = dir.getChildFile (juce::String (n++) + ".png");
        dir.createDirectory();
        file.replaceWithData (bytes.getData(), bytes.getSize());
        EXPECT_EQ (FaceGrabber::hasPicture (file), expected) << n;
    }

    EXPECT_FALSE (FaceGrabber::hasPicture (dir.getChildFile ("missing.png")));
}

juce::Image filled (int w, int h, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    image.clear (image.getBounds(), colour);
    return image;
}

// The fixed seed makes the picture repeatable. Noise also compresses badly, which the retake test
// relies on to get a PNG larger than that of a flat black picture.
juce::Image noisy (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Random random (42);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                                                  (juce::uint8) random.nextInt (256)));
    return image;
}

/** Black, with a few coloured stripes that hit the given number of sample columns. */
juce::Image blackWithControls (int columnsHit)
{
    auto image = filled (480, 360, juce::Colours::black);
    juce::Graphics g (image);
    g.setColour (juce::Colours::orange);

    for (int c = 0; c < columnsHit; ++c)
    {
        // The centre of one of 24 columns, each 20 pixels wide: 10 for c = 0 and 30 for c = 1. The
        // first stripe covers 8 to 12, so it holds the centre with two pixels to spare on either
        // side and stays clear of the next column.
        const auto x = ((2 * c + 1) * 480) / 48;
        g.fillRect (x - 2, 0, 5, 360); // a column of 18 samples
    }

    return image;
}

TEST (FaceFiles, BlankScreenshotThresholds)
{
    struct Case { const char* what; juce::Image image; bool blank; };

    // The size cases are noise, so that only their size can make them blank: 119 and 79 are one
    // short, 120 x 80 is just enough. The stripes place the limit for content somewhere above 18
    // samples and no higher than 36.
    const Case cases[] = {
        { "invalid", juce::Image(), true },
        { "119 wide", noisy (119, 500), true },
        { "79 high", noisy (500, 79), true },
        { "120 x 80 noise", noisy (120, 80), false },
        { "mid grey", filled (800, 600, juce::Colour (0xff808080)), true },
        { "white", filled (800, 600, juce::Colours::white), true },
        { "transparent colour", filled (800, 600, juce::Colours::orange.withAlpha (0.3f)), true },
        { "black, one control column", blackWithControls (1), true },   // 18 content samples
        { "black, two control columns", blackWithControls (2), false }, // 36 content samples, varied
        { "noise", noisy (640, 480), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (blankScreenshot (c.image), c.blank) << c.what;
}

void savePng (const juce::Image& image, const juce::File& file)
{
    // A FileOutputStream on an existing file starts at its end, so without this the new PNG would
    // land behind the old one and a reader would still decode the old.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

TEST (FaceFiles, ARetakeWithinTheSameSecondIsToldApart)
{
    // A good picture, then a black one padded to the same number of bytes
    // (a PNG reader stops at its end), within one second: the page address,
    // the usability record and the preview names must all follow the second.
    juce::MemoryOutputStream good, black;
    juce::PNGImageFormat().writeImageToStream (noisy (200, 150), good);
    juce::PNGImageFormat().writeImageToStream (filled (200, 150, juce::Colours::black), black);
    // Were the black PNG the larger one, setSize would cut it short instead of filling it up with
    // zeros.
    ASSERT_LT (black.getDataSize(), good.getDataSize());
    juce::MemoryBlock retake (black.getData(), black.getDataSize());
    retake.setSize (good.getDataSize(), true);

    // Ends in 100 ms, so 400 ms more makes 500 and both times lie in second 1700000123.
    const juce::int64 taken = 1700000123100;

    struct Case
    {
        const char* how;
        std::function<void (const juce::File&)> rewrite;
    };

    const Case cases[] = {
        { "written over in place 400 ms later", [&] (const juce::File& file)
          {
              juce::FileOutputStream out (file);
              ASSERT_TRUE (out.openedOk());
              // The stream opens at the end of the file. Written from there, the retake would be
              // appended and the size check after the rewrite would fail.
              out.setPosition (0); // no truncation: the same inode
              out.write (retake.getData(), retake.getSize());
              out.flush();
              test::setModifiedMs (file, taken + 400);
          } },
        { "swapped in by rename with the same time (a copy that keeps its times)", [&] (const juce::File& file)
          {
              const auto copy = file.getSiblingFile ("copy.tmp");
              ASSERT_TRUE (copy.replaceWithData (retake.getData(), retake.getSize()));
              // Set before the move, as a rename keeps the time. Size and time then both match the
              // first picture, so neither can tell the two apart.
              test::setModifiedMs (copy, taken);
              ASSERT_TRUE (copy.moveFileTo (file));
          } },
    };

    ASSERT_TRUE (StoragePaths::screenshotFolder().createDirectory().wasOk());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        const auto file = FaceGrabber::fileFor ("abc");
        file.deleteFile();
        ASSERT_TRUE (file.replaceWithData (good.getData(), good.getDataSize()));
        test::setModifiedMs (file, taken);
        const auto firstUrl = FaceGrabber::urlFor ("abc");
        const auto firstPreview = GalleryPreviews::cached (file);
        // Gives a verdict before the rewrite, so that the last check would catch it being reused
        // for the black picture.
        EXPECT_TRUE (FaceGrabber::isUsable (file));

        c.rewrite (file);
        ASSERT_EQ (file.getSize(), (juce::int64) good.getDataSize());

        EXPECT_NE (FaceGrabber::urlFor ("abc"), firstUrl);
        EXPECT_NE (GalleryPreviews::cached (file), firstPreview);
        EXPECT_FALSE (FaceGrabber::isUsable (file));
    }
}

TEST (FaceFiles, IsUsableDecodesAgainOnlyWhenTheFileChanges)
{
    const auto file = StoragePaths::screenshotFolder().getChildFile ("face.png");
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    savePng (noisy (200, 150), file);
    file.setLastModificationTime (juce::Time (1600000000000));
    EXPECT_TRUE (FaceGrabber::isUsable (file));

    // A rewrite given back the old time is still seen: a file's version is
    // more than its time (two captures can fall within one clock tick).
    savePng (filled (200, 150, juce::Colours::black), file);
    file.setLastModificationTime (juce::Time (1600000000000));
    EXPECT_FALSE (FaceGrabber::isUsable (file));

    savePng (noisy (200, 150), file);
    EXPECT_TRUE (FaceGrabber::isUsable (file));

    test::writeBytes (file, "tiny");
    EXPECT_FALSE (FaceGrabber::isUsable (file));
    EXPECT_FALSE (FaceGrabber::isUsable (file.getSiblingFile ("missing.png")));
}

TEST (FaceFiles, DiscardBlankFacesKeepsOnlyUsablePictures)
{
    const auto dir = StoragePaths::screenshotFolder();
    ASSERT_TRUE (dir.createDirectory().wasOk());
    savePng (noisy (200, 150), dir.getChildFile ("good.png"));
    // A complete PNG that decodes well, so it goes for its content and not for being damaged.
    savePng (filled (200, 150, juce::Colours::white), dir.getChildFile ("white.png"));
    test::writeBytes (dir.getChildFile ("notes.txt"), "kept: not a picture");

    FaceGrabber::discardBlankFaces();

    EXPECT_TRUE (dir.getChildFile ("good.png").existsAsFile());
    EXPECT_FALSE (dir.getChildFile ("white.png").exists());
    EXPECT_TRUE (dir.getChildFile ("notes.txt").existsAsFile());
}
}
}
