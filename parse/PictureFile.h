#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>

namespace studio::guarded
{
/** The one way the program decodes a picture file. Pictures come from the
    user's picture folder, where a file can be cut off (a full disk, a crash
    while it was written) or damaged by another program, so decoding must
    survive any bytes at all.

    The framework's PNG reader cannot be used for this: built against the
    system's libpng its error handler returns to libpng instead of leaving
    the read, and libpng then jumps into a stack frame that no longer
    exists, so the first damaged file ends the process. These functions
    read PNG files with libpng's simplified interface, which catches its
    own errors inside libpng and reports them as a failed read.

    Only PNG is read: every picture the program keeps is a PNG, and anything
    else (a JPEG or a text file under a ".png" name) is no picture. A file
    that cannot be decoded gives an invalid image, exactly like a missing
    one. The pixels are those the framework's reader gives for the same
    file (8-bit channels, alpha premultiplied, an RGB image when the file
    has no transparency). */

/** The longest side of a picture that is decoded. */
constexpr std::uint32_t maxPictureSide = 16384;

/** The most pixels a decoded picture may have (64 Mi, 256 MiB of pixels):
    a header claiming more is refused before anything is allocated. */
constexpr std::uint64_t maxPicturePixels = (std::uint64_t) 1 << 26;

/** The largest picture file that is read (512 MiB). */
constexpr std::int64_t maxPictureFileBytes = (std::int64_t) 512 * 1024 * 1024;

/** Decodes a PNG file; an invalid image when the file is missing, too
    large, not a PNG, damaged or larger than the limits above. */
juce::Image readPicture (const juce::File& file);

/** Decodes PNG data held in memory, with the same rules. */
juce::Image decodePicture (const void* data, std::size_t size);
}
