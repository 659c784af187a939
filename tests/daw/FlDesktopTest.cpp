// FL's automation on a real desktop: an FL-shaped GTK window on a private X
// server with a window manager, a dock and another user's window, read
// through the session's accessibility bus (AT-SPI), the window manager's
// stacking order and the compositing extension, and driven with XTest.
// Runs inside its own D-Bus session (dbus-run-session).

#include "daw/FlAutomation.h"
#include "platform/testing/FakeServices.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <set>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace studio::test
{
namespace
{
/** A child process, ended when destroyed. */
struct Child
{
    pid_t pid = -1;

    explicit Child (std::vector<std::string> args, int keepFd = -1)
    {
        pid = ::fork();

        if (pid != 0)
            return;

        // Nothing of the desktop keeps the test's output open once it ends.
        (void) keepFd;
        const int devnull = ::open ("/dev/null", O_WRONLY);
        ::dup2 (devnull, 1);
        ::dup2 (devnull, 2);

        std::vector<char*> argv;

        for (auto& a : args)
            argv.push_back (a.data());

        argv.push_back (nullptr);
        ::execvp (argv[0], argv.data());
        ::_exit (127);
    }

    ~Child()
    {
        if (pid <= 0)
            return;

        ::kill (pid, SIGTERM);

        for (int i = 0; i < 100 && ::waitpid (pid, nullptr, WNOHANG) == 0; ++i)
            ::usleep (10000);

        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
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

/** The names of the windows in the window manager's stacking list, bottom to top. */
juce::StringArray stackingNames()
{
    juce::StringArray names;
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return names;

    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;

    if (XGetWindowProperty (display, DefaultRootWindow (display), XInternAtom (display, "_NET_CLIENT_LIST_STACKING", False), 0,
                            1024, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success && data != nullptr)
    {
        for (unsigned long i = 0; i < count; ++i)
        {
            char* name = nullptr;
            XFetchName (display, reinterpret_cast<Window*> (data)[i], &name);
            names.add (name != nullptr ? name : "");

            if (name != nullptr)
                XFree (name);
        }

        XFree (data);
    }

    XCloseDisplay (display);
    return names;
}

/** Whether the X server of a display number answers a connection request
    within 3 s (a connection that hangs would hang the test). */
bool serverAnswers (const std::string& number)
{
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return false;

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto path = "/tmp/.X11-unix/X" + number;
    std::memcpy (address.sun_path + 1, path.data(), path.size());   // the abstract name first, as clients do
    const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + path.size());
    bool answered = false;

    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), length) == 0)
    {
        const unsigned char setup[12] = { 'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
        pollfd wait { fd, POLLIN, 0 };
        unsigned char reply = 0;
        answered = ::write (fd, setup, sizeof (setup)) == (ssize_t) sizeof (setup) && ::poll (&wait, 1, 3000) == 1
                && ::read (fd, &reply, 1) == 1 && reply == 1;
    }

    ::close (fd);
    return answered;
}

bool windowManagerRuns()
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty (display, DefaultRootWindow (display),
                                           XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                                           AnyPropertyType, &type, &format, &count, &after, &data) == Success
                    && data != nullptr && count > 0;

    if (data != nullptr)
        XFree (data);

    XCloseDisplay (display);
    return found;
}

class FlDesktop : public ::testing::Test
{
protected:
    static inline std::unique_ptr<Child> server, windowManager, userWindow, dock, flWindow;
    static inline juce::File stateFile;
    static inline bool ready = false;
    static inline std::string problem = "no D-Bus session";

    static void SetUpTestSuite()
    {
        if (juce::String (std::getenv ("DBUS_SESSION_BUS_ADDRESS")).isEmpty())
            return;

        // An X server may come up unable to answer (several start at once on
        // this machine): it is asked for a connection with a time limit, and
        // started again when it does not answer.
        std::string number;

        for (int attempt = 0; attempt < 4; ++attempt)
        {
            windowManager.reset();
            server.reset();
            number.clear();
            int fds[2];

            if (::pipe (fds) != 0)
                return;

            server = std::make_unique<Child> (std::vector<std::string> { "Xvfb", "-displayfd", std::to_string (fds[1]),
                                                                         "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                                                         // no reset when the checks' connections
                                                                         // leave: a client connecting during a
                                                                         // reset can wait forever
                                                                         "-noreset" }, fds[1]);
            ::close (fds[1]);
            char c = 0;

            while (::read (fds[0], &c, 1) == 1 && c != '\n')
                number += c;

            ::close (fds[0]);

            if (number.empty() || ! serverAnswers (number))
                continue;

            ::setenv ("DISPLAY", (":" + number).c_str(), 1);
            windowManager = std::make_unique<Child> (std::vector<std::string> { "openbox" });

            if (eventually ([&] { return serverAnswers (number) && windowManagerRuns(); }, 20000))
                break;

            number.clear();
        }

        if (number.empty())
            return (void) (problem = "no X server with a window manager came up");

        userWindow = std::make_unique<Child> (std::vector<std::string> { python, "-c",
            "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk\n"
            "w = Gtk.Window(title='Notes'); w.set_default_size(500, 400); w.connect('destroy', Gtk.main_quit)\n"
            "w.show_all(); Gtk.main()" });

        // a dock along the top of the screen, as a desktop's panel is
        dock = std::make_unique<Child> (std::vector<std::string> { python, "-c",
            "import gi; gi.require_version('Gtk', '3.0'); gi.require_version('Gdk', '3.0')\n"
            "from gi.repository import Gdk, Gtk\n"
            "w = Gtk.Window(title='Panel'); w.set_type_hint(Gdk.WindowTypeHint.DOCK); w.set_default_size(1280, 24)\n"
            "w.connect('destroy', Gtk.main_quit); w.show_all(); Gtk.main()" });

        stateFile = home().getChildFile ("fake-fl-window-state.json");
        stateFile.deleteFile();
        const auto config = home().getChildFile ("fake-fl-window.json");
        writeBytes (config, "{\"state\": \"" + stateFile.getFullPathName() + "\"}");
        flWindow = std::make_unique<Child> (std::vector<std::string> { python, KXQ_TEST_DAW_DIR "/fake_fl_window.py",
                                                                       config.getFullPathName().toStdString() });

        ready = eventually ([]
        {
            const auto names = stackingNames();
            return names.contains ("Notes") && names.contains ("Panel") && names.contains ("FL Studio 21 - Untitled")
                && (juce::int64) state()["window"] != 0;
        }, 60000);

        // the accessibility bus may start only now, and FL's window register on it later
        ready = ready && eventually ([] { return platform::makeAccessibility()->application (flWindow->pid) != nullptr; }, 60000);

        if (! ready)
            problem = "the windows did not all show (or FL's is not on the accessibility bus): " + stackingNames().joinIntoString (", ").toStdString()
                    + "; FL's state: " + stateFile.loadFileAsString().toStdString();
    }

    static void TearDownTestSuite()
    {
        flWindow.reset();
        dock.reset();
        userWindow.reset();
        windowManager.reset();
        server.reset();
    }

    void SetUp() override
    {
        if (juce::String (std::getenv ("DBUS_SESSION_BUS_ADDRESS")).isEmpty())
            GTEST_SKIP() << "needs its own D-Bus session (run under dbus-run-session)";

        ASSERT_TRUE (ready) << problem;
        automation.accessibility = platform::makeAccessibility();
        automation.events = platform::makeInputEvents();
        automation.workspace = platform::makeWorkspace();
        automation.permissions = std::make_shared<platform::FakePermissions>();
        automation.windows = platform::makeWindowList();
        automation.makeRecogniser = [] { return platform::makeTextRecogniser(); };
    }

    static juce::var state() { return juce::JSON::parse (stateFile.loadFileAsString()); }

    /** Brings FL's window to the front and waits until its main window has the focus. */
    bool flInFront()
    {
        automation.events->bringToFront (flWindow->pid);
        return eventually ([this] { return fl::flMainWindowFocused (automation, flWindow->pid); }, 30000);
    }

    fl::Services automation;
};

TEST_F (FlDesktop, AddsASamplerThroughFlsMenuBar)
{
    ASSERT_TRUE (flInFront());

    const auto bridgeState = home().getChildFile ("bridge-state.json");
    writeBytes (bridgeState, R"({"addChannel":{"token":"c1","before":{"channels":1}}})");
    const auto request = juce::JSON::parse (R"({"token":"c1","before":{"channels":1}})");

    EXPECT_EQ (fl::createFlSamplerChannel (automation, flWindow->pid, bridgeState, request), "");
    EXPECT_TRUE (eventually ([] { return state()["chosen"].size() == 1; }, 10000)) << stateFile.loadFileAsString();
    EXPECT_EQ (state()["chosen"][0].toString(), "Add/Sampler");

    // another window in front: FL's focused window is no longer its main one
    automation.events->bringToFront (userWindow->pid);
    EXPECT_TRUE (eventually ([this] { return ! fl::flMainWindowFocused (automation, flWindow->pid); }, 10000));
}

TEST_F (FlDesktop, TheRefreshKeysArriveAsControlR)
{
    ASSERT_TRUE (flInFront());
    const auto before = state()["keys"].size();
    auto& events = *automation.events;
    const int pid = flWindow->pid, r = platform::keys::keyCodeForCharacter ('r');
    namespace mods = platform::modifiers;

    // as the pending-load tick posts them, one per tick
    EXPECT_TRUE (events.postKey (pid, platform::keys::command, true, mods::command));
    EXPECT_TRUE (events.postKey (pid, r, true, mods::command));
    EXPECT_TRUE (events.postKey (pid, r, false, mods::command));
    EXPECT_TRUE (events.postKey (pid, platform::keys::command, false, mods::none));

    // then a plain key: no modifier was left down
    EXPECT_TRUE (events.tapKey (pid, platform::keys::keyCodeForCharacter ('k')));
    ASSERT_TRUE (eventually ([&] { return state()["keys"].size() >= before + 3; }, 10000)) << stateFile.loadFileAsString();

    juce::StringArray keys;

    for (int i = before; i < state()["keys"].size(); ++i)
        keys.add (state()["keys"][i].toString());

    EXPECT_EQ (keys, juce::StringArray ({ "Control_L", "ctrl+r", "k" }));
}

TEST_F (FlDesktop, WindowListFrontToBackWithoutTheDock)
{
    ASSERT_TRUE (stackingNames().contains ("Panel")) << "the window manager lists the dock";
    ASSERT_TRUE (flInFront());

    auto& list = *automation.windows;
    ASSERT_TRUE (eventually ([&] { auto w = list.onScreen(); return ! w.empty() && w.front().pid == flWindow->pid; }, 10000));

    const auto windows = list.onScreen();
    const auto& fl = windows.front();
    EXPECT_EQ (fl.name, "FL Studio 21 - Untitled");
    EXPECT_EQ (fl.owner, "python3");
    EXPECT_EQ (fl.id, (juce::uint64) (juce::int64) state()["window"]);
    EXPECT_EQ (fl.bounds.getWidth(), 700);
    EXPECT_EQ (fl.bounds.getHeight(), 480);

    juce::StringArray names;

    for (const auto& w : windows)
        names.add (w.name);

    EXPECT_EQ (names, juce::StringArray ({ "FL Studio 21 - Untitled", "Notes" }));

    // the picture of FL's window alone, at its size, with its menu bar drawn
    const auto picture = list.capture (fl);
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getBounds(), juce::Rectangle<int> (700, 480));
    std::set<juce::uint32> colours;

    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            colours.insert (picture.getPixelAt (x, y).getARGB());

    EXPECT_GT (colours.size(), 4u) << "the menu bar's texts are in the picture";

    automation.events->bringToFront (userWindow->pid);
    EXPECT_TRUE (eventually ([&] { auto w = list.onScreen(); return ! w.empty() && w.front().name == "Notes"; }, 10000));
}
TEST_F (FlDesktop, MovesAnEffectUpByReadingFlsWindow)
{
    ASSERT_TRUE (flInFront());
    const auto before = state()["keys"].size();

    const auto bridgeState = home().getChildFile ("bridge-state.json");
    writeBytes (bridgeState, R"({"reorder":{"token":"m1"},"insert":1,"slots":["Fruity Limiter","ZamComp","","","","","","","",""]})");
    const auto request = juce::JSON::parse (
        R"({"token":"m1","slot":1,"track":1,"expected":["Fruity Limiter","ZamComp","","","","","","","",""]})");

    EXPECT_EQ (fl::moveFlEffectUp (automation, flWindow->pid, bridgeState, request), "");
    ASSERT_TRUE (eventually ([&] { return state()["keys"].size() > before; }, 10000)) << stateFile.loadFileAsString();
    EXPECT_EQ (juce::JSON::toString (state()["clicks"], true), R"(["ZamComp"])");
    EXPECT_EQ (state()["keys"][before].toString(), "u");
}
}
}
