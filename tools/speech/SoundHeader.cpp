#include "tools/speech/SoundHeader.h"

#include <cmath>

namespace studio::speechtool
{
bool plausibleHeader (const juce::AudioFormatReader& reader)
{
    return reader.numChannels >= 1 && reader.numChannels <= maxChannels
        && std::isfinite (reader.sampleRate)
        && reader.sampleRate >= minSampleRate && reader.sampleRate <= maxSampleRate
        && reader.lengthInSamples >= 0;
}
}
