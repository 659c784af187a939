#include "platform/Subprocess.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace studio
{
namespace
{
struct Run
{
    int exitCode = -1;
    juce::String out, err;
};

/** Runs the speech helper with standard error sent to a file of its own, so
    the two streams can be told apart. */
Run speech (const juce::StringArray& arguments, int limitMs = 120000)
{
    const auto errors = test::home().getChildFile ("stderr.txt");
    errors.deleteFile();

    juce::StringArray command { "/bin/sh", "-c", "exe=\"$1\"; err=\"$2\"; shift 2; exec \"$exe\" \"$@\" 2>\"$err\"",
                                "sh", KXQ_SPEECH_PATH, errors.getFullPathName() };
    command.addArray (arguments);

    const auto run = platform::runProcess (command, limitMs);
    EXPECT_EQ (run.ending, platform::ProcessRun::Ending::exited) << arguments.joinIntoString (" ");
    return { run.exitCode, run.output.toString(), errors.loadFileAsString() };
}

/** Runs a tool that makes a test recording. */
void make (const juce::StringArray& command)
{
    const auto run = platform::runProcess (command, 60000);
    ASSERT_TRUE (run.succeeded()) << command.joinIntoString (" ") << "\n" << run.output.toString();
}

/** A spoken English command, as the speech synthesiser says it (22050 Hz),
    and brought to 16 kHz mono 16-bit. */
const char* const command = "stop the music and play the next track";

juce::File spoken (bool at16kHz)
{
    const auto raw = test::home().getChildFile ("command-22k.wav");
    const auto converted = test::home().getChildFile ("command-16k.wav");

    if (! raw.existsAsFile())
        make ({ "/usr/bin/espeak-ng", "-v", "en-us", "-s", "140", "-w", raw.getFullPathName(), command });

    // Without dither: sox's dither is random, and about one conversion in
    // six made the recogniser mishear the first words.
    if (at16kHz && ! converted.existsAsFile())
        make ({ "/usr/bin/sox", "-D", raw.getFullPathName(), "-r", "16000", "-c", "1", "-b", "16", converted.getFullPathName() });

    return at16kHz ? converted : raw;
}

juce::File silence()
{
    const auto file = test::home().getChildFile ("silence.wav");
    make ({ "/usr/bin/sox", "-n", "-r", "16000", "-c", "1", "-b", "16", file.getFullPathName(), "trim", "0", "2" });
    return file;
}

/** An ALSA output that drops what it is given, named in the test home's
    ALSA configuration. */
const char* const nullDevice = "KXQ Test Output";

void defineNullDevice()
{
    test::writeBytes (test::home().getChildFile (".asoundrc"),
                      "pcm.kxqtest {\n"
                      "    type null\n"
                      "    hint {\n"
                      "        show on\n"
                      "        description \"KXQ Test Output\"\n"
                      "    }\n"
                      "}\n");
}

bool containsAWordOfTheCommand (const juce::String& text)
{
    // The command's own words; a recogniser that hears only "the" and "and"
    // has not understood it.
    for (auto* word : { "stop", "music", "play", "next", "track" })
        if (juce::StringArray::fromTokens (text.toLowerCase(), " ", "").contains (word))
            return true;

    return false;
}

/** A 16-bit PCM WAV file whose header claims these channels and rate,
    followed by bytes of silence (about 1 KB in all). */
juce::File wavClaiming (const juce::String& name, int channels, juce::uint32 rate, int dataBytes = 1000)
{
    juce::MemoryOutputStream out;
    const auto blockAlign = (juce::uint16) juce::jmin (65535, channels * 2);
    out.write ("RIFF", 4);
    out.writeInt (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) (juce::uint16) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * blockAlign));
    out.writeShort ((short) blockAlign);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt (dataBytes);
    out.writeRepeatedByte (0, (size_t) dataBytes);

    const auto file = test::home().getChildFile (name);
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

/** 0.2 s of 16 kHz mono 16-bit silence in a file whose header claims far
    more samples than it holds, as a WAV or AIFF written while recording
    does before its sizes are known. */
juce::File streamedSound (const juce::String& name, bool aiff, juce::uint32 claimedBytes)
{
    constexpr int bytes = 3200 * 2;
    juce::MemoryOutputStream out;

    if (aiff)
    {
        const auto claimedFrames = claimedBytes / 2;
        out.write ("FORM", 4);
        out.writeIntBigEndian (0x7FFFFFFF);
        out.write ("AIFFCOMM", 8);
        out.writeIntBigEndian (18);
        out.writeShortBigEndian (1);
        out.writeIntBigEndian ((int) claimedFrames);
        out.writeShortBigEndian (16);
        const juce::uint8 rate[] = { 0x40, 0x0C, 0xFA, 0, 0, 0, 0, 0, 0, 0 }; // 16000 as an 80-bit float
        out.write (rate, sizeof (rate));
        out.write ("SSND", 4);
        out.writeIntBigEndian ((int) claimedBytes);
        out.writeIntBigEndian (0);
        out.writeIntBigEndian (0);
    }
    else
    {
        out.write ("RIFF", 4);
        out.writeInt ((int) 0xFFFFFFFFu);
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort (1);
        out.writeInt (16000);
        out.writeInt (32000);
        out.writeShort (2);
        out.writeShort (16);
        out.write ("data", 4);
        out.writeInt ((int) claimedBytes);
    }

    out.writeRepeatedByte (0, bytes);
    const auto file = test::home().getChildFile (name);
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

/** The Ogg pages' checksum: CRC-32, polynomial 0x04C11DB7, most
    significant bit first, no reflection, starting at 0. */
juce::uint32 oggChecksum (const juce::uint8* data, size_t size)
{
    juce::uint32 crc = 0;

    for (size_t i = 0; i < size; ++i)
    {
        crc ^= (juce::uint32) data[i] << 24;

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }

    return crc;
}

/** 0.2 s of a 16 kHz tone in a compressed file ("flac" or "ogg", made by
    sox) whose header claims `claimed` samples: FLAC's stream information,
    or the granule position of Ogg's last page (its checksum made anew). */
juce::File compressedClaiming (const juce::String& name, const char* type, juce::uint64 claimed)
{
    const auto file = test::home().getChildFile (name);
    file.deleteFile();
    make ({ "/usr/bin/sox", "-n", "-r", "16000", "-c", "1", "-b", "16", "-t", type, file.getFullPathName(),
            "synth", "0.2", "sine", "440" });

    juce::MemoryBlock bytes;
    EXPECT_TRUE (file.loadFileAsData (bytes));
    auto* b = static_cast<juce::uint8*> (bytes.getData());

    if (juce::String (type) == "flac")
    {
        // "fLaC", the block's header, then the stream information: the
        // 36-bit sample count ends at its 18th byte.
        EXPECT_EQ (std::memcmp (b, "fLaC", 4), 0);
        auto* info = b + 8;
        info[13] = (juce::uint8) ((info[13] & 0xF0) | ((claimed >> 32) & 0x0F));

        for (int i = 0; i < 4; ++i)
            info[14 + i] = (juce::uint8) (claimed >> (24 - 8 * i));
    }
    else
    {
        size_t last = 0;

        for (size_t at = 0; at + 4 <= bytes.getSize(); ++at)
            if (std::memcmp (b + at, "OggS", 4) == 0)
                last = at;

        auto* page = b + last;

        for (int i = 0; i < 8; ++i)
            page[6 + i] = (juce::uint8) (claimed >> (8 * i));

        size_t length = 27 + page[26];

        for (int i = 0; i < page[26]; ++i)
            length += page[27 + i];

        std::memset (page + 22, 0, 4);
        const auto crc = oggChecksum (page, length);

        for (int i = 0; i < 4; ++i)
            page[22 + i] = (juce::uint8) (crc >> (8 * i));
    }

    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

/** An ALSA output named `description` in this home's .asoundrc that writes
    its sound, raw, into `file` (a FIFO in the tests below). */
void writeFileOutput (const char* name, const char* description, const juce::File& file)
{
    test::writeBytes (test::home().getChildFile (".asoundrc"),
                      juce::String ("pcm.") + name + " {\n"
                      "    type file\n"
                      "    slave.pcm \"null\"\n"
                      "    file \"" + file.getFullPathName() + "\"\n"
                      "    format \"raw\"\n"
                      "    hint {\n"
                      "        show on\n"
                      "        description \"" + description + "\"\n"
                      "    }\n"
                      "}\n");
}
}

TEST (SpeechExecutable, RefusesMissingInput)
{
    const auto folder = test::home().getChildFile ("a folder");
    folder.createDirectory();
    const auto notSound = test::home().getChildFile ("notes.wav");
    test::writeBytes (notSound, "these are not samples");

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        const char* error;
    };

    const Case cases[] = {
        { {}, 2, "Missing audio file.\n" },
        { { test::home().getChildFile ("none.wav").getFullPathName() }, 2, "That recording is missing.\n" },
        { { folder.getFullPathName() }, 2, "That recording is missing.\n" },
        { { "" }, 2, "That recording is missing.\n" },
        // Three arguments without "--play": the first is the recording.
        { { "missing.wav", "--play", "x" }, 2, "That recording is missing.\n" },
        { { notSound.getFullPathName() }, 4, "The recording could not be read as sound.\n" },
    };

    for (const auto& c : cases)
    {
        const auto run = speech (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.arguments.joinIntoString (" ");
        EXPECT_EQ (run.err, c.error) << c.arguments.joinIntoString (" ");
        EXPECT_EQ (run.out, "") << c.arguments.joinIntoString (" ");
    }
}

TEST (SpeechExecutable, RecognisesASpokenCommand)
{
    const auto recording = spoken (true);
    ASSERT_TRUE (recording.existsAsFile());

    const auto run = speech ({ recording.getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.err, "");
    EXPECT_TRUE (run.out.endsWith ("\n"));
    EXPECT_TRUE (containsAWordOfTheCommand (run.out)) << run.out;

    // The synthesiser's own rate is brought to 16 kHz first; further
    // arguments are ignored.
    const auto native = speech ({ spoken (false).getFullPathName(), "ignored", "too" });
    EXPECT_EQ (native.exitCode, 0) << native.err;
    EXPECT_TRUE (containsAWordOfTheCommand (native.out)) << native.out;
}

TEST (SpeechExecutable, SilenceGivesNoText)
{
    const auto run = speech ({ silence().getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, "");
    EXPECT_EQ (run.err, "");
}

TEST (SpeechExecutable, PlaysOnTheChosenDevice)
{
    defineNullDevice();
    const auto notSound = test::home().getChildFile ("notes.wav");
    test::writeBytes (notSound, "these are not samples");

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
    };

    const Case cases[] = {
        { { "--play", spoken (true).getFullPathName(), nullDevice }, 0 },
        { { "--play", notSound.getFullPathName(), nullDevice }, 5 },
        { { "--play", test::home().getChildFile ("none.wav").getFullPathName(), nullDevice }, 5 },
        { { "--play", spoken (true).getFullPathName(), "No Such Output" }, 5 },
    };

    for (const auto& c : cases)
    {
        const auto run = speech (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.arguments.joinIntoString (" ");
        EXPECT_EQ (run.out, "") << c.arguments.joinIntoString (" ");
        EXPECT_EQ (run.err, "") << c.arguments.joinIntoString (" ");
    }
}
}

namespace studio
{
TEST (SpeechExecutable, RefusesHeadersNoRecordingHas)
{
    struct Case
    {
        const char* name;
        int channels;
        juce::uint32 rate;
    };

    // Before any buffer is sized from them: 65,535 channels ran the helper
    // out of memory, and a rate of 2^31 Hz took seconds and most of a
    // gigabyte for 1 KB of file.
    const Case cases[] = {
        { "many-channels.wav", 65535, 16000 },
        { "huge-rate.wav", 1, 2147483647u },
        { "tiny-rate.wav", 1, 10 },
        { "65-channels.wav", 65, 16000 },
    };

    for (const auto& c : cases)
    {
        const auto file = wavClaiming (c.name, c.channels, c.rate);
        const auto heard = speech ({ file.getFullPathName() });
        EXPECT_EQ (heard.exitCode, 4) << c.name;
        EXPECT_EQ (heard.err, "The recording could not be read as sound.\n") << c.name;
        EXPECT_EQ (heard.out, "") << c.name;

        defineNullDevice();
        const auto played = speech ({ "--play", file.getFullPathName(), nullDevice });
        EXPECT_EQ (played.exitCode, 5) << c.name;
    }

    // The edges of what a recording may be are still heard.
    const auto wide = wavClaiming ("edges.wav", 64, 768000, 64 * 2 * 1600);
    EXPECT_EQ (speech ({ wide.getFullPathName() }).exitCode, 0);
}

TEST (SpeechExecutable, TakesTheSoundsLengthFromTheSamplesThere)
{
    // The header's claim (0xFFFFFFF0 bytes: 37 hours at 16 kHz) set the
    // length and the deadline of --play: each run went on past the run's
    // own limit of two minutes, and recognising read hours of silence
    // until its 40 s were up.
    struct Case
    {
        const char* name;
        bool aiff;
        juce::uint32 claimedBytes;
    };

    const Case cases[] = {
        { "streamed.wav", false, 0xFFFFFFF0u },
        { "unknown-size.wav", false, 0xFFFFFFFFu },
        { "streamed.aiff", true, 0xFFFFFFF0u },
    };

    defineNullDevice();

    for (const auto& c : cases)
    {
        const auto file = streamedSound (c.name, c.aiff, c.claimedBytes);

        const auto played = speech ({ "--play", file.getFullPathName(), nullDevice });
        EXPECT_EQ (played.exitCode, 0) << c.name;
        EXPECT_EQ (played.err, "") << c.name;

        const auto heard = speech ({ file.getFullPathName() });
        EXPECT_EQ (heard.exitCode, 0) << c.name << ": " << heard.err;
        EXPECT_EQ (heard.out, "") << c.name;
    }
}

TEST (SpeechExecutable, TakesACompressedSoundsLengthFromWhatItDecodesTo)
{
    // 0.2 s of sound whose header claims 2^35 samples (24 days at 16 kHz)
    // or a count the framework reads as 2^32 - 1: --play and recognition
    // went on for as long as the claim said, or until the run was killed.
    struct Case
    {
        const char* name;
        const char* type;
        juce::uint64 claimed;
    };

    const Case cases[] = {
        { "claims-2-35.flac", "flac", (juce::uint64) 1 << 35 },
        { "claims-2-35-less-1.flac", "flac", ((juce::uint64) 1 << 35) - 1 },
        { "claims-2-32-less-1.flac", "flac", 0xFFFFFFFFu },
        { "claims-2-35.ogg", "ogg", (juce::uint64) 1 << 35 },
        { "claims-2-32-less-1.ogg", "ogg", 0xFFFFFFFFu },
    };

    defineNullDevice();

    for (const auto& c : cases)
    {
        const auto file = compressedClaiming (c.name, c.type, c.claimed);

        for (const auto& arguments : { juce::StringArray { "--play", file.getFullPathName(), nullDevice },
                                       juce::StringArray { file.getFullPathName() } })
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            const auto run = speech (arguments, 30000);
            const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
            EXPECT_EQ (run.exitCode, 0) << arguments.joinIntoString (" ") << ": " << run.err;
            EXPECT_EQ (run.out, "") << arguments.joinIntoString (" ");
            EXPECT_LT (seconds, 15.0) << arguments.joinIntoString (" ");
        }
    }
}

TEST (SpeechExecutable, TheDeadlineCoversOpeningTheDevice)
{
    // An ALSA output that writes into a pipe nobody reads: opening it
    // blocks until a reader comes, which never happens.
    const auto fifo = test::home().getChildFile ("nobody-reads");
    fifo.deleteFile();
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    writeFileOutput ("kxqstall", "KXQ Stalled Output", fifo);

    const auto sound = test::home().getChildFile ("blip.wav");
    make ({ "/usr/bin/sox", "-n", "-r", "16000", "-c", "1", "-b", "16", sound.getFullPathName(), "trim", "0", "0.2" });

    // The deadline is the sound's length and 5 s; the run's own limit
    // (two minutes) is far beyond it.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto run = speech ({ "--play", sound.getFullPathName(), "KXQ Stalled Output" });
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    EXPECT_EQ (run.exitCode, 5);
    EXPECT_EQ (run.out, "");
    EXPECT_GE (seconds, 5.0);
    EXPECT_LT (seconds, 60.0);

    test::home().getChildFile (".asoundrc").deleteFile();
    fifo.deleteFile();
}

TEST (SpeechExecutable, TheDeadlineCoversWritingAndClosingTheDevice)
{
    // An ALSA output that writes into a pipe whose reader never reads: the
    // device opens, then its writes block once the pipe (made small) is
    // full, and closing it blocks too, as it writes out what it holds.
    const auto fifo = test::home().getChildFile ("nobody-drains");
    fifo.deleteFile();
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const int reader = ::open (fifo.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE (reader, 0);
    ::fcntl (reader, F_SETPIPE_SZ, 4096);

    writeFileOutput ("kxqblock", "KXQ Blocked Output", fifo);

    const auto sound = test::home().getChildFile ("second.wav");
    make ({ "/usr/bin/sox", "-n", "-r", "16000", "-c", "1", "-b", "16", sound.getFullPathName(), "synth", "1", "sine", "440" });

    // The deadline is the sound's length and 5 s; the run's own limit (two
    // minutes) is far beyond it, and a run that reaches it fails above.
    const auto run = speech ({ "--play", sound.getFullPathName(), "KXQ Blocked Output" });
    EXPECT_EQ (run.exitCode, 6);
    EXPECT_EQ (run.out, "");

    ::close (reader);
    test::home().getChildFile (".asoundrc").deleteFile();
    fifo.deleteFile();
}
}
