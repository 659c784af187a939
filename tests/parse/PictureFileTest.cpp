/*
 * Checks the decoder in guarded with good PNGs of several layouts, with damaged or foreign files
 * and with pictures at the size limits. Good pictures come from JUCE's writer or from libpng and
 * are decoded twice, by juce::PNGImageFormat and by decodePicture(), and both results must agree
 * down to the raw bytes. Bad input comes mainly from damagedPngs() and must give an invalid image,
 * both from memory and through readPicture().
 */
#include "parse/PictureFile.h"
#include "tests/parse/DamagedPngs.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <png.h>

namespace studio::test
{
namespace
{
    // The seed is fixed, but nothing may rely on exact colours: the order in which the nextInt()
    // calls are made as arguments is left to the compiler.
    juce::Image noisy (juce::Image::PixelFormat format, int width, int height)
    {
        juce::Image image (format, width, height, true);
        juce::Random random (7);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                                                      (juce::uint8) random.nextInt (256),
                                                      format == juce::Image::ARGB ? (juce::uint8) random.nextInt (256)
                                                                                  : (juce::uint8) 255));

        return image;
    }

    juce::MemoryBlock frameworkPng (const juce::Image& image)
    {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    }

    /** A PNG of another layout than the framework writes (grey, palette), by
        libpng's own writer. */
    juce::MemoryBlock libpngPng (png_uint_32 format, int width, int height)
    {
        // Set to zero first, as libpng wants its internal pointer null, and then given the
        // version, without which the writer refuses the structure.
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        image.width = (png_uint_32) width;
        image.height = (png_uint_32) height;
        image.format = format;

        // For a palette this counts the channels of a colour and not the bytes of a pixel. With
        // RGBA, 50 x 30 pixels first give 6000 bytes, which are cut to 1500 below, one index for
        // each pixel.
        const auto channels = (int) PNG_IMAGE_SAMPLE_CHANNELS (format);
        std::vector<juce::uint8> pixels ((size_t) (width * height * channels));
        // Room for 256 colours of up to four bytes; an RGB palette uses only the first 768.
        std::vector<juce::uint8> colours (256 * 4);
        juce::Random random (11);

        if ((format & PNG_FORMAT_FLAG_COLORMAP) != 0)
        {
            image.colormap_entries = 256;

            for (auto& c : colours)
                c = (juce::uint8) random.nextInt (256);

            for (auto& p : pixels)
                p = (juce::uint8) random.nextInt (256);

            pixels.resize ((size_t) (width * height));
        }
        else
        {
            for (auto& p : pixels)
                p = (juce::uint8) random.nextInt (256);
        }

        png_alloc_size_t size = 0;
        const auto* colourMap = (format & PNG_FORMAT_FLAG_COLORMAP) != 0 ? colours.data() : nullptr;

        // The first call has no memory to write to and only works out the size, the second one
        // writes. A row stride of 0 means lines without gaps. A failure in either gives an empty
        // block, which the test catches by its size.
        if (png_image_write_to_memory (&image, nullptr, &size, 0, pixels.data(), 0, colourMap) == 0)
            return {};

        juce::MemoryBlock bytes (size);

        if (png_image_write_to_memory (&image, bytes.getData(), &size, 0, pixels.data(), 0, colourMap) == 0)
            return {};

        // The second call sets size to the bytes really written, so the block is trimmed to that.
        bytes.setSize (size);
        return bytes;
    }

    /** The raw pixel bytes of each line (premultiplied, as stored). */
    std::vector<juce::uint8> rawPixels (const juce::Image& image)
    {
        std::vector<juce::uint8> bytes;
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < image.getHeight(); ++y)
        {
            const auto* line = data.getLinePointer (y);
            // Only width * pixelStride bytes are taken from each line. Padding behind them is not
            // part of the picture and could make equal pictures differ.
            bytes.insert (bytes.end(), line, line + image.getWidth() * data.pixelStride);
        }

        return bytes;
    }

    // 160 x 120 x 3 = 57600 random bytes hardly shrink, so the file is well above the few
    // kilobytes damagedPngs() needs.
    juce::MemoryBlock goodPng() { return frameworkPng (noisy (juce::Image::RGB, 160, 120)); }
}

