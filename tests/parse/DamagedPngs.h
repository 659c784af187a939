/*
 * Makes a list of broken variants of one good PNG, each with a short description, for tests that
 * hand them to a reader. For most cases damagedPngs() copies the good bytes, or the front part of
 * them; the finer damages then look up a chunk with find() and change bytes in place. fixCrc()
 * must come after the last change to a chunk, since it works from the bytes as they then stand.
 * The helpers in damaged_png also serve for a single change outside that list.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace studio::test
{
/** Damaged copies of a good PNG, as a picture folder may hold them after a
    full disk, a crash while writing or another program's mistake. Each
    damage is made chunk by chunk, with the chunk's CRC set right again where
    only the content is meant to be wrong. */
namespace damaged_png
{
    // The CRC-32 of the PNG format, one bit at a time, lowest bit first. 0u - (crc & 1u) is all
    // ones when the low bit is set and 0 otherwise, so the polynomial is applied only when a 1 is
    // shifted out. With size 0 the two inversions cancel and the result is 0.
    inline juce::uint32 crc32 (const juce::uint8* data, size_t size)
    {
        juce::uint32 crc = 0xffffffffu;

        for (size_t i = 0; i < size; ++i)
        {
            crc ^= data[i];

            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }

        return crc ^ 0xffffffffu;
    }

    struct Chunk
    {
        size_t start = 0;    // of the length field
        juce::uint32 length = 0;
        juce::String type;

        // Length and type take four bytes each. An IHDR chunk at 8 with length 13 has its content
        // at 16, its CRC at 29 and its end at 33.
        size_t data() const { return start + 8; }
        size_t crc() const { return data() + length; }
        size_t end() const { return crc() + 4; }
    };

    inline std::vector<Chunk> chunksOf (const juce::MemoryBlock& png)
    {
        std::vector<Chunk> chunks;
        const auto* bytes = static_cast<const juce::uint8*> (png.getData());

        // Begins behind the 8 signature bytes. The smallest chunk has 12 bytes (length, type,
        // CRC), so the reads of length and type stay inside the block.
        for (size_t at = 8; at + 12 <= png.getSize();)
        {
            Chunk chunk;
            chunk.start = at;
            chunk.length = juce::ByteOrder::bigEndianInt (bytes + at);
            chunk.type = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + at + 4), 4);

            // A length that runs past the block ends the walk; the chunks found so far are kept.
            if (chunk.end() > png.getSize())
                break;

            chunks.push_back (chunk);
            at = chunk.end();
        }

        return chunks;
    }

    // Four bytes from at must lie within the block. 100000, for example, is written as 00 01 86
    // a0.
    inline void putBigEndian (juce::MemoryBlock& png, size_t at, juce::uint32 value)
    {
        auto* bytes = static_cast<juce::uint8*> (png.getData()) + at;
        bytes[0] = (juce::uint8) (value >> 24);
        bytes[1] = (juce::uint8) (value >> 16);
        bytes[2] = (juce::uint8) (value >> 8);
        bytes[3] = (juce::uint8) value;
    }

    // The CRC covers type and content but not the length field, hence start + 4 and length + 4.
    inline void fixCrc (juce::MemoryBlock& png, const Chunk& chunk)
    {
        const auto* bytes = static_cast<const juce::uint8*> (png.getData());
        putBigEndian (png, chunk.crc(), crc32 (bytes + chunk.start + 4, chunk.length + 4));
    }

    // Gives the first chunk of the type, or the last one when last is set. Without a match start
    // and length are 0, which is no real chunk, so callers ask for types the PNG is known to hold.
    inline Chunk find (const juce::MemoryBlock& png, const char* type, bool last = false)
    {
        Chunk found;

        for (const auto& chunk : chunksOf (png))
            if (chunk.type == type)
            {
                found = chunk;

                if (! last)
                    break;
            }

        return found;
    }
}

struct DamagedPng
{
    const char* what;
    juce::MemoryBlock bytes;
};

/** The damaged copies of good, a PNG of at least a few kilobytes. */
inline std::vector<DamagedPng> damagedPngs (const juce::MemoryBlock& good)
{
    using namespace damaged_png;
    std::vector<DamagedPng> cases;
    const auto size = good.getSize();

    cases.push_back ({ "an empty file", {} });
    cases.push_back ({ "the signature alone", juce::MemoryBlock (good.getData(), 8) });
    // 20 bytes end right behind the width, before the height.
    cases.push_back ({ "cut off in the header", juce::MemoryBlock (good.getData(), 20) });
    cases.push_back ({ "cut off in the picture data", juce::MemoryBlock (good.getData(), size / 2) });
    // The closing IEND chunk takes 12 bytes, so the cut also removes the 28 bytes before it.
    cases.push_back ({ "cut off 40 bytes before its end", juce::MemoryBlock (good.getData(), size - 40) });

    {
        auto png = good;
        const auto idat = find (png, "IDAT");
        // XOR with a value other than 0 changes the byte whatever it was. The CRC is left wrong on
        // purpose.
        static_cast<juce::uint8*> (png.getData())[idat.crc()] ^= 0x5a;
        cases.push_back ({ "a wrong CRC in the picture data", png });
    }
    {
        // The zlib check value (Adler-32) closes the compressed stream: the
        // last four bytes of the last IDAT chunk.
        auto png = good;
        const auto idat = find (png, "IDAT", true);
        static_cast<juce::uint8*> (png.getData())[idat.crc() - 1] ^= 0x5a;
        fixCrc (png, idat);
        cases.push_back ({ "a wrong zlib check value", png });
    }
    {
        auto png = good;
        const auto idat = find (png, "IDAT");
        auto* bytes = static_cast<juce::uint8*> (png.getData());

        // Overwrites up to 64 bytes from a third of the way in, and stops at crc() when the chunk
        // is short.
        for (size_t i = idat.data() + idat.length / 3; i < idat.data() + idat.length / 3 + 64 && i < idat.crc(); ++i)
            bytes[i] = (juce::uint8) (0xff - (i & 0x0f));

        fixCrc (png, idat);
        cases.push_back ({ "damaged compressed data", png });
    }
    {
        auto png = good;
        const auto ihdr = find (png, "IHDR");
        putBigEndian (png, ihdr.data(), 100000);
        putBigEndian (png, ihdr.data() + 4, 100000);
        fixCrc (png, ihdr);
        cases.push_back ({ "a declared size of 100000 x 100000", png });
    }
    {
        auto png = good;
        const auto ihdr = find (png, "IHDR");
        // The largest width the format permits, 2147483647, so the field is valid in itself; the
        // height is left alone.
        putBigEndian (png, ihdr.data(), 0x7fffffff);
        fixCrc (png, ihdr);
        cases.push_back ({ "a declared width of 2^31 - 1", png });
    }
    {
        auto png = good;
        const auto ihdr = find (png, "IHDR");
        putBigEndian (png, ihdr.data() + 4, 0);
        fixCrc (png, ihdr);
        cases.push_back ({ "a declared height of 0", png });
    }
    {
        const juce::String text ("This is a text file that another program saved under a picture's name.\n");
        cases.push_back ({ "a text file", juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()) });
    }
    {
        juce::MemoryBlock png (good.getData(), 8);
        // A fixed seed gives the same noise in each run, so a failure can be repeated.
        juce::Random random (2024);

        for (int i = 0; i < 4096; ++i)
        {
            const auto byte = (juce::uint8) random.nextInt (256);
            png.append (&byte, 1);
        }

        cases.push_back ({ "a PNG signature followed by noise", png });
    }

    return cases;
}
}
