// Times the scan of every VST3 bundle in a folder (default /usr/lib/vst3)
// through KXQStudioScan, one process per file and one file after another as
// the catalog runs it, against the framework's in-process scan of the same
// bundles (the lower bound). Prints per-file times, the whole sequential scan,
// its ratio to the in-process scan, and the per-process floor: the scanner
// started with no file, against a bare process (/bin/true).
//
// Given a second scanner (another build), every timed run alternates between
// the two, so that both see the same load, and the ratio of the two is
// printed as well.
//
//     ./build/bench/scan_bench [folder] [runs] [other scanner]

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

double startOnly (const juce::StringArray& command)
{
    return studio::platform::runProcess (command, 20000).milliseconds;
}

/** The scanners being compared: ours, and optionally another build. */
struct Contender
{
    juce::File scanner;
    std::vector<double> perFile;          // median per bundle
    std::vector<std::vector<double>> runs; // every run per bundle
    std::vector<double> floor;            // runs with no file

    double total() const
    {
        double sum = 0;

        for (auto t : perFile)
            sum += t;

        return sum;
    }
};
}

int main (int argc, char** argv)
{
    const juce::File folder (argc > 1 ? juce::String (argv[1]) : juce::String ("/usr/lib/vst3"));
    const int runs = argc > 2 ? juce::jmax (1, atoi (argv[2])) : 7;

    std::vector<Contender> contenders { { juce::File (KXQ_SCANNER_PATH), {}, {}, {} } };

    if (argc > 3)
        contenders.push_back ({ juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]), {}, {}, {} });

    for (const auto& c : contenders)
    {
        if (! c.scanner.existsAsFile())
        {
            std::printf ("No scanner at %s\n", c.scanner.getFullPathName().toRawUTF8());
            return 1;
        }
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

    // Untimed pass: brings every file into the page cache for every side.
    for (const auto& c : contenders)
    {
        for (const auto& b : bundles)
        {
            if (scanOutOfProcess (c.scanner, b, out) < 0)
            {
                std::printf ("%s failed on %s\n", c.scanner.getFullPathName().toRawUTF8(), b.toRawUTF8());
                return 1;
            }
        }
    }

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

    // Whole sequential scans, one after another, the scanners taking turns.
    for (auto& c : contenders)
        c.runs.assign ((size_t) bundles.size(), {});

    for (int r = 0; r < runs; ++r)
        for (auto& c : contenders)
            for (int i = 0; i < bundles.size(); ++i)
                c.runs[(size_t) i].push_back (scanOutOfProcess (c.scanner, bundles[i], out));

    std::vector<double> bare;

    for (int r = 0; r < runs * 3; ++r)
    {
        bare.push_back (startOnly ({ "/bin/true" }));

        for (auto& c : contenders)
            c.floor.push_back (startOnly ({ c.scanner.getFullPathName() }));
    }

    for (auto& c : contenders)
        for (auto& times : c.runs)
            c.perFile.push_back (median (times));

    const auto two = contenders.size() > 1;
    std::printf ("\n%-24s %12s %12s %7s", "bundle", "in-process", "scanner", "ratio");
    if (two)
        std::printf (" %12s %7s", "other", "ours/other");
    std::printf ("\n");

    double totalIn = 0;

    for (int i = 0; i < bundles.size(); ++i)
    {
        const auto ours = contenders[0].perFile[(size_t) i];
        totalIn += inProcess[(size_t) i];

        std::printf ("%-24s %9.2f ms %9.2f ms %6.2fx", juce::File (bundles[i]).getFileName().toRawUTF8(),
                     inProcess[(size_t) i], ours, ours / inProcess[(size_t) i]);

        if (two)
            std::printf (" %9.2f ms %9.2fx", contenders[1].perFile[(size_t) i], ours / contenders[1].perFile[(size_t) i]);

        std::printf ("\n");
    }

    const auto n = (double) bundles.size();
    const auto& ours = contenders[0];

    std::printf ("\n%d files, median of %d scanner runs each%s\n", bundles.size(), runs,
                 two ? ", the two scanners alternating" : "");
    std::printf ("whole sequential scan: scanner %.1f ms (%.2f ms per file), in process %.1f ms, ratio %.2fx\n",
                 ours.total(), ours.total() / n, totalIn, ours.total() / totalIn);
    std::printf ("per-process floor: scanner with no file %.2f ms, bare process %.2f ms\n",
                 median (ours.floor), median (bare));

    if (two)
    {
        const auto& other = contenders[1];
        std::printf ("other scanner (%s): whole scan %.1f ms, no file %.2f ms\n",
                     other.scanner.getFullPathName().toRawUTF8(), other.total(), median (other.floor));
        std::printf ("ours / other: whole scan %.2fx, no file %.2fx\n",
                     ours.total() / other.total(), median (ours.floor) / median (other.floor));
    }

    out.deleteFile();
    return 0;
}
