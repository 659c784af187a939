// FL Studio and Ableton Live under Wine: their processes recognised from
// /proc, and the frontmost one taken from the X server's active window on a
// private display run by a window manager (openbox).

#include "platform/Workspace.h"
#include "tests/support/Child.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowManager.h"
#include "tests/support/TestDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace studio::test
{
namespace
{
using platform::RunningApplication;

TEST (Wine, ProgramNames)
{
    const std::pair<const char*, const char*> rows[] = {
        { "FL64.exe", "com.image-line.flstudio" },
        { "fl64.EXE", "com.image-line.flstudio" },
        { "FL.exe", "com.image-line.flstudio" },
        { "Ableton Live 11 Suite.exe", "com.ableton.live" },
        { "Ableton Live 12 Standard.exe", "com.ableton.live" },
        { "Ableton Index.exe", "" },
        { "FL64.exe.bak", "" },
        { "start.exe", "" },
        { "", "" },
    };

    for (const auto& [program, identifier] : rows)
        EXPECT_EQ (platform::wineBundleIdentifier (program), identifier) << program;
}

/** A /proc tree of made-up processes. */
class FakeProc : public ::testing::Test
{
protected:
    juce::File root = home().getChildFile ("proc");

    void SetUp() override { root.deleteRecursively(); }

    /** A process: its command line words and its state letter (none: no stat file). */
    void process (int pid, juce::StringArray words, const char* state = "S")
    {
        const auto folder = root.getChildFile (juce::String (pid));
        juce::MemoryOutputStream commandLine;

        for (const auto& word : words)
        {
            commandLine << word;
            commandLine.writeByte (0);
        }

        folder.createDirectory();
        folder.getChildFile ("cmdline").replaceWithData (commandLine.getData(), commandLine.getDataSize());

        if (state != nullptr)
            writeBytes (folder.getChildFile ("stat"), juce::String (pid) + " (" + words[0].fromLastOccurrenceOf ("\\", false, false)
                                                          + ") " + state + " 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 12345");
    }
};

TEST_F (FakeProc, RecognisesTheDawsRunningUnderWine)
{
    process (100, { "C:\\Program Files\\Image-Line\\FL Studio 21\\FL64.exe" });
    process (101, { "wine", "/home/u/.wine/drive_c/Program Files/Image-Line/FL Studio 2024/FL64.exe", "/unix" });
    process (102, { "/usr/lib/wine/wine64-preloader",
                    "C:\\ProgramData\\Ableton\\Live 11 Suite\\Program\\Ableton Live 11 Suite.exe" });
    process (103, { "C:\\Program Files\\Image-Line\\FL Studio 21\\FL64.exe" }, "Z");      // a zombie
    process (104, { "C:\\Program Files\\Image-Line\\FL Studio 21\\FL64.exe" }, nullptr);  // gone meanwhile
    process (105, { "wine", "FL64.exe" }, "X");                                           // dead
    process (106, { "C:\\windows\\command\\start.exe", "/unix", "/home/u/FL64.exe" });   // the launcher
    process (107, { "/usr/bin/python3", "fake_fl_host.py", "FL64.exe" });
    process (108, { "wine", "notepad.exe" });
    writeBytes (root.getChildFile ("self/cmdline"), "FL64.exe");
    writeBytes (root.getChildFile ("12x/cmdline"), "FL64.exe");
    root.getChildFile ("109").createDirectory();   // a kernel thread: no command line

    const auto apps = platform::wineApplications (root);
    ASSERT_EQ (apps.size(), 3u);
    const std::pair<int, const char*> expected[] = {
        { 100, "com.image-line.flstudio" }, { 101, "com.image-line.flstudio" }, { 102, "com.ableton.live" }
    };

    for (size_t i = 0; i < apps.size(); ++i)
    {
        EXPECT_EQ (apps[i].pid, expected[i].first);
        EXPECT_EQ (apps[i].bundleIdentifier, expected[i].second);
        EXPECT_TRUE (apps[i].finishedLaunching);
        EXPECT_FALSE (apps[i].terminated);
    }
}

TEST_F (FakeProc, TheKeptScanSeesEveryStartAndQuitAtItsNextLook)
{
    // Looked at once a second by the workspace: a command line is read again
    // on a full look (every 5 s) or while its process is young (10 s), and
    // a process that ends or turns zombie leaves the list at the next look.
    const juce::String fl ("C:\\Program Files\\Image-Line\\FL Studio 21\\FL64.exe");
    const juce::String live ("C:\\ProgramData\\Ableton\\Live 12 Suite\\Program\\Ableton Live 12 Suite.exe");
    platform::WineScan scan (root);

    const auto pids = [&] (double now)
    {
        juce::StringArray listed;

        for (const auto& app : scan.scan (now))
            listed.add (juce::String (app.pid) + (app.bundleIdentifier == "com.ableton.live" ? "L" : "F"));

        return listed.joinIntoString (" ");
    };

    struct Step { double at; const char* what; std::function<void()> change; const char* expected; };
    const Step steps[] = {
        { 0, "the first look", [&] { process (200, { "/bin/bash", "start-fl.sh" }); process (201, { fl }); }, "201F" },
        { 1000, "a DAW started", [&] { process (202, { "wine", fl, "/unix" }); }, "201F 202F" },
        { 2000, "its loader runs (not named yet)",
          [&] { process (203, { "/usr/lib/wine/wine64-preloader", "/usr/lib/wine/wine64", "Ableton Live 12 Suite.exe" }); },
          "201F 202F" },
        { 3000, "and names the program", [&] { process (203, { live }); }, "201F 202F 203L" },
        { 11000, "a full look, nothing new", [] {}, "201F 202F 203L" },
        { 12000, "an old process becomes a DAW: not read again yet", [&] { process (200, { "wine", fl }); }, "201F 202F 203L" },
        { 16000, "seen at the next full look", [] {}, "200F 201F 202F 203L" },
        { 17000, "a DAW turned zombie", [&] { process (201, { fl }, "Z"); }, "200F 202F 203L" },
        { 18000, "a DAW quit", [&] { root.getChildFile ("202").deleteRecursively(); }, "200F 203L" },
        { 19000, "its pid taken by another program",
          [&] { process (202, { "/usr/bin/python3", "notes.py" }); }, "200F 203L" },
        { 20000, "the last ones quit",
          [&] { root.getChildFile ("200").deleteRecursively(); root.getChildFile ("203").deleteRecursively(); }, "" },
    };

    for (const auto& step : steps)
    {
        step.change();
        EXPECT_EQ (pids (step.at), step.expected) << step.what;
    }

    // A full look finds what a fresh look of the whole tree finds.
    process (210, { fl });
    const auto full = scan.scan (30000);
    const auto fresh = platform::wineApplications (root);
    ASSERT_EQ (full.size(), fresh.size());

    for (size_t i = 0; i < full.size(); ++i)
        EXPECT_EQ (full[i].pid, fresh[i].pid);
}

/** A child process, killed and reaped when the object goes. Nothing
    inherited stays open in it (a lock held by the test runner included),
    should it outlive this test. */
Child::Options ownProcess()
{
    return Child::Options().closingOthers().killedAtEnd();
}

TEST_F (FakeProc, QuietLooksListNothingYetSeeEveryStartAndReusedPid)
{
    // A tree that is this process's own (its "self" names our pid) has a
    // loadavg whose last field is the last pid handed out: while it stays,
    // no process started and the tree is not listed between full looks.
    root.createDirectory();
    ASSERT_EQ (::symlink (std::to_string (::getpid()).c_str(), root.getChildFile ("self").getFullPathName().toRawUTF8()), 0);
    const auto lastPid = [&] (int pid) { writeBytes (root.getChildFile ("loadavg"), "0.10 0.20 0.30 1/120 " + juce::String (pid) + "\n"); };
    const auto started = [&] (int pid, juce::StringArray words, const char* startTime)
    {
        process (pid, words);
        const auto stat = root.getChildFile (juce::String (pid) + "/stat");
        writeBytes (stat, stat.loadFileAsString().replace ("12345", startTime));
    };
    const juce::String fl ("C:\\Program Files\\Image-Line\\FL Studio 21\\FL64.exe");
    platform::WineScan scan (root);
    const auto pids = [&] (double now)
    {
        juce::StringArray listed;

        for (const auto& app : scan.scan (now))
            listed.add (juce::String (app.pid));

        return listed.joinIntoString (" ");
    };

    started (300, { "/bin/bash", "start-fl.sh" }, "500");
    started (301, { fl }, "501");
    lastPid (301);
    EXPECT_EQ (pids (0), "301");
    EXPECT_EQ (scan.work().listings, 1);

    // nothing started: no listing, and the young ones are still read
    const auto read = scan.work().commandLines;
    EXPECT_EQ (pids (1000), "301");
    EXPECT_EQ (scan.work().listings, 1);
    EXPECT_EQ (scan.work().commandLines, read + 2);

    // the young script becomes a DAW without a new process: seen at once
    started (300, { "wine", fl }, "500");
    EXPECT_EQ (pids (2000), "300 301");
    EXPECT_EQ (scan.work().listings, 1);

    // a new process: listed at the next look
    started (302, { fl }, "502");
    lastPid (302);
    EXPECT_EQ (pids (3000), "300 301 302");
    EXPECT_EQ (scan.work().listings, 2);

    // a DAW quits between looks, unlisted: gone at the next look
    root.getChildFile ("301").deleteRecursively();
    EXPECT_EQ (pids (4000), "300 302");

    // a full look lists the tree whatever loadavg says
    EXPECT_EQ (pids (5000), "300 302");
    EXPECT_EQ (scan.work().listings, 3);

    // an old DAW's pid taken by another program (its start time tells):
    // not listed as a DAW at the next look, full or not
    for (double at = 6000; at <= 13000; at += 1000)
        EXPECT_EQ (pids (at), "300 302") << at;

    // 14000: neither young nor a full look; both pids taken by new processes
    // (the pids wrapped around): a program takes the DAW's pid 302, and a
    // DAW the pid 300 of the other DAW
    started (302, { "/usr/bin/python3", "notes.py" }, "777");
    started (300, { "wine", "C:\\ProgramData\\Ableton\\Live 12 Suite\\Program\\Ableton Live 12 Suite.exe" }, "900");
    lastPid (40);
    const auto apps = scan.scan (14000);
    ASSERT_EQ (apps.size(), 1u);
    EXPECT_EQ (apps[0].pid, 300);
    EXPECT_EQ (apps[0].bundleIdentifier, "com.ableton.live");
}

/** Real processes under /proc: one that starts as a script and then runs
    a Windows DAW (Wine's way: the same process execs its loader), either
    while it is young or long after it was first seen. */
class RealProc : public ::testing::Test
{
protected:
    juce::File fifo = home().getChildFile ("go");
    std::unique_ptr<Child> child;
    const std::string fl = "C:\\Program Files\\Image-Line\\FL Studio 21\\FL64.exe";

    void SetUp() override
    {
        fifo.deleteFile();
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
        // waits for a line on the fifo, then execs a program named as FL's
        child = std::make_unique<Child> (std::vector<std::string> {
            "bash", "-c", "read line < \"$0\"; exec -a \"$1\" sleep 600", fifo.getFullPathName().toStdString(), fl },
            ownProcess());
        ASSERT_TRUE (eventually ([&] { return commandLine().startsWith ("bash"); }));
    }

    juce::String commandLine() const
    {
        return juce::File ("/proc/" + juce::String (child->pid) + "/cmdline").loadFileAsString();
    }

    void execDaw()
    {
        const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (::write (fd, "go\n", 3), 3);
        ::close (fd);
        ASSERT_TRUE (eventually ([&] { return commandLine().startsWith (fl); }));
    }

    bool listed (platform::WineScan& scan, double at) const
    {
        const auto apps = scan.scan (at);
        return std::any_of (apps.begin(), apps.end(), [&] (const RunningApplication& a)
                            { return a.pid == child->pid && a.bundleIdentifier == "com.image-line.flstudio"; });
    }
};

TEST_F (RealProc, AYoungProcessThatExecsADawIsFoundAtTheNextLook)
{
    platform::WineScan scan (juce::File ("/proc"));
    EXPECT_FALSE (listed (scan, 0));
    EXPECT_FALSE (listed (scan, 1000));
    execDaw();
    EXPECT_TRUE (listed (scan, 2000));

    // and leaves the list at the next look once it ends
    ::kill (child->pid, SIGKILL);
    ::waitpid (child->pid, nullptr, 0);
    const auto pid = child->pid;
    child->pid = -1;
    const auto apps = scan.scan (3000);
    EXPECT_TRUE (std::none_of (apps.begin(), apps.end(), [&] (const RunningApplication& a) { return a.pid == pid; }));
}

TEST_F (RealProc, AnOldProcessThatExecsADawIsFoundAtTheNextFullLook)
{
    platform::WineScan scan (juce::File ("/proc"));
    EXPECT_FALSE (listed (scan, 0));
    EXPECT_FALSE (listed (scan, 5000));
    EXPECT_FALSE (listed (scan, 10000));   // a full look; no longer young
    execDaw();
    EXPECT_FALSE (listed (scan, 11000));   // as before: old command lines wait for the full look
    EXPECT_TRUE (listed (scan, 15000));

    // what a fresh look of the whole tree finds
    const auto fresh = platform::wineApplications (juce::File ("/proc"));
    EXPECT_TRUE (std::any_of (fresh.begin(), fresh.end(), [&] (const RunningApplication& a) { return a.pid == child->pid; }));
}

TEST_F (RealProc, ADawStartedBetweenLooksIsFoundAtTheNextLook)
{
    platform::WineScan scan (juce::File ("/proc"));
    scan.scan (0);
    scan.scan (1000);
    Child daw ({ fl, "600" }, ownProcess().running ("sleep"));
    ASSERT_TRUE (eventually ([&] { return juce::File ("/proc/" + juce::String (daw.pid) + "/cmdline").loadFileAsString().startsWith (fl); }));
    const auto apps = scan.scan (2000);
    EXPECT_TRUE (std::any_of (apps.begin(), apps.end(), [&] (const RunningApplication& a) { return a.pid == daw.pid; }));
}

/** A private X server with openbox, a window standing in for Wine's FL
    Studio window (owned by a process whose command line names FL64.exe, as
    Wine's do) and a window of another program. */
class ActiveWindow : public ::testing::Test
{
protected:
    std::unique_ptr<Child> server, windowManager, fl;
    Display* display = nullptr;
    std::string displayName, previousDisplay;
    bool hadDisplay = false;

    void SetUp() override
    {
        if (! juce::File ("/usr/bin/openbox").existsAsFile() || ! juce::File ("/usr/bin/Xvfb").existsAsFile())
            GTEST_SKIP() << "needs Xvfb and openbox";

        displayName = startXvfb (server, { "-screen", "0", "1280x800x24", "-nolisten", "tcp" }, ownProcess());
        ASSERT_FALSE (displayName.empty());

        // the workspace finds the display as every program does
        if (const auto* d = ::getenv ("DISPLAY"))
        {
            hadDisplay = true;
            previousDisplay = d;
        }

        ::setenv ("DISPLAY", displayName.c_str(), 1);
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        display = test::openTestDisplay (displayName.c_str());
        ASSERT_NE (display, nullptr);

        windowManager = std::make_unique<Child> (std::vector<std::string> { "openbox" },
                                                 ownProcess().with ({ { "DISPLAY", displayName } }));
        ASSERT_TRUE (eventually ([&] { return windowManagerReady (displayName.c_str()); }));

        // argv[0] is what /proc shows first
        fl = std::make_unique<Child> (std::vector<std::string> { "C:\\Program Files\\Image-Line\\FL Studio 21\\FL64.exe", "60" },
                                      ownProcess().running ("sleep"));
        ASSERT_TRUE (eventually ([&] { return ! platform::wineApplications (juce::File ("/proc")).empty(); }));
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay (display);

        windowManager.reset();
        server.reset();

        if (hadDisplay)
            ::setenv ("DISPLAY", previousDisplay.c_str(), 1);
        else
            ::unsetenv ("DISPLAY");
    }

    unsigned long rootWindowProperty (const char* name)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        unsigned long result = 0;

        if (XGetWindowProperty (display, DefaultRootWindow (display), XInternAtom (display, name, False), 0, 1, False,
                                AnyPropertyType, &type, &format, &count, &after, &data) == Success && data != nullptr)
        {
            if (count == 1 && format == 32)
                result = *reinterpret_cast<unsigned long*> (data);

            XFree (data);
        }

        return result;
    }

    Window focusedWindow()
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus (display, &focus, &revert);
        return focus;
    }

    /** A mapped top-level window whose _NET_WM_PID is pid. */
    Window openWindow (int pid, const char* title)
    {
        const auto w = XCreateSimpleWindow (display, DefaultRootWindow (display), 100, 100, 400, 300, 0, 0, 0xffffff);
        XStoreName (display, w, title);
        const unsigned long value = (unsigned long) pid;
        XChangeProperty (display, w, XInternAtom (display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (&value), 1);
        XMapRaised (display, w);
        XSync (display, False);
        return w;
    }

    /** Asks the window manager to activate a window, as a pager does,
        until it has; false when it never does. */
    bool bringToFront (Window w)
    {
        return eventually ([&] { activate (w); return rootWindowProperty ("_NET_ACTIVE_WINDOW") == w; });
    }

    void activate (Window w)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, DefaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync (display, False);
    }
};

