// Processor time of the idle application: starts the real program in a home
// of its own, waits until its page is ready (the frame report it writes to
// KXQ_STUDIO_PERF_REPORT) and its first plug-in scan is over (no scanner
// running for a few seconds), lets it settle, then adds up the processor
// time, user and system, of the program and every process it started (the
// web view host and WebKit's processes) over the measuring time. Prints the
// share of one core per process and in all. Needs a display (xvfb-run -a
// works; idle_desktop.sh runs it on a desktop with a window manager and a
// user's window).
//
//   idle_bench <program> [seconds=20] [settle seconds=10] [shown|hidden]
//
// "hidden" closes the studio window the way a user does (the close request
// a window manager sends; the framework answers it only where a window
// manager runs, so use idle_desktop.sh) before settling; the program keeps
// running without it, as it does all day from its tray.

#include "bench/ScreenWatch.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
struct Usage
{
    juce::String name;
    long long ticks = 0;
};

/** The process and all its descendants, with their processor time so far. */
std::map<int, Usage> tree (int root)
{
    std::map<int, Usage> found;
    juce::Array<int> pending { root };

    while (! pending.isEmpty())
    {
        const auto pid = pending.removeAndReturn (0);
        const auto folder = juce::File ("/proc/" + juce::String (pid));
        const auto stat = folder.getChildFile ("stat").loadFileAsString();

        if (stat.isEmpty())
            continue;

        // Fields after the command name, from the state (3rd field, index 0):
        // utime is the 14th (index 11), stime the 15th (index 12). The text
        // after ")" starts with a space, which would make an empty first token.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
        Usage usage;
        usage.name = folder.getChildFile ("comm").loadFileAsString().trim();
        usage.ticks = fields[11].getLargeIntValue() + fields[12].getLargeIntValue();
        found[pid] = usage;

        for (const auto& task : folder.getChildFile ("task").findChildFiles (juce::File::findDirectories, false))
            for (const auto& child : juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), " ", {}))
                if (child.getIntValue() > 0)
                    pending.add (child.getIntValue());
    }

    return found;
}

/** Closes the program's window the way a window manager does when the user
    closes it (WM_DELETE_WINDOW), and waits until it is no longer shown. */
bool closeWindow (int pid)
{
    auto* d = XOpenDisplay (nullptr);

    if (d == nullptr)
        return false;

    const auto w = studio::bench::findProgramWindow (d, DefaultRootWindow (d), pid);
    bool closed = false;

    if (w != 0)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom (d, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) XInternAtom (d, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (d, w, False, NoEventMask, &event);
        XFlush (d);

        for (int waited = 0; waited < 20000 && ! closed; waited += 100)
        {
            juce::Thread::sleep (100);
            XWindowAttributes attributes {};
            closed = ! XGetWindowAttributes (d, w, &attributes) || attributes.map_state != IsViewable;
        }
    }

    XCloseDisplay (d);
    return closed;
}

bool anyNamed (const std::map<int, Usage>& processes, const juce::String& name)
{
    for (const auto& [pid, usage] : processes)
        if (usage.name.startsWith (name))
            return true;

    return false;
}
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: idle_bench <program> [seconds=20] [settle seconds=10] [shown|hidden]\n";
        return 2;
    }

    const juce::File app (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const int seconds = argc > 2 ? juce::jmax (1, std::atoi (argv[2])) : 20;
    const int settle = argc > 3 ? juce::jmax (0, std::atoi (argv[3])) : 10;
    const bool hidden = argc > 4 && juce::String (argv[4]) == "hidden";

    if (! app.existsAsFile())
    {
        std::cerr << "No program at " << app.getFullPathName() << "\n";
        return 2;
    }

    const auto home = juce::File::createTempFile ("kxq-idle");
    home.createDirectory();
    const auto runtime = home.getChildFile ("run");
    runtime.createDirectory();
    ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
    const auto report = home.getChildFile ("perf.json");

    const auto pid = ::fork();

    if (pid == 0)
    {
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
        ::setenv ("KXQ_STUDIO_PERF_REPORT", report.getFullPathName().toRawUTF8(), 1);
        ::execl (app.getFullPathName().toRawUTF8(), app.getFullPathName().toRawUTF8(), (char*) nullptr);
        ::_exit (127);
    }

    const auto finish = [&] (int code)
    {
        ::kill (pid, SIGTERM);
        int status = 0;
        ::waitpid (pid, &status, 0);
        home.deleteRecursively();
        return code;
    };

    // Ready: the page's frame report reaches the file (a few seconds after "ready").
    bool ready = false;

    for (int waited = 0; waited < 120000 && ! ready; waited += 100)
    {
        juce::Thread::sleep (100);
        ready = report.loadFileAsString().contains ("webStartup");
    }

    if (! ready)
    {
        std::cerr << "The page did not get ready.\n";
        return finish (1);
    }

    // The first scan is over once no scanner has run for three seconds.
    int quiet = 0;

    for (int waited = 0; waited < 300000 && quiet < 3000; waited += 100)
    {
        juce::Thread::sleep (100);
        quiet = anyNamed (tree (pid), "KXQStudioScan") ? 0 : quiet + 100;
    }

    if (hidden && ! closeWindow (pid))
    {
        std::cerr << "The window could not be closed (needs a window manager: bench/idle_desktop.sh).\n";
        return finish (1);
    }

    std::cout << "Ready and scanned, the window " << (hidden ? "hidden" : "shown") << "; settling for " << settle << " s, then measuring for " << seconds << " s." << std::endl;
    juce::Thread::sleep (settle * 1000);

    const auto before = tree (pid);
    juce::Thread::sleep (seconds * 1000);
    const auto after = tree (pid);

    const double ticksPerSecond = (double) ::sysconf (_SC_CLK_TCK);
    long long total = 0;

    for (const auto& [child, usage] : after)
    {
        const auto earlier = before.count (child) > 0 ? before.at (child).ticks : 0;
        const auto used = usage.ticks - earlier;
        total += used;
        std::cout << "  " << child << " " << usage.name << ": "
                  << juce::String (100.0 * (double) used / ticksPerSecond / seconds, 2) << "% of a core" << std::endl;
    }

    const auto share = 100.0 * (double) total / ticksPerSecond / seconds;
    constexpr double aimPercent = 1.0;
    std::cout << "Idle, window " << (hidden ? "hidden" : "shown") << ", the application and all its processes: " << juce::String (share, 2)
              << "% of one core over " << seconds << " s (aim: under " << aimPercent << "%; ratio to the aim "
              << juce::String (share / aimPercent, 2) << ")"
              << std::endl;
    return finish (0);
}
