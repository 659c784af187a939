#pragma once

// 16-bit PCM helpers of the speech library.

#include <juce_core/juce_core.h>

#include <vector>

namespace quillmere::speech
{
/** A mono 16-bit PCM WAV file: the 44-byte header, then one little-endian
    sample per input sample (none when count is below 1). Samples are
    clamped to -1..1, scaled by 32767 and rounded to nearest, ties to even;
    a NaN sample is written as silence. The rate is the larger of sampleRate
    and 1, truncated. */
juce::MemoryBlock encodeWav (const float* samples, int count, double sampleRate);

/** Reads numBytes / 2 little-endian signed 16-bit samples (an odd last byte
    is ignored) into out, each divided by 32768, and returns their number. */
int decodePcm16 (const void* data, size_t numBytes, std::vector<float>& out);
}
