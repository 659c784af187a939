/*
 * Gives the speech tests a sink that records its calls and samples, and helpers that turn PCM
 * values and memory blocks into byte strings for comparison.
 */
#pragma once

#include "speech/Http.h"

#include <string>
#include <vector>

namespace quillmere::speech::test
{
/** A sink that keeps what it was given, in order. */
struct RecordingSink : PcmSink
{
    std::vector<std::string> calls;   ///< "begin 24000", "write 2048", "end"
    std::vector<float> samples;
    std::function<void()> onWrite;

    void begin (double rate) override { calls.push_back ("begin " + std::to_string ((int) rate)); }

    void write (const float* data, int count) override
    {
        calls.push_back ("write " + std::to_string (count));
        samples.insert (samples.end(), data, data + count);

        // Runs once the call and its samples are recorded, so the hook already sees this write.
        if (onWrite)
            onWrite();
    }

    void end() override { calls.push_back ("end"); }
};

/** Little-endian 16-bit PCM of these values. */
inline std::string pcm16 (const std::vector<int>& values)
{
    std::string bytes;

    for (auto v : values)
    {
        // Low byte first: 258 becomes 02 01, and -2 becomes fe ff.
        bytes += (char) (v & 0xff);
        bytes += (char) ((v >> 8) & 0xff);
    }

    return bytes;
}

inline std::string bytesOf (const juce::MemoryBlock& block)
{
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}
}
