#include "tools/speech/SoundHeader.h"

#include <FLAC/stream_decoder.h>
// Only ov_fopen is used: not the header's own callback tables.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace studio::speechtool
{
bool plausibleHeader (const juce::AudioFormatReader& reader)
{
    return reader.numChannels >= 1 && reader.numChannels <= maxChannels
        && std::isfinite (reader.sampleRate)
        && reader.sampleRate >= minSampleRate && reader.sampleRate <= maxSampleRate
        && reader.lengthInSamples >= 0;
}

namespace
{
/** No real sound file has more chunks before its samples than this; a walk
    past it is of a made-up file. */
constexpr int maxChunks = 4096;

bool readTag (juce::InputStream& in, const char* tag)
{
    char bytes[4] {};
    return in.read (bytes, 4) == 4 && std::memcmp (bytes, tag, 4) == 0;
}

/** Where a WAV file's samples start (the body of its "data" chunk), or -1.
    The chunk sizes are little-endian; RF64's ds64 chunk is walked over like
    any other. */
juce::int64 wavSamplesStart (juce::InputStream& in, juce::int64 total)
{
    if (! in.setPosition (0))
        return -1;

    const bool riff = readTag (in, "RIFF");

    if (! riff && ! (in.setPosition (0) && readTag (in, "RF64")))
        return -1;

    in.skipNextBytes (4);

    if (! readTag (in, "WAVE"))
        return -1;

    juce::int64 at = 12;

    for (int i = 0; i < maxChunks && at + 8 <= total; ++i)
    {
        if (! in.setPosition (at))
            return -1;

        const bool data = readTag (in, "data");
        const auto size = (juce::int64) (juce::uint32) in.readInt();

        if (data)
            return at + 8;

        at += 8 + size + (size & 1);
    }

    return -1;
}

/** Where an AIFF or AIFF-C file's samples start (after the "SSND" chunk's
    offset and block size, and its offset further on), or -1. The sizes are
    big-endian. */
juce::int64 aiffSamplesStart (juce::InputStream& in, juce::int64 total)
{
    if (! in.setPosition (0) || ! readTag (in, "FORM"))
        return -1;

    in.skipNextBytes (4);

    if (! (readTag (in, "AIFF") || (in.setPosition (8) && readTag (in, "AIFC"))))
        return -1;

    juce::int64 at = 12;

    for (int i = 0; i < maxChunks && at + 8 <= total; ++i)
    {
        if (! in.setPosition (at))
            return -1;

        const bool sound = readTag (in, "SSND");
        const auto size = (juce::int64) (juce::uint32) in.readIntBigEndian();

        if (sound)
            return at + 16 + (juce::int64) (juce::uint32) in.readIntBigEndian();

        at += 8 + size + (size & 1);
    }

    return -1;
}

/** The frames a FLAC file's frames really hold, counted by decoding them
    all (their samples are not kept); the stream's header is not asked. */
juce::int64 decodedFlacFrames (const juce::File& file)
{
    struct Count
    {
        juce::int64 frames = 0;

        static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                     const FLAC__int32* const*, void* data)
        {
            static_cast<Count*> (data)->frames += frame->header.blocksize;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
    };

    auto* decoder = FLAC__stream_decoder_new();

    if (decoder == nullptr)
        return 0;

    Count count;

    if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), Count::write, nullptr,
                                        Count::error, &count) == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        FLAC__stream_decoder_process_until_end_of_stream (decoder);

    FLAC__stream_decoder_delete (decoder);
    return count.frames;
}

/** The frames an Ogg Vorbis file's packets really give, counted by decoding
    them all; the granule position its last page claims is not asked. */
juce::int64 decodedVorbisFrames (const juce::File& file)
{
    OggVorbis_File vorbis {};

    if (ov_fopen (file.getFullPathName().toRawUTF8(), &vorbis) != 0)
        return 0;

    juce::int64 frames = 0;

    for (;;)
    {
        float** pcm = nullptr;
        int section = 0;
        const auto got = ov_read_float (&vorbis, &pcm, 4096, &section);

        if (got == OV_HOLE)
            continue;

        if (got <= 0)
            break;

        frames += got;
    }

    ov_clear (&vorbis);
    return frames;
}
}

juce::int64 framesPresent (const juce::File& file, const juce::AudioFormatReader& reader)
{
    const auto name = reader.getFormatName();
    const bool wav = name == "WAV file";

    // A compressed file's length is what its packets decode to: a header
    // claiming 2^35 samples held --play and recognition for hours.
    if (name == "FLAC file")
        return decodedFlacFrames (file);

    if (name == "Ogg-Vorbis file")
        return decodedVorbisFrames (file);

    if (! wav && name != "AIFF file")
        return reader.lengthInSamples;

    const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) reader.bitsPerSample / 8;
    juce::FileInputStream in (file);

    if (bytesPerFrame <= 0 || ! in.openedOk())
        return 0;

    const auto total = in.getTotalLength();
    const auto start = wav ? wavSamplesStart (in, total) : aiffSamplesStart (in, total);

    // The framework found the samples where this walk does; should it not,
    // nothing the file holds is taken for sound.
    if (start < 0 || start >= total)
        return 0;

    return juce::jlimit<juce::int64> (0, reader.lengthInSamples, (total - start) / bytesPerFrame);
}
}
