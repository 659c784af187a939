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

/** The sample frames whose bytes the file really holds. A WAV or AIFF
    header gives its length as a claim that a streamed file cannot know (a
    WAV written as it was recorded claims 0xFFFFFFFF bytes, or near it), and
    the framework's readers give silence past the end of the file for as
    long as the claim says: for these the length is cut to the bytes after
    the start of the samples. The other formats' readers count what their
    decoder finds, and their length is taken as it is. */
juce::int64 framesPresent (const juce::File& file, const juce::AudioFormatReader& reader);
}
