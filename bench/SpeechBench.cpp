// Real-time factor of KXQStudioSpeech: the wall time of one recognition run
// (start-up, model load, decoding) divided by the length of the recording, on
// a 5-second spoken English recording made with espeak-ng and sox. Also prints
// the fixed cost of a run, on one second of silence.
//
// Given a second helper (another build), the runs alternate between the two,
// so that both see the same load, and both are printed.
//
//     taskset -c 0,1 ./build/bench/speech_bench [runs] [other helper]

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

/** One run of a helper on a recording: its wall time, or a negative value
    when it failed; prints what it heard when asked. */
double timeRun (const juce::String& helper, const juce::File& recording, bool printText)
{
    const auto run = studio::platform::runProcess ({ helper, recording.getFullPathName() }, 120000);

    if (! run.succeeded())
    {
        std::fprintf (stderr, "%s failed:\n%s\n", helper.toRawUTF8(), run.output.toString().toRawUTF8());
        return -1.0;
    }

    if (printText)
        std::printf ("heard: %s", run.output.toString().toRawUTF8());

    return run.milliseconds;
}

struct Helper
{
    juce::String path;
    std::vector<double> spoken, quiet;
};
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

    std::vector<Helper> helpers { { KXQ_SPEECH_PATH, {}, {} } };

    if (argc > 2)
        helpers.push_back ({ juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]).getFullPathName(), {}, {} });

    std::printf ("said:  %s\n", text);

    for (int i = 0; i < runs; ++i)
    {
        for (auto& h : helpers)
        {
            const auto spokenMs = timeRun (h.path, recording, i == 0 && &h == &helpers.front());
            const auto quietMs = timeRun (h.path, silence, false);

            if (spokenMs < 0 || quietMs < 0)
            {
                folder.deleteRecursively();
                return 1;
            }

            h.spoken.push_back (spokenMs);
            h.quiet.push_back (quietMs);
        }
    }

    folder.deleteRecursively();
    std::printf ("recording: %.1f s, %d runs, %d cores%s\n", seconds, runs, usableCores(),
                 helpers.size() > 1 ? ", the two helpers alternating" : "");

    for (const auto& h : helpers)
    {
        std::printf ("\n%s\n", h.path.toRawUTF8());

        for (auto ms : h.spoken)
            std::printf ("  run: %.0f ms\n", ms);

        const auto spokenMs = median (h.spoken);
        std::printf ("recognition, median:           %.0f ms\n", spokenMs);
        std::printf ("fixed cost (1 s of silence):   %.0f ms\n", median (h.quiet));
        std::printf ("real-time factor:              %.3f (aim: under 0.5)\n", spokenMs / (seconds * 1000.0));
    }

    return 0;
}
