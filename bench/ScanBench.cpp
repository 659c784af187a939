// Times the scan of every VST3 bundle in a folder (default /usr/lib/vst3)
// through KXQStudioScan, one process per file as the catalog runs it, against
// the framework's in-process scan of the same bundles (the lower bound).
// Prints per-file times, the totals and their ratio, and the scanner's bare
// start-up time (a run that scans nothing).
//
//     ./build/bench/scan_bench [folder] [runs]

#include "platform/Subprocess.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
double now() { return juce::Time::getMillisecondCounterHiRes(); }

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

/** One scanner run as the catalog starts it; returns its wall time, or a negative value on failure. */
double scanOutOfProcess (const juce::File& scanner, const juce::String& bundle, const juce::File& out)
{
    out.deleteFile();
    const auto run = studio::platform::runProcess ({ scanner.getFullPathName(), "VST3", bundle, out.getFullPathName() }, 20000);
    return run.succeeded() && juce::XmlDocument::parse (out) != nullptr ? run.milliseconds : -1.0;
}
}

int main (int argc, char** argv)
{
    const juce::File folder (argc > 1 ? juce::String (argv[1]) : juce::String ("/usr/lib/vst3"));
    const int runs = argc > 2 ? juce::jmax (1, atoi (argv[2])) : 5;
    const juce::File scanner (KXQ_SCANNER_PATH);

    if (! scanner.existsAsFile())
    {
        std::printf ("The scanner is not built: %s\n", scanner.getFullPathName().toRawUTF8());
        return 1;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const auto out = juce::File::createTempFile (".xml");

    juce::StringArray bundles;
    for (const auto& f : folder.findChildFiles (juce::File::findDirectories, false, "*.vst3"))
        bundles.add (f.getFullPathName());
    bundles.sort (true);

    if (bundles.isEmpty())
    {
        std::printf ("No VST3 bundles in %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    // Untimed pass: brings every file into the page cache for both sides.
    for (const auto& b : bundles)
        scanOutOfProcess (scanner, b, out);

    // The framework keeps a module loaded once it has scanned it, so each file
    // is scanned in process once: the time includes loading the module, as a
    // real first scan does.
    std::vector<double> inProcess;
    juce::VST3PluginFormat format;

    for (const auto& b : bundles)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        const auto start = now();
        format.findAllTypesForFile (found, b);
        inProcess.push_back (now() - start);
    }

    std::vector<double> startup;
    for (int r = 0; r < runs; ++r)
        startup.push_back (studio::platform::runProcess ({ scanner.getFullPathName() }, 20000).milliseconds);

    std::printf ("\n%-28s %12s %12s %7s\n", "bundle", "in-process", "scanner", "ratio");

    double totalIn = 0, totalOut = 0;

    for (int i = 0; i < bundles.size(); ++i)
    {
        std::vector<double> times;

        for (int r = 0; r < runs; ++r)
            times.push_back (scanOutOfProcess (scanner, bundles[i], out));

        const auto outTime = median (times);
        totalIn += inProcess[(size_t) i];
        totalOut += outTime;

        std::printf ("%-28s %9.2f ms %9.2f ms %6.2fx\n", juce::File (bundles[i]).getFileName().toRawUTF8(),
                     inProcess[(size_t) i], outTime, outTime / inProcess[(size_t) i]);
    }

    const auto n = (double) bundles.size();
    std::printf ("\n%d files, median of %d scanner runs each\n", bundles.size(), runs);
    std::printf ("per file: in-process %.2f ms, scanner %.2f ms, ratio %.2fx\n", totalIn / n, totalOut / n, totalOut / totalIn);
    std::printf ("scanner start-up alone (no file): %.2f ms\n", median (startup));

    out.deleteFile();
    return 0;
}
