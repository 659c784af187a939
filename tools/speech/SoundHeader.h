#pragma once

// What a sound file's header may claim before any sample is read.

#include <juce_audio_formats/juce_audio_formats.h>

namespace studio::speechtool
{
/** The most channels and the range of sample rates a real recording or cue
    sound has; a header outside them is damaged or made up. */
constexpr unsigned int maxChannels = 64;
constexpr double minSampleRate = 1000.0;
constexpr double maxSampleRate = 768000.0;

/** True when the reader's header describes sound this helper can take: a
    channel count and sample rate in the ranges above and a length that is
    not negative. Checked before any buffer is sized from the header. */
bool plausibleHeader (const juce::AudioFormatReader& reader);
}
