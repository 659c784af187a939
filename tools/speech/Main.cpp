// KXQStudioSpeech: recognises the speech of one recording and prints it, or
// plays one sound file on a chosen output device.
//
//   KXQStudioSpeech <recording> [ignored...]
//   KXQStudioSpeech --play <sound file> <output device>
//
// Exit codes: 0 recognised (also with no text) or played; 2 no argument or no
// such recording; 4 recogniser unavailable or recognition failed; 5
// recognition over 40 s, or the sound could not be loaded or started (also a
// device still opening at the deadline); 6 the sound was still playing, or
// the device still closing, at its deadline.

#include "tools/speech/Play.h"
#include "tools/speech/Recognise.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
constexpr double recognitionSeconds = 40.0;

void complain (const char* text)
{
    std::fputs (text, stderr);
    std::fflush (stderr);
}

/** The argument as a file, relative paths against the working folder; an
    empty file when it is not valid UTF-8. */
juce::File fileArgument (const char* argument)
{
    if (! juce::CharPointer_UTF8::isValidString (argument, std::numeric_limits<int>::max()))
        return {};

    const auto text = juce::String::fromUTF8 (argument);

    if (text.isEmpty())
        return {};

    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

int playSound (const char* path, const char* device)
{
    using studio::speechtool::Playback;
    const auto sound = fileArgument (path);

    if (sound == juce::File() || ! sound.existsAsFile())
        return 5;

    switch (studio::speechtool::play (sound, juce::String::fromUTF8 (device)))
    {
        case Playback::finished: return 0;
        case Playback::stalled: return 6;
        case Playback::notStarted: break;

        case Playback::openTimedOut:
            // A thread is still inside the device's open: end without
            // running destructors that would wait for it.
            std::fflush (stdout);
            std::_Exit (5);

        case Playback::closeTimedOut:
            // Likewise for a thread still inside the device's close.
            std::fflush (stdout);
            std::_Exit (6);
    }

    return 5;
}

int recogniseRecording (const char* path)
{
    using studio::speechtool::Recognition;
    const auto recording = fileArgument (path);

    if (recording == juce::File() || ! recording.existsAsFile())
    {
        complain ("That recording is missing.\n");
        return 2;
    }

    std::atomic<bool> cancel { false }, done { false };
    juce::WaitableEvent finished;
    Recognition result;

    std::thread worker ([&]
    {
        result = studio::speechtool::recognise (recording, cancel);
        done = true;
        finished.signal();
    });

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + recognitionSeconds * 1000.0;

    while (! done.load() && juce::Time::getMillisecondCounterHiRes() < deadline)
        finished.wait (100);

    if (! done.load())
    {
        // The decoder may be inside a step that does not look at the flag
        // (loading, the final passes); the deadline is kept all the same.
        cancel = true;
        complain ("Speech recognition took too long. Type the command instead.\n");
        std::fflush (stdout);
        std::_Exit (5);
    }

    worker.join();

    switch (result.outcome)
    {
        case Recognition::Outcome::recognised:
            if (result.text.isNotEmpty())
                std::printf ("%s\n", result.text.toRawUTF8());

            std::fflush (stdout);
            return 0;

        case Recognition::Outcome::unavailable:
            complain ("Speech recognition isn't available right now. Type the command instead.\n");
            return 4;

        case Recognition::Outcome::failed:
        case Recognition::Outcome::cancelled:
            break;
    }

    std::fprintf (stderr, "%s\n", (result.error.isNotEmpty() ? result.error : juce::String ("Speech recognition failed.")).toRawUTF8());
    std::fflush (stderr);
    return 4;
}
}

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        complain ("Missing audio file.\n");
        return 2;
    }

    if (argc == 4 && std::strcmp (argv[1], "--play") == 0)
    {
        // The device manager posts its change notices to a message queue.
        juce::ScopedJuceInitialiser_GUI framework;
        return playSound (argv[2], argv[3]);
    }

    return recogniseRecording (argv[1]);
}
