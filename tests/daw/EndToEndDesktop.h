#pragma once

// What the end-to-end tests of the DAW automation share: child processes,
// waiting for a condition, and a private X server with a window manager
// and another user's window.

#include "platform/WindowList.h"

#include <juce_core/juce_core.h>

#include <X11/Xlib.h>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace studio::test
{
/** A child process, killed when destroyed. */
struct Child
{
    pid_t pid = -1;

    explicit Child (std::vector<std::string> args, int keepFd = -1)
    {
        pid = ::fork();

        if (pid != 0)
            return;

        if (keepFd < 0)
        {
            const int devnull = ::open ("/dev/null", O_WRONLY);
            ::dup2 (devnull, 1);
            ::dup2 (devnull, 2);
        }

        std::vector<char*> argv;

        for (auto& a : args)
            argv.push_back (a.data());

        argv.push_back (nullptr);
        ::execvp (argv[0], argv.data());
        ::_exit (127);
    }

    bool running()
    {
        return pid > 0 && ::waitpid (pid, nullptr, WNOHANG) == 0;
    }

    ~Child()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);

            for (int i = 0; i < 100 && ::waitpid (pid, nullptr, WNOHANG) == 0; ++i)
                ::usleep (10000);

            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }
};

template <typename Fn>
bool eventually (Fn&& condition, int limitMs)
{
    for (int waited = 0; waited < limitMs; waited += 20)
    {
        if (condition())
            return true;

        ::usleep (20000);
    }

    return condition();
}

const char* const python = "/usr/bin/python3";

/** One private X server with a window manager and another user's window,
    shared by the tests of this program. */
struct Desktop
{
    std::unique_ptr<Child> server, windowManager, userWindow;

    /** Starts the server (which must not reset when its last client leaves:
        the checks below come and go before the window manager is there) and
        makes it the DISPLAY; then, unless only the server is wanted, the
        window manager and the other window. */
    bool start (bool serverOnly = false)
    {
        int fds[2];

        if (::pipe (fds) != 0)
            return false;

        server = std::make_unique<Child> (std::vector<std::string> { "Xvfb", "-displayfd", std::to_string (fds[1]),
                                                                     "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                                                     "-noreset" }, fds[1]);
        ::close (fds[1]);
        std::string number;
        char c = 0;

        while (::read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;

        ::close (fds[0]);

        if (number.empty())
            return false;

        ::setenv ("DISPLAY", (":" + number).c_str(), 1);

        if (serverOnly)
            return true;

        windowManager = std::make_unique<Child> (std::vector<std::string> { "openbox" });

        if (! eventually ([] { return rootHas ("_NET_SUPPORTING_WM_CHECK"); }, 20000))
            return false;

        // another application's window, in front until Logic is activated
        userWindow = std::make_unique<Child> (std::vector<std::string> { python, "-c",
            "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk\n"
            "w = Gtk.Window(title='Notes'); w.set_default_size(500, 400); w.connect('destroy', Gtk.main_quit)\n"
            "w.show_all(); Gtk.main()" });

        // it is in front before anything is started that must take its place
        const auto userPid = userWindow->pid;
        return eventually ([userPid] { return hasViewableWindow (userPid); }, 30000);
    }

    /** Whether the window manager lists a mapped window of the process. */
    static bool hasViewableWindow (pid_t pid)
    {
        for (const auto& window : platform::makeWindowList()->onScreen())
            if (window.pid == (int) pid)
                return true;

        return false;
    }

    static bool rootHas (const char* name)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return false;

        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty (display, DefaultRootWindow (display), XInternAtom (display, name, False), 0, 1,
                                               False, AnyPropertyType, &type, &format, &count, &after, &data) == Success
                        && data != nullptr && count > 0;

        if (data != nullptr)
            XFree (data);

        XCloseDisplay (display);
        return found;
    }

    ~Desktop()
    {
        userWindow.reset();
        windowManager.reset();
        server.reset();
    }
};
}