TEST (PictureFile, GoodPicturesGiveTheFrameworkReadersPixels)
{
    const struct { const char* what; juce::MemoryBlock bytes; } cases[] {
        { "opaque RGB, as the picture executable writes", frameworkPng (noisy (juce::Image::RGB, 173, 91)) },
        { "RGBA with every alpha", frameworkPng (noisy (juce::Image::ARGB, 64, 48)) },
        { "grey", libpngPng (PNG_FORMAT_GRAY, 50, 30) },
        { "grey with alpha", libpngPng (PNG_FORMAT_GA, 50, 30) },
        { "palette", libpngPng (PNG_FORMAT_RGB_COLORMAP, 50, 30) },
        { "palette with transparency", libpngPng (PNG_FORMAT_RGBA_COLORMAP, 50, 30) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_GT (c.bytes.getSize(), 0u);

        // false makes the stream read the block in place, which holds because c.bytes outlives it.
        juce::MemoryInputStream in (c.bytes, false);
        const auto before = juce::PNGImageFormat().decodeImage (in);
        const auto after = guarded::decodePicture (c.bytes.getData(), c.bytes.getSize());

        ASSERT_TRUE (before.isValid());
        ASSERT_TRUE (after.isValid());
        EXPECT_EQ (after.getFormat(), before.getFormat());
        EXPECT_EQ (after.getBounds(), before.getBounds());
        // Compared with == inside EXPECT_TRUE, so a failure does not print thousands of byte
        // values.
        EXPECT_TRUE (rawPixels (after) == rawPixels (before));
        // The reader has to set this JUCE property as well as the pixels. When it is missing, both
        // sides fall back to the same empty value.
        EXPECT_EQ (after.getProperties()->getWithDefault ("originalImageHadAlpha", {}),
                   before.getProperties()->getWithDefault ("originalImageHadAlpha", {}));
    }
}

TEST (PictureFile, DamagedOrForeignFilesAreNoPicture)
{
    // All in one process: the framework's reader ended the process at the
    // first of these.
    auto cases = damagedPngs (goodPng());

    {
        juce::MemoryOutputStream jpeg;
        juce::JPEGImageFormat().writeImageToStream (noisy (juce::Image::RGB, 160, 120), jpeg);
        cases.push_back ({ "a JPEG under a .png name", jpeg.getMemoryBlock() });
    }

    const auto file = home().getChildFile ("picture.png");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (guarded::decodePicture (c.bytes.getData(), c.bytes.getSize()).isValid());

        // Stops the test if the file cannot be replaced, since readPicture() would otherwise be
        // given the bytes of the case before.
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        EXPECT_FALSE (guarded::readPicture (file).isValid());
    }

    EXPECT_FALSE (guarded::readPicture (home().getChildFile ("missing.png")).isValid());
    EXPECT_FALSE (guarded::readPicture (home()).isValid());
    // A null pointer with a size other than 0 must be refused before a byte is read.
    EXPECT_FALSE (guarded::decodePicture (nullptr, 100).isValid());

    const auto good = goodPng();
    ASSERT_TRUE (file.replaceWithData (good.getData(), good.getSize()));
    // The path that held bad files now gives a picture, so the refusals above were due to the
    // content.
    EXPECT_EQ (guarded::readPicture (file).getBounds(), juce::Rectangle<int> (160, 120));
}

TEST (PictureFile, SizeLimits)
{
    // 16384 is the longest side taken, and 16385 is one too many, tried once as width and once as
    // height.
    const struct { int width, height; bool decoded; } cases[] {
        { 16384, 1, true },
        { 16385, 1, false },
        { 1, 16385, false },
    };

    for (const auto& c : cases)
    {
        juce::Image image (juce::Image::RGB, c.width, c.height, true);
        const auto bytes = frameworkPng (image);
        const auto decoded = guarded::decodePicture (bytes.getData(), bytes.getSize());
        EXPECT_EQ (decoded.isValid(), c.decoded) << c.width << " x " << c.height;
    }

    // More pixels than the limit allows, on sides that each are within it:
    // refused from the header, before anything is allocated.
    auto bytes = frameworkPng (juce::Image (juce::Image::RGB, 64, 64, true));
    const auto ihdr = damaged_png::find (bytes, "IHDR");
    // 16384 x 4097 is 67125248 pixels, one line more than 16384 x 4096 = 67108864.
    damaged_png::putBigEndian (bytes, ihdr.data(), 16384);
    damaged_png::putBigEndian (bytes, ihdr.data() + 4, 4097);
    // With a wrong CRC the header could be refused for that alone, and the size would not be
    // tested.
    damaged_png::fixCrc (bytes, ihdr);
    EXPECT_FALSE (guarded::decodePicture (bytes.getData(), bytes.getSize()).isValid());
}
}
