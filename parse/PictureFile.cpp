/*
 * Turns PNG bytes, from memory or from a file, into a JUCE image, giving an invalid image on
 * failure. A file is first read whole under a byte cap and then takes the same path as bytes in
 * memory. The header is checked against the size limits before any pixel buffer exists; libpng
 * then fills a plain 8-bit buffer, which is copied row by row into the image. Running out of
 * memory also ends as an invalid image.
 */
#include "parse/PictureFile.h"

#include "parse/FileBytes.h"

#include <png.h>

#include <new>
#include <vector>

namespace studio::guarded
{
namespace
{
    /** A simplified-interface read, whose state is always released. */
    struct PngRead
    {
        png_image image {};

        // libpng refuses to begin a read when the version field does not match, so it is set
        // first.
        PngRead() { image.version = PNG_IMAGE_VERSION; }
        ~PngRead() { png_image_free (&image); }

        // The image holds a pointer to libpng's read state; a copy would free it twice.
        PngRead (const PngRead&) = delete;
        PngRead& operator= (const PngRead&) = delete;
    };

    juce::Image decode (const void* data, std::size_t size)
    {
        // The size test comes first because the signature check reads 8 bytes.
        if (data == nullptr || size < 8 || png_sig_cmp (static_cast<png_const_bytep> (data), 0, 8) != 0)
            return {};

        PngRead read;
        auto& png = read.image;

        if (png_image_begin_read_from_memory (&png, data, size) == 0)
            return {};

        // Multiplied in 64 bits. The side limit alone is not enough: 16384 x 16384 is 2^28 pixels
        // and is refused, while 8192 x 8192 is exactly 2^26 and passes.
        if (png.width == 0 || png.height == 0 || png.width > maxPictureSide || png.height > maxPictureSide
            || (std::uint64_t) png.width * png.height > maxPicturePixels)
            return {};

        // A file with an alpha channel or a transparent colour keeps its
        // transparency; all others are opaque RGB.
        const bool transparent = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
        // Must be set before the stride and buffer size are worked out, as both follow from the
        // format.
        png.format = transparent ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;

        // A 16-bit file without colour-space chunks is taken as sRGB, like
        // an 8-bit one, rather than as linear light: its channels are only
        // narrowed to 8 bits.
        png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;

        const auto channels = (int) PNG_IMAGE_SAMPLE_CHANNELS (png.format);
        const auto stride = (std::size_t) PNG_IMAGE_ROW_STRIDE (png);
        std::vector<std::uint8_t> pixels ((std::size_t) PNG_IMAGE_BUFFER_SIZE (png, stride));

        if (png_image_finish_read (&png, nullptr, pixels.data(), (png_int_32) stride, nullptr) == 0)
            return {};

        const auto width = (int) png.width;
        const auto height = (int) png.height;

        juce::Image image (transparent ? juce::Image::ARGB : juce::Image::RGB, width, height, transparent);
        image.getProperties()->set ("originalImageHadAlpha", image.hasAlphaChannel());

        const bool alpha = image.hasAlphaChannel();
        const juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
        {
            const auto* src = pixels.data() + stride * (std::size_t) y;
            auto* dest = out.getLinePointer (y);

            for (int x = 0; x < width; ++x)
            {
                const auto a = channels == 4 ? src[3] : (juce::uint8) 0xff;

                if (alpha)
                {
                    auto* pixel = reinterpret_cast<juce::PixelARGB*> (dest);
                    pixel->setARGB (a, src[0], src[1], src[2]);
                    // libpng delivers straight alpha here, while PixelARGB holds colours already
                    // scaled by it.
                    pixel->premultiply();
                }
                else
                {
                    reinterpret_cast<juce::PixelRGB*> (dest)->setARGB (0, src[0], src[1], src[2]);
                }

                // The image decides its own bytes per pixel, so dest and src advance separately.
                dest += out.pixelStride;
                src += channels;
            }
        }

        return image;
    }
}

juce::Image decodePicture (const void* data, std::size_t size)
{
    try
    {
        return decode (data, size);
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

juce::Image readPicture (const juce::File& file)
{
    try
    {
        // Only a regular file, never more than the cap, whatever size it reports.
        std::string bytes;

        if (guarded::readFileBytes (file, bytes, (size_t) maxPictureFileBytes) != guarded::FileRead::read || bytes.size() < 8)
            return {};

        return decodePicture (bytes.data(), bytes.size());
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}
}
