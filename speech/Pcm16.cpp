/*
 * Converts between float samples and 16-bit little-endian PCM in memory: encoding adds a WAV
 * header, while decoding expects bare sample bytes and parses no header.
 */
#include "speech/Pcm16.h"

#include <cmath>

namespace quillmere::speech
{
namespace
{
void put32 (juce::MemoryOutputStream& out, juce::uint32 value) { out.writeInt ((int) value); }
void put16 (juce::MemoryOutputStream& out, juce::uint16 value) { out.writeShort ((short) value); }

juce::int16 toPcm16 (float sample)
{
    // NaN would pass through the clamp, and converting it to an integer is undefined.
    if (std::isnan (sample))
        return 0;

    const auto clamped = juce::jlimit (-1.0, 1.0, (double) sample);
    return (juce::int16) std::nearbyint (clamped * 32767.0);
}
}

juce::MemoryBlock encodeWav (const float* samples, int count, double sampleRate)
{
    const auto n = (juce::uint32) (count > 0 && samples != nullptr ? count : 0);
    const auto rate = (juce::uint32) std::max (sampleRate, 1.0);

    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.preallocate (44 + 2 * (size_t) n);

    // MemoryOutputStream writes numbers little-endian.
    out.write ("RIFF", 4);
    // The RIFF size leaves out the first 8 bytes: 100 samples give 236 here and 200 for the data
    // chunk.
    put32 (out, 2 * n + 36);
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    put32 (out, 16);
    put16 (out, 1);         // PCM
    put16 (out, 1);         // mono
    put32 (out, rate);
    put32 (out, rate * 2);  // bytes per second
    put16 (out, 2);         // bytes per frame
    put16 (out, 16);        // bits per sample
    out.write ("data", 4);
    put32 (out, 2 * n);

    for (juce::uint32 i = 0; i < n; ++i)
        out.writeShort (toPcm16 (samples[i]));

    // Trims the block to the bytes written, which must happen before the return, ahead of the
    // stream's destructor.
    out.flush();
    return block;
}

int decodePcm16 (const void* data, size_t numBytes, std::vector<float>& out)
{
    const auto count = numBytes / 2;
    const auto* bytes = static_cast<const unsigned char*> (data);
    out.resize (count);

    for (size_t i = 0; i < count; ++i)
    {
        // Going through 16 bits restores the sign: bytes 00 80 make 32768, then -32768, which
        // decodes to -1.0.
        const auto value = (juce::int16) (juce::uint16) (bytes[2 * i] | (bytes[2 * i + 1] << 8));
        out[i] = (float) value / 32768.0f;
    }

    return (int) count;
}
}