TEST_F (ActiveWindow, FrontmostIsTheDawOwningTheActiveWindow)
{
    platform::runningApplicationsFolder().deleteRecursively();
    auto workspace = platform::makeWorkspace();

    // The process may still be starting on a busy machine: it is listed
    // once its command line names FL.
    ASSERT_TRUE (eventually ([&]
    {
        const auto apps = workspace->runningApplications();
        return std::any_of (apps.begin(), apps.end(), [&] (const RunningApplication& a)
                            { return a.pid == fl->pid && a.bundleIdentifier == "com.image-line.flstudio"; });
    }, 15000));

    // The active window's process is kept between calls and follows the
    // server's report of a change: each switch is seen, in both directions.
    const auto flWindow = openWindow (fl->pid, "FL Studio 21");
    ASSERT_TRUE (bringToFront (flWindow));
    EXPECT_TRUE (eventually ([&] { return platform::activeWindowPid() == fl->pid; }, 5000));
    EXPECT_EQ (workspace->frontmost().pid, fl->pid);
    EXPECT_EQ (workspace->frontmost().bundleIdentifier, "com.image-line.flstudio");

    // the user's own window in front: not a DAW, and nothing announced
    const auto userWindow = openWindow ((int) ::getpid(), "Notes");
    ASSERT_TRUE (bringToFront (userWindow));
    EXPECT_TRUE (eventually ([&] { return platform::activeWindowPid() == (int) ::getpid(); }, 5000));
    EXPECT_EQ (workspace->frontmost().pid, 0);

    ASSERT_TRUE (bringToFront (flWindow));
    EXPECT_TRUE (eventually ([&] { return workspace->frontmost().pid == fl->pid; }, 5000));
    EXPECT_EQ (platform::activeWindowPid(), fl->pid);

    // The window manager names no active window while the focus passes to
    // the next window (it clears the property as the focus leaves one and
    // sets it once it sees the focus arrive): the keyboard focus, still on
    // FL's window here, says who is in front, each time it is asked.
    XDeleteProperty (display, DefaultRootWindow (display), XInternAtom (display, "_NET_ACTIVE_WINDOW", False));
    XSync (display, False);
    ASSERT_TRUE (eventually ([&] { return rootWindowProperty ("_NET_ACTIVE_WINDOW") == 0; }, 5000));
    for (int ask = 0; ask < 3; ++ask)
    {
        EXPECT_EQ (platform::activeWindowPid(), fl->pid);
        EXPECT_EQ (workspace->frontmost().pid, fl->pid);
    }

    // the focus in a window inside FL's own: still FL
    const auto inner = XCreateSimpleWindow (display, flWindow, 10, 10, 50, 50, 0, 0, 0);
    XMapWindow (display, inner);
    XSync (display, False);
    ASSERT_TRUE (eventually ([&] { XSetInputFocus (display, inner, RevertToParent, CurrentTime); XSync (display, False);
                                   return focusedWindow() == inner; }, 5000));
    XDeleteProperty (display, DefaultRootWindow (display), XInternAtom (display, "_NET_ACTIVE_WINDOW", False));
    XSync (display, False);
    EXPECT_TRUE (eventually ([&] { return rootWindowProperty ("_NET_ACTIVE_WINDOW") == 0 && workspace->frontmost().pid == fl->pid; },
                             5000));

    // no active window at all, the focus in a window of no process (a
    // window the window manager does not manage): no process
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    const auto stray = XCreateWindow (display, DefaultRootWindow (display), 0, 0, 20, 20, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised (display, stray);
    XSync (display, False);
    ASSERT_TRUE (eventually ([&] { XSetInputFocus (display, stray, RevertToParent, CurrentTime); XSync (display, False);
                                   return focusedWindow() == stray; }, 5000));
    XDeleteProperty (display, DefaultRootWindow (display), XInternAtom (display, "_NET_ACTIVE_WINDOW", False));
    XSync (display, False);
    EXPECT_TRUE (eventually ([&] { return platform::activeWindowPid() == 0; }, 5000));
    EXPECT_EQ (workspace->frontmost().pid, 0);
    XDestroyWindow (display, stray);
    XSync (display, False);
    ASSERT_TRUE (bringToFront (userWindow));
    ASSERT_TRUE (bringToFront (flWindow));
    EXPECT_TRUE (eventually ([&] { return workspace->frontmost().pid == fl->pid; }, 5000));

    // FL quits: its window stays a moment, but the process is gone
    fl.reset();
    EXPECT_TRUE (eventually ([&] { return workspace->frontmost().pid == 0; }, 3000));
}

TEST_F (ActiveWindow, TheWindowManagerSaysWhoIsInFrontAndActivates)
{
    // An application that announced itself frontmost in the registry, as a
    // program does when it last had the focus: the registry names the
    // process, the X server says whether it is in front.
    platform::runningApplicationsFolder().deleteRecursively();
    const int self = (int) ::getpid();
    writeBytes (platform::runningApplicationsFolder().getChildFile (juce::String (self) + ".json"),
                "{\"pid\":" + juce::String (self) + ",\"bundleIdentifier\":\"com.apple.logic10\",\"frontmost\":true,"
                "\"activated\":" + juce::String (juce::Time::currentTimeMillis() + 100000) + "}");
    auto workspace = platform::makeWorkspace();

    const auto logicWindow = openWindow (self, "Logic Pro - Untitled");
    const auto flWindow = openWindow (fl->pid, "FL Studio 21");
    openWindow (fl->pid, "Fruity Limiter (Master)");
    ASSERT_TRUE (bringToFront (flWindow));
    EXPECT_TRUE (eventually ([&] { return workspace->frontmost().pid == fl->pid; }, 5000)) << "not the registry's word";
    EXPECT_EQ (workspace->focusedWindowTitle (fl->pid), "FL Studio 21");
    EXPECT_EQ (workspace->focusedWindowTitle (self), "");

    // activation asks the window manager, which then names the window active
    EXPECT_TRUE (workspace->activate (self, true));
    EXPECT_TRUE (eventually ([&] { return rootWindowProperty ("_NET_ACTIVE_WINDOW") == logicWindow; }, 5000));
    EXPECT_TRUE (eventually ([&] { return workspace->frontmost().pid == self; }, 5000));
    EXPECT_EQ (workspace->frontmost().bundleIdentifier, "com.apple.logic10");
    EXPECT_EQ (workspace->focusedWindowTitle (self), "Logic Pro - Untitled");

    // raising by title brings that window, not the process's other one
    EXPECT_TRUE (workspace->raiseWindows (fl->pid, "FL Studio"));
    EXPECT_TRUE (eventually ([&] { return rootWindowProperty ("_NET_ACTIVE_WINDOW") == flWindow; }, 5000));
    EXPECT_EQ (workspace->frontmost().pid, fl->pid);

    EXPECT_FALSE (workspace->raiseWindows (fl->pid, "Mixer")) << "no such window";
    EXPECT_FALSE (workspace->activate (999999, true)) << "not running";
    EXPECT_FALSE (workspace->activate ((int) ::getppid(), true)) << "running, but neither announced nor a DAW";
    EXPECT_EQ (workspace->frontmost().pid, fl->pid);
}

TEST (ActiveWindowPid, NoDisplayIsNoPid)
{
    const juce::String previous (::getenv ("DISPLAY") != nullptr ? ::getenv ("DISPLAY") : "");
    ::setenv ("DISPLAY", ":9999", 1);
    EXPECT_EQ (platform::activeWindowPid(), 0);

    if (previous.isEmpty())
        ::unsetenv ("DISPLAY");
    else
        ::setenv ("DISPLAY", previous.toRawUTF8(), 1);
}
}
}
