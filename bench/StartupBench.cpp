// What a user waits for at start: from the program's start to its window on
// screen with the page drawn on it. Starts the real program in a home of its
// own with a plugins.xml of each size asked for, several times, watches the
// screen (the window's pixels as the X server shows them, read every few
// milliseconds) and prints per size the median, best and worst of:
//   window shown     the window first viewable
//   page painted     the first time the window shows a drawn page (more
//                    than a few colours: text, cards; an empty or merely
//                    outlined frame shows a handful)
//   native start-up  the program's own figure (nativeStartupMs: its
//                    initialisation, before the page exists)
// and the page-painted median against its aim: 1.0 s with up to 100
// entries, 1.5 s with more. Needs a display; bench/desktop.sh runs
// it on a desktop of its own with a window manager.
//
//   startup_bench <path of the KXQ Studio program> [runs=5] [entries...=17 10000]

// The framework before the X headers, whose KeyPress macro it would trip on.
#include "bench/SyntheticPlugins.h"
#include "bench/ScreenWatch.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr int drawnColours = studio::bench::drawnPageColours;

struct Run
{
    double shownMs = -1, paintedMs = -1, nativeMs = -1;
};

/** Starts the program, watches its window until the page is drawn, stops it. */
Run runOnce (::Display* d, const juce::File& app, const juce::File& report)
{
    report.deleteFile();
    Run run;
    const auto start = studio::bench::nowMs();
    const auto pid = ::fork();

    if (pid == 0)
    {
        ::setenv ("KXQ_STUDIO_PERF_REPORT", report.getFullPathName().toRawUTF8(), 1);
        ::execl (app.getFullPathName().toRawUTF8(), app.getFullPathName().toRawUTF8(), (char*) nullptr);
        ::_exit (127);
    }

    ::Window window = 0;

    while (studio::bench::nowMs() - start < 60000.0 && run.paintedMs < 0)
    {
        if (::waitpid (pid, nullptr, WNOHANG) == pid)
            return {};

        if (window == 0)
        {
            window = studio::bench::findProgramWindow (d, DefaultRootWindow (d), pid);

            if (window != 0)
                run.shownMs = studio::bench::nowMs() - start;
        }

        int x = 0, y = 0, width = 0, height = 0;

        if (window != 0 && studio::bench::screenArea (d, window, x, y, width, height)
            && studio::bench::coloursShown (d, x, y, width, height) >= drawnColours)
            run.paintedMs = studio::bench::nowMs() - start;
        else
            ::usleep (10000);
    }

    // The program's own figure is written at the end of its initialisation.
    for (int waited = 0; waited < 5000 && run.nativeMs < 0; waited += 20)
    {
        if (report.existsAsFile() && report.getSize() > 0)
            if (const auto figure = juce::JSON::parse (report)["nativeStartupMs"]; ! figure.isVoid())
                run.nativeMs = (double) figure;

        juce::Thread::sleep (20);
    }

    ::kill (pid, SIGINT);

    for (int waited = 0; waited < 5000; waited += 20)
    {
        if (::waitpid (pid, nullptr, WNOHANG) == pid)
            return run;

        juce::Thread::sleep (20);
    }

    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
    return run;
}

juce::String line (const char* what, std::vector<double> figures)
{
    std::sort (figures.begin(), figures.end());
    return juce::String (what).paddedRight (' ', 18) + "median " + juce::String (juce::roundToInt (figures[figures.size() / 2]))
           + " ms, best " + juce::String (juce::roundToInt (figures.front())) + " ms, worst " + juce::String (juce::roundToInt (figures.back())) + " ms";
}
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: startup_bench <path of the KXQ Studio program> [runs=5] [entries...=17 10000]\n";
        return 2;
    }

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::cerr << "startup_bench needs a display: run it through bench/desktop.sh\n";
        return 2;
    }

    studio::bench::ignoreXErrors();
    const juce::File app (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const int runs = argc > 2 ? juce::jmax (1, atoi (argv[2])) : 5;
    std::vector<int> sizes;

    for (int i = 3; i < argc; ++i)
        sizes.push_back (juce::jmax (0, atoi (argv[i])));

    if (sizes.empty())
        sizes = { 17, 10000 };

    bool failed = false;

    for (const auto count : sizes)
    {
        const auto root = studio::bench::usePrivateHome ("kxq-startup-bench");
        const auto support = root.getChildFile (".config/KXQ Studio");
        studio::bench::writeSyntheticCache (support.getChildFile ("plugins.xml"), count);

        std::vector<double> shown, painted, native;

        for (int i = 0; i < runs; ++i)
        {
            const auto run = runOnce (display, app, root.getChildFile ("report.json"));

            if (run.paintedMs < 0)
            {
                std::cerr << "the program's window never showed a drawn page (" << count << " entries)\n";
                failed = true;
                break;
            }

            shown.push_back (run.shownMs);
            painted.push_back (run.paintedMs);

            if (run.nativeMs >= 0)
                native.push_back (run.nativeMs);
        }

        root.deleteRecursively();

        if (painted.empty())
            continue;

        std::sort (painted.begin(), painted.end());
        const auto median = painted[painted.size() / 2];
        const double aim = count <= 100 ? 1000.0 : 1500.0;
        std::cout << "start-up with " << count << " catalog entries, " << painted.size() << " runs:\n"
                  << "  " << line ("window shown", shown) << "\n"
                  << "  " << line ("page painted", painted) << "\n";

        if (! native.empty())
            std::cout << "  " << line ("native start-up", native) << "\n";

        std::cout << "  page painted against its aim of " << juce::String (juce::roundToInt (aim)) << " ms: "
                  << juce::String (median / aim, 2) << " (under 1 meets it)\n";
    }

    XCloseDisplay (display);
    return failed ? 1 : 0;
}
