#pragma once

// What the end-to-end tests of the DAW automation share: a private X server
// with a window manager and another user's window.

#include "platform/WindowList.h"
#include "tests/support/Child.h"
#include "tests/support/WindowManager.h"

#include <juce_core/juce_core.h>

#include <X11/Xlib.h>
#include <memory>
#include <string>

namespace studio::test
{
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
        const auto name = startXvfb (server, { "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset" });

        if (name.empty())
            return false;

        ::setenv ("DISPLAY", name.c_str(), 1);

        if (serverOnly)
            return true;

        windowManager = std::make_unique<Child> (std::vector<std::string> { "openbox" });

        if (! eventually ([] { return windowManagerReady(); }, 20000))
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

    ~Desktop()
    {
        userWindow.reset();
        windowManager.reset();
        server.reset();
    }
};
}
