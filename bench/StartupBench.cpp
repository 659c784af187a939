// Times the application's start, from the beginning of its initialisation
// to the window showing, with a plugins.xml of 10,000 entries: starts the
// real program several times with KXQ_STUDIO_PERF_REPORT and prints the
// "nativeStartupMs" figure it reports. Needs a display (xvfb-run -a works).

#include "bench/SyntheticPlugins.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
/** Starts the program, waits for its report, stops it; the figure or a negative value. */
double runOnce (const juce::File& app, const juce::File& report)
{
    report.deleteFile();
    const auto pid = ::fork();

    if (pid == 0)
    {
        ::setenv ("KXQ_STUDIO_PERF_REPORT", report.getFullPathName().toRawUTF8(), 1);
        ::execl (app.getFullPathName().toRawUTF8(), app.getFullPathName().toRawUTF8(), (char*) nullptr);
        ::_exit (127);
    }

    double result = -1.0;

    for (int waited = 0; waited < 60000; waited += 20)
    {
        if (report.existsAsFile() && report.getSize() > 0)
        {
            juce::Thread::sleep (50);
            result = (double) juce::JSON::parse (report)["nativeStartupMs"];
            break;
        }

        if (::waitpid (pid, nullptr, WNOHANG) == pid)
            return -1.0;

        juce::Thread::sleep (20);
    }

    ::kill (pid, SIGINT);
    ::waitpid (pid, nullptr, 0);
    return result;
}
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: startup_bench <path of the KXQ Studio program> [entries] [runs]\n";
        return 2;
    }

    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::cerr << "startup_bench needs a display: run it under xvfb-run -a\n";
        return 2;
    }

    const juce::File app (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const int count = argc > 2 ? juce::jmax (1, atoi (argv[2])) : 10000;
    const int runs = argc > 3 ? juce::jmax (1, atoi (argv[3])) : 5;

    // A private home, so no real settings are touched and no running copy answers.
    const auto root = juce::File::createTempFile ("kxq-startup-bench");
    root.getChildFile ("run").createDirectory();
    ::chmod (root.getChildFile ("run").getFullPathName().toRawUTF8(), 0700);
    ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", root.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_RUNTIME_DIR", root.getChildFile ("run").getFullPathName().toRawUTF8(), 1);

    const auto support = root.getChildFile (".config/KXQ Studio");
    support.createDirectory();
    studio::bench::writeSyntheticCache (support.getChildFile ("plugins.xml"), count);

    std::vector<double> figures;

    for (int i = 0; i < runs; ++i)
    {
        const auto ms = runOnce (app, root.getChildFile ("report.json"));

        if (ms < 0)
        {
            std::cerr << "the program did not report its start-up\n";
            root.deleteRecursively();
            return 1;
        }

        figures.push_back (ms);
    }

    root.deleteRecursively();
    std::sort (figures.begin(), figures.end());

    std::cout << "start-up to window shown with " << count << " catalog entries (nativeStartupMs), " << runs << " runs:\n"
              << "  median " << juce::String (figures[figures.size() / 2], 1) << " ms, best "
              << juce::String (figures.front(), 1) << " ms, worst " << juce::String (figures.back(), 1) << " ms\n";
    return 0;
}
