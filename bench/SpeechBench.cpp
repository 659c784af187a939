// Real-time factor of KXQStudioSpeech: the wall time of one recognition run
// (start-up, model load, decoding) divided by the length of the recording, on
// a 5-second spoken English recording made with espeak-ng and sox. Also prints
// the fixed cost of a run, on one second of silence.
//
//     taskset -c 0,1 ./build/bench/speech_bench [runs]

#include "platform/Subprocess.h"

#include <algorithm>
#include <cstdio>
#include <sched.h>
#include <vector>

namespace
{
/** The cores this process may run on (taskset narrows them). */
int usableCores()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    return sched_getaffinity (0, sizeof (set), &set) == 0 ? CPU_COUNT (&set) : juce::SystemStats::getNumCpus();
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

bool make (const juce::StringArray& command)
{
    const auto run = studio::platform::runProcess (command, 60000);

    if (! run.succeeded())
        std::fprintf (stderr, "%s failed:\n%s\n", command[0].toRawUTF8(), run.output.toString().toRawUTF8());

    return run.succeeded();
}

/** Times runs of the helper on a recording; prints what it heard the first time. */
std::vector<double> time (const juce::File& recording, int runs, bool printText)
{
    std::vector<double> times;

    for (int i = 0; i < runs; ++i)
    {
        const auto run = studio::platform::runProcess ({ KXQ_SPEECH_PATH, recording.getFullPathName() }, 120000);

        if (! run.succeeded())
        {
            std::fprintf (stderr, "KXQStudioSpeech failed:\n%s\n", run.output.toString().toRawUTF8());
            return {};
        }

        if (printText && i == 0)
            std::printf ("heard: %s", run.output.toString().toRawUTF8());

        times.push_back (run.milliseconds);
    }

    return times;
}
}

int main (int argc, char** argv)
{
    const int runs = argc > 1 ? juce::jmax (1, atoi (argv[1])) : 5;
    constexpr double seconds = 5.0;

    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    folder.createDirectory();
    const auto raw = folder.getChildFile ("spoken.wav");
    const auto recording = folder.getChildFile ("spoken-16k.wav");
    const auto silence = folder.getChildFile ("silence.wav");

    const char* text = "stop the music and play the next track, then add a little more reverb to the vocal";

    // Spoken at the synthesiser's rate, brought to 16 kHz mono and cut or
    // padded to exactly five seconds.
    if (! make ({ "/usr/bin/espeak-ng", "-v", "en-us", "-s", "160", "-w", raw.getFullPathName(), text })
        || ! make ({ "/usr/bin/sox", raw.getFullPathName(), "-r", "16000", "-c", "1", "-b", "16",
                     recording.getFullPathName(), "pad", "0", "5", "trim", "0", juce::String (seconds) })
        || ! make ({ "/usr/bin/sox", "-n", "-r", "16000", "-c", "1", "-b", "16", silence.getFullPathName(), "trim", "0", "1" }))
    {
        folder.deleteRecursively();
        return 1;
    }

    std::printf ("said:  %s\n", text);
    const auto spoken = time (recording, runs, true);
    const auto quiet = time (silence, runs, false);
    folder.deleteRecursively();

    if (spoken.empty() || quiet.empty())
        return 1;

    std::printf ("recording: %.1f s, %d runs, %d cores\n", seconds, runs, usableCores());

    for (auto ms : spoken)
        std::printf ("  run: %.0f ms\n", ms);

    const auto spokenMs = median (spoken);
    std::printf ("recognition, median:           %.0f ms\n", spokenMs);
    std::printf ("fixed cost (1 s of silence):   %.0f ms\n", median (quiet));
    std::printf ("real-time factor:              %.3f (aim: under 0.5)\n", spokenMs / (seconds * 1000.0));
    return 0;
}
