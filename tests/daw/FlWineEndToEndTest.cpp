// FL Studio as it runs under Wine, on a real desktop: a process whose
// command line names FL64.exe, with one X window titled as FL's and nothing
// on the accessibility bus, found from /proc and never announced in the
// running-applications registry. A private X server with a window manager
// (openbox) and a user's window (xlogo) in front when the load starts. The
// DawConnection, the workspace, the synthetic keys and the window list are
// the real ones. Runs inside its own D-Bus session (dbus-run-session), so
// an accessibility bus is there, without FL on it.

#include "daw/DawConnection.h"
#include "daw/DawPaths.h"
#include "library/StoragePaths.h"
#include "platform/Accessibility.h"
#include "platform/TopLevelWindows.h"
#include "platform/Workspace.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestDisplay.h"
#include "window/LoadQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <poll.h>

// Xlib last: its macros clash with the framework's names
#include "tests/daw/DesktopSuite.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace studio::test
{
namespace
{
/** The title of the X server's active window. */
juce::String activeTitle()
{
    return platform::topLevelWindowTitle (platform::activeWindow().window);
}

/** The keys and pointer buttons down on the X server, whoever pressed them. */
juce::String keysDown()
{
    auto* display = openTestDisplay();

    if (display == nullptr)
        return "no display";

    char keymap[32] {};
    XQueryKeymap (display, keymap);
    juce::StringArray down;

    for (int code = 0; code < 256; ++code)
        if (((keymap[code / 8] >> (code % 8)) & 1) != 0)
            down.add ("key " + juce::String (code));

    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer (display, DefaultRootWindow (display), &root, &child, &rootX, &rootY, &x, &y, &mask);

    if ((mask & (Button1Mask | Button2Mask | Button3Mask)) != 0)
        down.add ("a pointer button");

    XCloseDisplay (display);
    return down.joinIntoString (", ");
}

/** The user pressing or letting go of a key on the keyboard (the server's
    own, through XTest, as a second client). */
void userKey (KeySym sym, bool down)
{
    auto* display = openTestDisplay();

    if (display == nullptr)
        return;

    XTestFakeKeyEvent (display, XKeysymToKeycode (display, sym), down ? True : False, CurrentTime);
    XSync (display, False);
    XCloseDisplay (display);
}

/** The user typing a letter: its key down and up. */
void userTypes (KeySym sym)
{
    userKey (sym, true);
    userKey (sym, false);
}

/** Sends a client message about a window (0: the root) to the root, as a
    pager does on the user's click: with the server's time of now (a
    message without one makes the window manager guess the time of the
    user's last action, and refuse later requests made before its guess). */
void askWindowManager (::Window about, const char* type, long d0)
{
    auto* display = openTestDisplay();

    if (display == nullptr)
        return;

    // the server's time: that of a property change on a window of ours
    const auto own = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput (display, own, PropertyChangeMask);
    XChangeProperty (display, own, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent changed;
    XWindowEvent (display, own, PropertyChangeMask, &changed);
    const auto now = changed.xproperty.time;
    XDestroyWindow (display, own);

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = about != 0 ? about : DefaultRootWindow (display);
    event.xclient.message_type = XInternAtom (display, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = d0;
    event.xclient.data.l[1] = (long) now;
    event.xclient.data.l[2] = 2;
    XSendEvent (display, DefaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync (display, False);
    XCloseDisplay (display);
}

/** A number the window manager keeps on a window (-1 when absent). */
long cardinal (::Window window, const char* name)
{
    auto* display = openTestDisplay();

    if (display == nullptr)
        return -1;

    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;

    if (XGetWindowProperty (display, window == 0 ? DefaultRootWindow (display) : window, XInternAtom (display, name, False), 0, 1,
                            False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success && data != nullptr && count == 1)
        value = (long) *reinterpret_cast<unsigned long*> (data);

    if (data != nullptr)
        XFree (data);

    XCloseDisplay (display);
    return value;
}

long currentDesktop() { return cardinal (0, "_NET_CURRENT_DESKTOP"); }

/** The process's windows in the order the window manager lists them (the order they were mapped). */
std::vector<juce::int64> clientsOf (int pid)
{
    std::vector<juce::int64> found;
    auto* display = openTestDisplay();

    if (display == nullptr)
        return found;

    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;

    if (XGetWindowProperty (display, DefaultRootWindow (display), XInternAtom (display, "_NET_CLIENT_LIST", False), 0, 1024,
                            False, XA_WINDOW, &type, &format, &count, &after, &data) == Success && data != nullptr)
    {
        XCloseDisplay (display);
        display = nullptr;

        for (unsigned long i = 0; i < count; ++i)
        {
            const auto w = reinterpret_cast<unsigned long*> (data)[i];

            if (cardinal ((::Window) w, "_NET_WM_PID") == pid)
                found.push_back ((juce::int64) w);
        }
    }

    if (data != nullptr)
        XFree (data);

    if (display != nullptr)
        XCloseDisplay (display);

    return found;
}

/** Another client moving the focus back and forth between two windows as
    fast as the server takes it, so that it moves away now and then as a
    key goes out. */
class FocusFlipper
{
public:
    FocusFlipper (::Window one, ::Window other) : thread ([this, one, other]
    {
        auto* display = openTestDisplay();

        if (display == nullptr)
            return;

        // a window that goes away meanwhile is no reason to end
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

        while (! stop)
        {
            XSetInputFocus (display, one, RevertToParent, CurrentTime);
            XSync (display, False);
            XSetInputFocus (display, other, RevertToParent, CurrentTime);
            XSync (display, False);
        }

        XCloseDisplay (display);
    })
    {
    }

    ~FocusFlipper()
    {
        stop = true;
        thread.join();
    }

private:
    std::atomic<bool> stop { false };
    std::thread thread;
};

/** A client that holds every press of the left button for a while before
    letting it through, as a window manager deciding what a click does: a
    synchronous button grab on the root freezes the pointer until the press
    is replayed to the windows below. */
class ClickHolder
{
public:
    explicit ClickHolder (int holdMs) : thread ([this, holdMs]
    {
        auto* display = openTestDisplay();

        if (display == nullptr)
            return;

        const auto root = DefaultRootWindow (display);
        XGrabButton (display, Button1, AnyModifier, root, False, ButtonPressMask | ButtonReleaseMask, GrabModeSync,
                     GrabModeAsync, None, None);
        XSync (display, False);
        ready = true;
        pollfd connection { ConnectionNumber (display), POLLIN, 0 };

        while (! stop)
        {
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);

                if (event.type == ButtonPress)
                {
                    ++holds;
                    juce::Thread::sleep (holdMs);
                    XAllowEvents (display, ReplayPointer, CurrentTime);
                    XFlush (display);
                }
            }

            ::poll (&connection, 1, 5);
        }

        XUngrabButton (display, Button1, AnyModifier, root);
        XCloseDisplay (display);
    })
    {
        while (! ready)
            std::this_thread::yield();
    }

    ~ClickHolder()
    {
        stop = true;
        thread.join();
    }

    std::atomic<int> holds { 0 };

private:
    std::atomic<bool> stop { false }, ready { false };
    std::thread thread;
};

/** Another window that takes the focus straight back whenever it loses it:
    it watches its focus and the active window, and takes both back at once. */
class FocusThief
{
public:
    explicit FocusThief (int pid) : thread ([this, pid]
    {
        auto* display = openTestDisplay();
        const auto window = (::Window) platform::activateTopLevelWindows (pid);

        if (display == nullptr || window == 0)
            return;

        XSelectInput (display, window, FocusChangeMask);
        XSelectInput (display, DefaultRootWindow (display), PropertyChangeMask);
        pollfd connection { ConnectionNumber (display), POLLIN, 0 };

        while (! stop)
        {
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
            }

            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus (display, &focus, &revert);

            if (focus != window)
            {
                XSetInputFocus (display, window, RevertToParent, CurrentTime);
                XSync (display, False);
                platform::activateTopLevelWindows (pid);
            }

            ::poll (&connection, 1, 5);
        }

        XCloseDisplay (display);
    })
    {
    }

    ~FocusThief()
    {
        stop = true;
        thread.join();
    }

private:
    std::atomic<bool> stop { false };
    std::thread thread;
};

/** The screen's windows as they are, with the user doing something of
    their own the first time FL's automation looks at them. */
class WindowsWithAUser final : public platform::WindowList
{
public:
    explicit WindowsWithAUser (std::function<void()> user) : act (std::move (user)) {}

    std::vector<platform::ScreenWindow> onScreen() override
    {
        if (! acted.exchange (true))
            act();

        return real->onScreen();
    }

    juce::Image capture (const platform::ScreenWindow& window) override { return real->capture (window); }

    std::atomic<bool> acted { false };

private:
    std::shared_ptr<platform::WindowList> real = platform::makeWindowList();
    std::function<void()> act;
};

/** The keyboard layout of the X server, set with setxkbmap; the US one
    again when it ends. */
struct KeyboardLayout
{
    explicit KeyboardLayout (const char* layout) { ok = set (layout); }
    ~KeyboardLayout() { set ("us"); }

    /** setxkbmap, asked again a few times: on a busy machine a first try now
        and then ends with an error (the keyboard description not loaded). */
    static bool set (const char* layout)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            Child setting ({ "setxkbmap", layout });

            if (setting.exitCode (20000) == 0)
                return true;

            juce::Thread::sleep (500);
        }

        return false;
    }

    bool ok = false;
};

class FlUnderWine : public DesktopSuite
{
protected:
    std::unique_ptr<DawConnection> daw;
    std::unique_ptr<Child> fl;
    std::unique_ptr<Child> xlogo;
    juce::File stateFile = home().getChildFile ("wine-fl-state.json");

    void SetUp() override
    {
        DesktopSuite::SetUp();

        if (! ready())
            return;

        platform::runningApplicationsFolder().deleteRecursively();

        auto services = DawServices::make();
        services.scripts = juce::File (KXQ_TEST_SCRIPTS);
        daw = std::make_unique<DawConnection> (std::move (services));
        daw->status = [this] (const juce::String& s) { notices.add (s); };
    }

    void TearDown() override
    {
        daw.reset();
        fl.reset();
        xlogo.reset();
        letters.reset();

        // every test starts on the first desktop
        if (currentDesktop() > 0)
        {
            askWindowManager (0, "_NET_CURRENT_DESKTOP", 0);
            EXPECT_TRUE (eventually ([] { return currentDesktop() == 0; }, 10000));
        }
    }

    /** Starts the stand-in with Vocals (insert 1) holding these effects;
        pluginWindowFirst: a plug-in's window is mapped before FL's main one;
        browserRead: FL's browser read the loading folder before the preset
        was staged, so it shows only after a refresh. */
    void startFl (const juce::StringArray& vocals, bool pluginWindowFirst = false, bool browserRead = false,
                  bool mixerWindowFirst = false, std::function<void (juce::DynamicObject&)> more = {})
    {
        juce::Array<juce::var> slots;

        for (int i = 0; i < 10; ++i)
            slots.add (vocals[i]);

        auto* master = new juce::DynamicObject();
        master->setProperty ("name", "Master");
        master->setProperty ("slots", juce::Array<juce::var> { "", "", "", "", "", "", "", "", "", "" });
        auto* track = new juce::DynamicObject();
        track->setProperty ("name", "Vocals");
        track->setProperty ("slots", slots);
        auto* config = new juce::DynamicObject();
        config->setProperty ("state", stateFile.getFullPathName());
        config->setProperty ("tracks", juce::Array<juce::var> { juce::var (master), juce::var (track) });
        config->setProperty ("selected", 1);
        config->setProperty ("pluginWindowFirst", pluginWindowFirst);
        config->setProperty ("browserRead", browserRead);
        config->setProperty ("mixerWindowFirst", mixerWindowFirst);

        if (more != nullptr)
            more (*config);

        if (browserRead)
        {
            // the loading folder as FL last read it: empty
            const auto staging = dawpaths::flPluginDatabase().getChildFile ("_KXQ Studio");
            staging.deleteRecursively();
            staging.createDirectory();
        }

        const auto configFile = home().getChildFile ("wine-fl.json");
        writeBytes (configFile, juce::JSON::toString (juce::var (config)));
        stateFile.deleteFile();
        // started under another name (argv[0]), as Wine's loader leaves the
        // Windows program's path there
        fl = std::make_unique<Child> (std::vector<std::string> {
            "C:\\Program Files\\Image-Line\\FL Studio 21\\FL64.exe", KXQ_TEST_DAW_DIR "/fake_fl_wine.py",
            dawpaths::flAdapterFolder().getFullPathName().toStdString(), configFile.getFullPathName().toStdString() },
                                      Child::Options().running (python));
    }

    juce::var flState() const { return juce::JSON::parse (stateFile.loadFileAsString()); }

    /** Polls until the adapter counts as connected and the stand-in's window shows. */
    bool waitForFl()
    {
        return eventually ([&]
        {
            return (bool) daw->state()["connected"] && (juce::int64) flState()["window"] != 0
                && Desktop::hasViewableWindow (fl->pid);
        }, 60000);
    }

    /** Starts the user's window and waits until it is the active one. */
    bool startUserWindow()
    {
        xlogo = std::make_unique<Child> (std::vector<std::string> { "xlogo" });
        return eventually ([] { return activeTitle() == "xlogo"; }, 30000);
    }

    /** The user's own window, "Letters", which writes down every key it
        gets ("w", "ctrl+w", "shift+W"...), one a line; true once it is the
        active window. */
    bool startLetters()
    {
        lettersFile.deleteFile();
        letters = std::make_unique<Child> (std::vector<std::string> { python, "-c",
            "import sys, gi; gi.require_version('Gtk', '3.0'); gi.require_version('Gdk', '3.0')\n"
            "from gi.repository import Gdk, Gtk\n"
            "def key(w, e):\n"
            "    held = ''.join(n for m, n in ((Gdk.ModifierType.CONTROL_MASK, 'ctrl+'), (Gdk.ModifierType.SHIFT_MASK, 'shift+'),\n"
            "                                  (Gdk.ModifierType.MOD1_MASK, 'alt+')) if e.state & m)\n"
            "    with open(sys.argv[1], 'a') as f: f.write(held + Gdk.keyval_name(e.keyval) + '\\n')\n"
            "    return False\n"
            "w = Gtk.Window(title='Letters'); w.set_default_size(400, 300); w.connect('key-press-event', key)\n"
            "w.connect('destroy', Gtk.main_quit); w.show_all(); Gtk.main()",
            lettersFile.getFullPathName().toStdString() });
        return eventually ([] { return activeTitle() == "Letters"; }, 30000);
    }

    /** The keys the user's window got. */
    juce::StringArray lettersTyped() const
    {
        juce::StringArray typed;
        typed.addLines (lettersFile.loadFileAsString());
        typed.removeEmptyStrings();
        return typed;
    }

    /** The keys FL's stand-in got, as it wrote them down. */
    juce::StringArray flKeys() const
    {
        juce::StringArray keys;
        const auto state = flState();

        if (const auto* list = state["keys"].getArray())
            for (const auto& k : *list)
                keys.add (k.toString());

        return keys;
    }

    std::unique_ptr<Child> letters;
    juce::File lettersFile = home().getChildFile ("letters.txt");

    void waitForConfirmation (LoadQueue* queue = nullptr)
    {
        for (int i = 0; i < 3000 && daw->isLoadPending(); ++i)
        {
            juce::Thread::sleep (20);
            daw->timerCallback();

            if (queue != nullptr && i % 5 == 0)   // the studio window's 10 Hz tick
                queue->pumpBrowserPreset();
        }

        if (queue != nullptr)
            queue->pumpBrowserPreset();
    }

    /** The adapter's result once it answered the load (the daw state's error). */
    juce::String result()
    {
        juce::String error;
        eventually ([&] { const auto s = daw->state(); error = s["error"].toString(); return (bool) s["connected"] && ! (bool) s["busy"]; },
                    15000);
        return error;
    }

    /** The studio window as the load queue sees it, with the suite's other
        window (Notes) standing for it: showing it brings it to the front
        and gives it the focus, as the window's toFront (true) does. */
    class StudioStandIn final : public LoadQueue::Host
    {
    public:
        explicit StudioStandIn (DawConnection& d) : daw (d) {}

        juce::var dawState() override { return daw.state(); }
        juce::String dawLoad (const juce::String& name, const juce::String& format, bool instrument, const juce::File& presetFile,
                              int targetInsert, bool requireEmpty, bool nextEmpty, const juce::StringArray& beforeNames) override
        {
            return daw.load (name, format, instrument, presetFile, targetInsert, requireEmpty, nextEmpty, beforeNames);
        }
        juce::String dawRequestId() override { return daw.requestId; }
        bool dawLoadPending() override { return daw.isLoadPending(); }
        std::vector<CatalogEntry> catalog() override
        {
            CatalogEntry e;
            e.id = "id-comp";
            e.name = "ZamComp";
            e.format = "VST3";
            return { e };
        }
        BrowserPresets& presets() override { return recipes; }
        juce::var chainPreview() override { return {}; }
        bool hideAfterPluginSelected() override { return true; }
        void notice (const juce::String& text) override { notices.add (text); }
        void hideBrowser() override { hides++; }
        void showBrowser() override
        {
            ++shows;
            platform::activateTopLevelWindows ((int) desktop->userWindow->pid);
        }
        void replyToBrowser (const juce::String&) override {}

        DawConnection& daw;
        BrowserPresets recipes { home().getChildFile ("recipes") };
        juce::StringArray notices;
        int shows = 0, hides = 0;
    };

    /** FL's window on one desktop, the user's window in front on another:
        a load brings FL forward, the window manager showing FL's desktop. */
    void loadWithFlOn (long flDesktop, long userDesktop)
    {
        writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
        ASSERT_GE (cardinal (0, "_NET_NUMBER_OF_DESKTOPS"), 2) << "the window manager keeps two desktops";
        startFl ({}, false, true);
        ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
        const auto flWindow = (::Window) (juce::int64) flState()["window"];

        askWindowManager (flWindow, "_NET_WM_DESKTOP", flDesktop);
        ASSERT_TRUE (eventually ([&] { return cardinal (flWindow, "_NET_WM_DESKTOP") == flDesktop; }, 10000));
        askWindowManager (0, "_NET_CURRENT_DESKTOP", userDesktop);
        ASSERT_TRUE (eventually ([&] { return currentDesktop() == userDesktop; }, 10000));
        ASSERT_TRUE (startUserWindow());   // in front on the desktop shown

        EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, {}), "Loading ZamComp on Insert 1 - Vocals...");
        waitForConfirmation();
        EXPECT_EQ (result(), "Loaded ZamComp on Insert 1 - Vocals.");
        EXPECT_GE ((int) flState()["refreshes"], 1) << stateFile.loadFileAsString();
        EXPECT_EQ (currentDesktop(), flDesktop) << "the window manager shows FL's desktop";
        EXPECT_EQ (activeTitle(), "FL Studio 21 - Untitled");
        EXPECT_EQ (keysDown(), "");
    }

    juce::StringArray notices;
};

TEST_F (FlUnderWine, IsFoundFromProcAndFrontmostByTheActiveWindow)
{
    startFl ({});
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();

    auto workspace = platform::makeWorkspace();
    EXPECT_FALSE (platform::runningApplicationsFolder().getChildFile (juce::String (fl->pid) + ".json").exists());
    EXPECT_EQ (platform::makeAccessibility()->application (fl->pid), nullptr) << "nothing on the accessibility bus";

    // the user's window in front: FL is the only DAW, not the frontmost application
    ASSERT_TRUE (startUserWindow());
    EXPECT_EQ (workspace->frontmost().pid, 0);
    EXPECT_EQ (workspace->focusedWindowTitle (fl->pid), "");
    EXPECT_EQ (daw->state()["host"].toString(), "FL Studio");
    EXPECT_EQ (daw->hostPid, fl->pid);

    // activation goes through the window manager
    EXPECT_TRUE (workspace->activate (fl->pid, true));
    ASSERT_TRUE (eventually ([&] { return workspace->frontmost().pid == fl->pid; }, 10000)) << activeTitle();
    EXPECT_EQ (workspace->frontmost().bundleIdentifier, "com.image-line.flstudio");
    EXPECT_EQ (workspace->focusedWindowTitle (fl->pid), "FL Studio 21 - Untitled");

    EXPECT_FALSE (workspace->raiseWindows (fl->pid, "Mixer")) << "no window of that title";
    EXPECT_FALSE (workspace->activate (999999, true)) << "not running";
}

TEST_F (FlUnderWine, ALoadRaisesFlRefreshesItsBrowserAndMovesTheEffect)
{
    writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
    startFl ({ "Fruity Limiter" });
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
    ASSERT_TRUE (startUserWindow());

    EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, { "Fruity Limiter" }),
               "Loading ZamComp on Insert 1 - Vocals...");
    waitForConfirmation();
    EXPECT_FALSE (daw->isLoadPending());

    // the refresh ran every stage: FL in front, its main window focused,
    // Control+R typed into it
    const auto diagnostic = juce::JSON::parse (StoragePaths::support().getChildFile ("fl-refresh-diagnostic.json"));
    EXPECT_EQ ((int) diagnostic["stage"], 5) << juce::JSON::toString (diagnostic);
    EXPECT_EQ ((int) diagnostic["frontPid"], fl->pid);
    EXPECT_GE ((int) flState()["refreshes"], 1) << stateFile.loadFileAsString();

    // the effect move started and answered, and FL's slots show its work
    const auto reorder = juce::JSON::parse (dawpaths::flAdapterFolder().getChildFile ("bridge-reorder.json"));
    ASSERT_TRUE (reorder.isObject()) << "no effect move";
    EXPECT_EQ (reorder["error"].toString(), "");
    EXPECT_EQ (juce::JSON::toString (flState()["clicks"], true), R"(["ZamComp"])");
    EXPECT_EQ (juce::JSON::toString (flState()["slots"], true), R"(["ZamComp", "Fruity Limiter", "", "", "", "", "", "", "", ""])");

    ASSERT_TRUE (eventually ([&] { return (bool) daw->state()["connected"]; }, 15000));
    EXPECT_EQ (daw->state()["error"].toString(), "Loaded ZamComp on Insert 1 - Vocals.");
    EXPECT_EQ (activeTitle(), "FL Studio 21 - Untitled");
}

TEST_F (FlUnderWine, AKeepOpenLoadLeavesFlInFrontUntilItsStepsEnded)
{
    writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
    startFl ({}, false, true);
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
    ASSERT_TRUE (startUserWindow());

    // Shift-click on a card: the window is kept open
    StudioStandIn studio (*daw);
    LoadQueue queue (studio, platform::makeClock());
    queue.loadBrowserPlugin ("id-comp", true);
    EXPECT_EQ (studio.notices, juce::StringArray ("Loading ZamComp on Insert 1 - Vocals..."));
    EXPECT_EQ (studio.shows, 0) << "not while FL must be in front";

    waitForConfirmation (&queue);
    EXPECT_FALSE (daw->isLoadPending());
    EXPECT_EQ (result(), "Loaded ZamComp on Insert 1 - Vocals.");
    EXPECT_GE ((int) flState()["refreshes"], 1) << stateFile.loadFileAsString();

    // the window came forward once FL's step had ended
    EXPECT_EQ (studio.shows, 1);
    EXPECT_TRUE (eventually ([] { return activeTitle() == "Notes"; }, 10000)) << activeTitle();
    EXPECT_EQ (keysDown(), "");
}

TEST_F (FlUnderWine, KeysAndClicksGoToFlsMainWindowWhenAPluginWindowCameFirst)
{
    writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
    startFl ({ "Fruity Limiter" }, true, true);
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
    ASSERT_TRUE (eventually ([&] { return (juce::int64) flState()["pluginWindow"] != 0; }, 30000));
    ASSERT_TRUE (startUserWindow());

    EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, { "Fruity Limiter" }),
               "Loading ZamComp on Insert 1 - Vocals...");
    waitForConfirmation();
    EXPECT_FALSE (daw->isLoadPending());
    EXPECT_EQ (result(), "Loaded ZamComp on Insert 1 - Vocals.");

    const auto state = flState();
    EXPECT_GE ((int) state["refreshes"], 1) << stateFile.loadFileAsString();
    EXPECT_EQ (juce::JSON::toString (state["pluginKeys"], true), "[]") << "the plug-in window took none of the keys";
    EXPECT_EQ (juce::JSON::toString (state["clicks"], true), R"(["ZamComp"])");
    EXPECT_EQ (juce::JSON::toString (state["slots"], true), R"(["ZamComp", "Fruity Limiter", "", "", "", "", "", "", "", ""])");
    EXPECT_EQ (keysDown(), "");
}

TEST_F (FlUnderWine, FlThatCannotBeKeptInFrontIsSaidSo)
{
    writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
    startFl ({}, false, true);
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
    ASSERT_TRUE (startUserWindow());

    {
        // another window (Notes) takes the focus straight back each time FL gets it
        FocusThief thief ((int) desktop->userWindow->pid);
        ASSERT_TRUE (eventually ([] { return activeTitle() == "Notes"; }, 10000)) << activeTitle();
        EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, {}), "Loading ZamComp on Insert 1 - Vocals...");
        waitForConfirmation();
    }

    // FL never came in front, or came for a moment and the other window took
    // the front away: either way nothing brings it back, and no key goes out
    EXPECT_FALSE (daw->isLoadPending());
    EXPECT_TRUE (juce::StringArray ({ "FL could not be kept in front before loading. Existing plugins were kept.",
                                      "FL lost focus before the browser refresh. Existing plugins were kept." })
                     .contains (result())) << result();
    EXPECT_EQ ((int) flState()["refreshes"], 0) << stateFile.loadFileAsString();
    EXPECT_EQ (keysDown(), "");
}

TEST_F (FlUnderWine, TheRefreshKeyIsNotLeftDownAcrossALateTick)
{
    writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
    startFl ({}, false, true);
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
    ASSERT_TRUE (startUserWindow());

    EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, {}), "Loading ZamComp on Insert 1 - Vocals...");

    // the machine stalls once, right after the shortcut went out, for
    // longer than the keyboard's repeat delay (660 ms)
    bool stalled = false;

    for (int i = 0; i < 3000 && daw->isLoadPending(); ++i)
    {
        const auto before = daw->refreshStage;
        juce::Thread::sleep (20);
        daw->timerCallback();

        if (! stalled && before <= 1 && daw->refreshStage > 1)
        {
            stalled = true;
            juce::Thread::sleep (1500);
        }
    }

    EXPECT_TRUE (stalled);
    EXPECT_EQ (result(), "Loaded ZamComp on Insert 1 - Vocals.");

    int strokes = 0;
    const auto keys = flState()["keys"];

    for (const auto& key : *keys.getArray())
        strokes += key.toString().equalsIgnoreCase ("ctrl+r") ? 1 : 0;

    EXPECT_EQ (strokes, 1) << stateFile.loadFileAsString();
    EXPECT_EQ ((int) flState()["refreshes"], 1);
    EXPECT_EQ (keysDown(), "");
}

TEST_F (FlUnderWine, AKeyThatWentDownAsTheFocusMovedAwayIsLetGo)
{
    startFl ({});
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();

    const auto flWindow = (::Window) (juce::int64) flState()["window"];
    const auto notes = (::Window) platform::mainTopLevelWindow ((int) desktop->userWindow->pid);
    ASSERT_NE (notes, 0u);

    auto events = platform::makeInputEvents();
    const auto k = platform::keys::keyCodeForCharacter ('k');
    int wentElsewhere = 0, attempts = 0;
    juce::StringArray left;

    {
        // whether the focus moves before the key, after it or not at all is
        // a race: tried until the key was seen going out and not taken a
        // few times
        FocusFlipper flipper (flWindow, notes);

        for (; attempts < 400 && wentElsewhere < 5; ++attempts)
        {
            {
                platform::PressedInput input (events, { fl->pid, "FL Studio" });
                const bool taken = input.key (k, true, platform::modifiers::none);

                if (! taken && keysDown().isNotEmpty())
                    ++wentElsewhere;

                input.releaseAll();

                if (const auto down = keysDown(); down.isNotEmpty())
                    left.add ("after releaseAll, attempt " + juce::String (attempts) + ": " + down);
            }

            if (const auto down = keysDown(); down.isNotEmpty())
            {
                left.add ("after the object ended, attempt " + juce::String (attempts) + ": " + down);
                events->postKeyTo ({ fl->pid, "FL Studio" }, k, false, platform::modifiers::none);   // the next attempt starts clean
            }
        }
    }

    EXPECT_GE (wentElsewhere, 1) << "the focus never moved as the key went out, in " << attempts << " attempts";
    EXPECT_TRUE (left.isEmpty()) << left.joinIntoString ("\n");
    EXPECT_EQ (keysDown(), "");
}

TEST_F (FlUnderWine, FlOnAnotherDesktopComesForward)
{
    loadWithFlOn (1, 0);
}

TEST_F (FlUnderWine, FlComesForwardToTheUserOnAnotherDesktop)
{
    loadWithFlOn (0, 1);
}

TEST_F (FlUnderWine, KeysGoToFlsMainWindowWhenItsMixerWasMappedFirst)
{
    writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
    startFl ({ "Fruity Limiter" }, false, true, true);
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();

    // the mixer, titled as FL's main window is, comes first in the window manager's list
    const auto mainWindow = (juce::int64) flState()["window"], mixer = (juce::int64) flState()["mixerWindow"];
    ASSERT_TRUE (eventually ([&] { return clientsOf (fl->pid).size() == 2; }, 30000));
    ASSERT_EQ (clientsOf (fl->pid), (std::vector<juce::int64> { mixer, mainWindow }));
    EXPECT_EQ ((juce::int64) platform::mainTopLevelWindow (fl->pid, "FL Studio"), mainWindow);
    ASSERT_TRUE (startUserWindow());

    EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, { "Fruity Limiter" }),
               "Loading ZamComp on Insert 1 - Vocals...");
    waitForConfirmation();
    EXPECT_EQ (result(), "Loaded ZamComp on Insert 1 - Vocals.");

    const auto state = flState();
    EXPECT_EQ (juce::JSON::toString (state["mixerKeys"], true), "[]") << "the mixer took none of the keys";
    EXPECT_GE ((int) state["refreshes"], 1) << stateFile.loadFileAsString();
    EXPECT_EQ (juce::JSON::toString (state["slots"], true), R"(["ZamComp", "Fruity Limiter", "", "", "", "", "", "", "", ""])");
    EXPECT_EQ (activeTitle(), "FL Studio 21 - Untitled");
    EXPECT_EQ (keysDown(), "");
}

TEST_F (FlUnderWine, AClickTheWindowManagerHoldsReachesFlBeforeU)
{
    writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
    startFl ({ "Fruity Limiter" });
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
    ASSERT_TRUE (startUserWindow());

    {
        // every click is held 600 ms before it goes on to the window under it
        ClickHolder holder (600);
        EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, { "Fruity Limiter" }),
                   "Loading ZamComp on Insert 1 - Vocals...");
        waitForConfirmation();
        ASSERT_TRUE (eventually ([&] { return dawpaths::flAdapterFolder().getChildFile ("bridge-reorder.json").exists(); }, 15000));
        EXPECT_GE (holder.holds.load(), 1) << "the click was held";
    }

    // the click selected the new effect's slot before U moved it
    const auto reorder = juce::JSON::parse (dawpaths::flAdapterFolder().getChildFile ("bridge-reorder.json"));
    EXPECT_EQ (reorder["error"].toString(), "");
    EXPECT_EQ (juce::JSON::toString (flState()["clicks"], true), R"(["ZamComp"])");
    EXPECT_EQ (juce::JSON::toString (flState()["slots"], true), R"(["ZamComp", "Fruity Limiter", "", "", "", "", "", "", "", ""])");
    EXPECT_EQ (keysDown(), "");
}

TEST_F (FlUnderWine, ALetGoBringsNothingForward)
{
    startFl ({});
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
    auto workspace = platform::makeWorkspace();
    ASSERT_TRUE (workspace->activate (fl->pid, true));
    ASSERT_TRUE (eventually ([&] { return workspace->mainWindowFocused (fl->pid, "FL Studio"); }, 10000)) << activeTitle();

    platform::PressedInput input (platform::makeInputEvents(), { fl->pid, "FL Studio" });
    ASSERT_TRUE (input.key (platform::keys::keyCodeForCharacter ('k'), true, platform::modifiers::none));

    // the user clicks their own window with the key of ours still down
    askWindowManager ((::Window) platform::mainTopLevelWindow ((int) desktop->userWindow->pid), "_NET_ACTIVE_WINDOW", 2);
    ASSERT_TRUE (eventually ([] { return activeTitle() == "Notes"; }, 10000)) << activeTitle();

    EXPECT_FALSE (input.releaseAll()) << "the key up went out, to whatever has the focus";
    juce::Thread::sleep (300);
    EXPECT_EQ (activeTitle(), "Notes");
    EXPECT_EQ (keysDown(), "");
}

TEST_F (FlUnderWine, AUserWhoLeavesFlAsTheRefreshStartsIsNotPulledBack)
{
    struct Case
    {
        const char* what;
        bool switchDesktop;   ///< the user's window is on the second desktop, which they show
    };

    for (const auto& c : { Case { "the user clicks their own window", false }, Case { "the user switches desktop", true } })
    {
        SCOPED_TRACE (c.what);
        TearDown();
        SetUp();

        writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
        startFl ({}, false, true);
        ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
        ASSERT_TRUE (startLetters());
        const auto lettersWindow = (::Window) platform::mainTopLevelWindow ((int) letters->pid);

        if (c.switchDesktop)
        {
            askWindowManager (lettersWindow, "_NET_WM_DESKTOP", 1);
            ASSERT_TRUE (eventually ([&] { return cardinal (lettersWindow, "_NET_WM_DESKTOP") == 1; }, 10000));
        }

        EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, {}), "Loading ZamComp on Insert 1 - Vocals...");

        // the user leaves as the refresh's first key reaches FL
        bool left = false;
        juce::StringArray pulledBack;

        for (int i = 0; i < 3000 && daw->isLoadPending(); ++i)
        {
            juce::Thread::sleep (20);

            if (! left && ! flKeys().isEmpty())
            {
                left = true;

                if (c.switchDesktop)
                {
                    askWindowManager (0, "_NET_CURRENT_DESKTOP", 1);
                    ASSERT_TRUE (eventually ([] { return currentDesktop() == 1; }, 10000));
                }

                askWindowManager (lettersWindow, "_NET_ACTIVE_WINDOW", 2);
                ASSERT_TRUE (eventually ([] { return activeTitle() == "Letters"; }, 10000)) << activeTitle();
            }

            daw->timerCallback();

            if (left && platform::activeWindow().pid == fl->pid)
                pulledBack.add ("tick " + juce::String (i) + ", desktop " + juce::String (currentDesktop()));
        }

        ASSERT_TRUE (left) << "no key of the refresh reached FL";
        EXPECT_TRUE (pulledBack.isEmpty()) << "FL came forward again: " << pulledBack.joinIntoString ("; ");
        EXPECT_EQ (currentDesktop(), c.switchDesktop ? 1 : 0);
        EXPECT_EQ (result(), "Loaded ZamComp on Insert 1 - Vocals.") << "the shortcut went out whole before the user left";

        // what the user types next is theirs
        EXPECT_EQ (activeTitle(), "Letters");
        userTypes (XK_w);
        userTypes (XK_w);
        EXPECT_TRUE (eventually ([&] { return lettersTyped().size() >= 2; }, 10000));
        EXPECT_EQ (lettersTyped(), juce::StringArray ({ "w", "w" }));
        EXPECT_FALSE (flKeys().contains ("w")) << flKeys().joinIntoString (", ");
        EXPECT_EQ (keysDown(), "");
    }
}

TEST_F (FlUnderWine, TheUsersTypingDuringALateTickGetsNoModifierOfOurs)
{
    writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
    startFl ({}, false, true);
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
    ASSERT_TRUE (startLetters());
    const auto lettersWindow = (::Window) platform::mainTopLevelWindow ((int) letters->pid);

    EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, {}), "Loading ZamComp on Insert 1 - Vocals...");

    // the machine stalls once, right after the refresh's first key went
    // out, for 2 s; meanwhile the user goes back to their window and types
    bool stalled = false;

    for (int i = 0; i < 3000 && daw->isLoadPending(); ++i)
    {
        const auto before = daw->refreshStage;
        juce::Thread::sleep (20);
        daw->timerCallback();

        if (! stalled && before <= 1 && daw->refreshStage > 1)
        {
            stalled = true;
            const auto until = juce::Time::getMillisecondCounterHiRes() + 2000;
            askWindowManager (lettersWindow, "_NET_ACTIVE_WINDOW", 2);
            ASSERT_TRUE (eventually ([] { return activeTitle() == "Letters"; }, 10000)) << activeTitle();
            userTypes (XK_w);
            userTypes (XK_w);
            EXPECT_TRUE (eventually ([&] { return lettersTyped().size() >= 2; }, 10000));

            while (juce::Time::getMillisecondCounterHiRes() < until)
                juce::Thread::sleep (20);
        }
    }

    EXPECT_TRUE (stalled);
    EXPECT_EQ (lettersTyped(), juce::StringArray ({ "w", "w" })) << "no Control of ours on the user's keys";
    EXPECT_EQ (activeTitle(), "Letters");
    EXPECT_EQ (keysDown(), "");
}

TEST_F (FlUnderWine, AModifierTheUserHoldsIsWaitedForAWhile)
{
    struct Case
    {
        const char* what;
        KeySym key;
        int letGoAfterMs;   ///< after the load was asked; < 0: held to the end
        bool userLeaves;    ///< the user clicks their own window while it is held
        juce::String result;
        int refreshes;
    };

    const std::vector<Case> cases {
        { "the Shift of a Shift-click, let go", XK_Shift_L, 300, false, "Loaded ZamComp on Insert 1 - Vocals.", 1 },
        { "Alt, let go", XK_Alt_L, 300, false, "Loaded ZamComp on Insert 1 - Vocals.", 1 },
        { "Shift held", XK_Shift_L, -1, false, "A modifier key was held down before the browser refresh. Existing plugins were kept.", 0 },
        { "Shift held, and the user leaves", XK_Shift_L, -1, true,
          "FL lost focus before the browser refresh. Existing plugins were kept.", 0 },
        // the shortcut's own Control would end the user's press of it
        { "Control, let go", XK_Control_L, 300, false, "Loaded ZamComp on Insert 1 - Vocals.", 1 },
        { "Control held", XK_Control_L, -1, false, "A modifier key was held down before the browser refresh. Existing plugins were kept.", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TearDown();
        SetUp();

        writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
        startFl ({}, false, true);
        ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
        ASSERT_TRUE (startLetters());
        const auto lettersWindow = (::Window) platform::mainTopLevelWindow ((int) letters->pid);

        userKey (c.key, true);
        const auto heldKey = keysDown();
        ASSERT_TRUE (heldKey.startsWith ("key ")) << heldKey;
        juce::StringArray letGo;
        const auto asked = juce::Time::getMillisecondCounterHiRes();
        EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, {}), "Loading ZamComp on Insert 1 - Vocals...");
        bool held = true, left = false;
        juce::StringArray pulledBack;

        for (int i = 0; i < 3000 && daw->isLoadPending(); ++i)
        {
            juce::Thread::sleep (20);
            const auto elapsed = juce::Time::getMillisecondCounterHiRes() - asked;

            if (held && c.letGoAfterMs >= 0 && elapsed >= c.letGoAfterMs)
            {
                userKey (c.key, false);
                held = false;
            }

            // the refresh waits for the key, FL in front: the user goes back to their window
            if (c.userLeaves && ! left && daw->refreshStage == 1 && activeTitle() == "FL Studio 21 - Untitled")
            {
                left = true;
                askWindowManager (lettersWindow, "_NET_ACTIVE_WINDOW", 2);
                ASSERT_TRUE (eventually ([] { return activeTitle() == "Letters"; }, 10000)) << activeTitle();
            }

            daw->timerCallback();

            if (left && platform::activeWindow().pid == fl->pid)
                pulledBack.add ("tick " + juce::String (i));

            if (held && ! keysDown().contains (heldKey))
                letGo.add ("tick " + juce::String (i));
        }

        if (held)
            userKey (c.key, false);

        EXPECT_TRUE (letGo.isEmpty()) << "the user's key was let go by ours: " << letGo.joinIntoString ("; ");

        EXPECT_EQ (result(), c.result);
        EXPECT_EQ ((int) flState()["refreshes"], c.refreshes) << stateFile.loadFileAsString();
        EXPECT_EQ (c.userLeaves, left);
        EXPECT_TRUE (pulledBack.isEmpty()) << "FL came forward again: " << pulledBack.joinIntoString ("; ");

        for (const auto& key : flKeys())
            EXPECT_FALSE (key.endsWithIgnoreCase ("+r") && key != "ctrl+r") << "FL got " << key;

        EXPECT_EQ (keysDown(), "");
    }
}

TEST_F (FlUnderWine, TheShortcutGoesOutOnlyWhileFlsMainWindowHoldsTheFocus)
{
    startFl ({});
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
    ASSERT_TRUE (startLetters());

    auto events = platform::makeInputEvents();
    const platform::InputEvents::Target flMain { fl->pid, "FL Studio" };
    const auto r = platform::keys::keyCodeForCharacter ('r');
    namespace mods = platform::modifiers;

    // the user's own window holds the focus: nothing goes out, to it or to FL
    EXPECT_EQ (events->strokeKeyTo (flMain, r, mods::command), platform::InputEvents::Delivery::notPosted);
    juce::Thread::sleep (300);
    EXPECT_TRUE (lettersTyped().isEmpty()) << lettersTyped().joinIntoString (", ");
    EXPECT_TRUE (flKeys().isEmpty()) << flKeys().joinIntoString (", ");
    EXPECT_EQ (activeTitle(), "Letters") << "nothing was brought forward";

    // FL's main window in front: the stroke is FL's
    auto workspace = platform::makeWorkspace();
    ASSERT_TRUE (workspace->activate (fl->pid, true));
    ASSERT_TRUE (eventually ([&] { return workspace->mainWindowFocused (fl->pid, "FL Studio"); }, 10000)) << activeTitle();
    EXPECT_EQ (events->strokeKeyTo (flMain, r, mods::command), platform::InputEvents::Delivery::taken);
    EXPECT_TRUE (eventually ([&] { return flKeys().contains ("ctrl+r"); }, 10000)) << flKeys().joinIntoString (", ");
    EXPECT_TRUE (lettersTyped().isEmpty()) << lettersTyped().joinIntoString (", ");
    EXPECT_EQ (keysDown(), "");
}

TEST_F (FlUnderWine, AControlTheUserHoldsIsNeitherPressedAgainNorLetGoByAStroke)
{
    startFl ({});
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
    auto workspace = platform::makeWorkspace();
    ASSERT_TRUE (workspace->activate (fl->pid, true));
    ASSERT_TRUE (eventually ([&] { return workspace->mainWindowFocused (fl->pid, "FL Studio"); }, 10000)) << activeTitle();

    userKey (XK_Control_L, true);
    const auto control = keysDown();
    ASSERT_TRUE (control.startsWith ("key ")) << control;

    auto events = platform::makeInputEvents();
    EXPECT_EQ (events->strokeKeyTo ({ fl->pid, "FL Studio" }, platform::keys::keyCodeForCharacter ('r'), platform::modifiers::command),
               platform::InputEvents::Delivery::taken);
    EXPECT_TRUE (eventually ([&] { return flKeys().contains ("ctrl+r"); }, 10000)) << flKeys().joinIntoString (", ");
    EXPECT_EQ (keysDown(), control) << "the user's Control is still down, as they hold it";

    userKey (XK_Control_L, false);
    EXPECT_EQ (keysDown(), "");
}

TEST_F (FlUnderWine, ALayoutWithoutRIsSaidSo)
{
    writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
    writeBytes (flPluginPreset ("ZamEQ2", "VST3", false), "kind=effect\nplugin=ZamEQ2\n");
    startFl ({}, false, true);
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
    ASSERT_TRUE (startUserWindow());

    // a load on the US layout, then the user chooses a Russian one
    EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, {}), "Loading ZamComp on Insert 1 - Vocals...");
    waitForConfirmation();
    ASSERT_EQ (result(), "Loaded ZamComp on Insert 1 - Vocals.");
    ASSERT_EQ ((int) flState()["refreshes"], 1) << stateFile.loadFileAsString();
    const auto keysBefore = flKeys();

    KeyboardLayout russian ("ru");
    ASSERT_TRUE (russian.ok) << "setxkbmap ru";
    ASSERT_TRUE (startUserWindow());

    EXPECT_EQ (daw->load ("ZamEQ2", "VST3", false, {}, -1, false, false, {}), "Loading ZamEQ2 on Insert 1 - Vocals...");
    waitForConfirmation();
    EXPECT_EQ (result(), "FL's browser refresh (Control+R) cannot be typed on the keyboard layout in use. Existing plugins were kept.");
    EXPECT_EQ ((int) flState()["refreshes"], 1) << stateFile.loadFileAsString();
    EXPECT_EQ (flKeys(), keysBefore);
    EXPECT_EQ (keysDown(), "");
}

TEST_F (FlUnderWine, AStallAfterTheRaiseWhileTheUserWentToTheirWindowIsTheUserLeaving)
{
    writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
    startFl ({}, false, true);
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
    ASSERT_TRUE (startLetters());
    const auto lettersWindow = (::Window) platform::mainTopLevelWindow ((int) letters->pid);

    EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, {}), "Loading ZamComp on Insert 1 - Vocals...");

    // the machine stalls for 3 s right after the refresh raised FL;
    // meanwhile the user goes back to their window
    bool stalled = false;
    juce::StringArray pulledBack;

    for (int i = 0; i < 3000 && daw->isLoadPending(); ++i)
    {
        const auto before = daw->refreshStage;
        juce::Thread::sleep (20);
        daw->timerCallback();

        if (! stalled && before == 0 && daw->refreshStage == 1)
        {
            stalled = true;
            const auto until = juce::Time::getMillisecondCounterHiRes() + 3000;
            askWindowManager (lettersWindow, "_NET_ACTIVE_WINDOW", 2);
            ASSERT_TRUE (eventually ([] { return activeTitle() == "Letters"; }, 10000)) << activeTitle();

            while (juce::Time::getMillisecondCounterHiRes() < until)
                juce::Thread::sleep (20);
        }
        else if (stalled && platform::activeWindow().pid == fl->pid)
        {
            pulledBack.add ("tick " + juce::String (i));
        }
    }

    ASSERT_TRUE (stalled);
    EXPECT_EQ (result(), "FL lost focus before the browser refresh. Existing plugins were kept.");
    EXPECT_EQ ((int) flState()["refreshes"], 0) << stateFile.loadFileAsString();
    EXPECT_TRUE (pulledBack.isEmpty()) << "FL came forward again: " << pulledBack.joinIntoString ("; ");
    EXPECT_EQ (activeTitle(), "Letters");
    EXPECT_EQ (keysDown(), "");
}

TEST_F (FlUnderWine, ADesktopSwitchAsTheMoveLooksForFlIsTheUserLeaving)
{
    writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
    startFl ({ "Fruity Limiter" });
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
    ASSERT_TRUE (startLetters());
    const auto lettersWindow = (::Window) platform::mainTopLevelWindow ((int) letters->pid);
    askWindowManager (lettersWindow, "_NET_WM_DESKTOP", 1);
    ASSERT_TRUE (eventually ([&] { return cardinal (lettersWindow, "_NET_WM_DESKTOP") == 1; }, 10000));

    // the user shows their own desktop as the move looks for FL's window
    auto windows = std::make_shared<WindowsWithAUser> ([]
    {
        askWindowManager (0, "_NET_CURRENT_DESKTOP", 1);
        eventually ([] { return currentDesktop() == 1; }, 10000);
    });
    daw.reset();
    auto services = DawServices::make();
    services.scripts = juce::File (KXQ_TEST_SCRIPTS);
    services.windows = windows;
    daw = std::make_unique<DawConnection> (std::move (services));
    ASSERT_TRUE (eventually ([&] { return (bool) daw->state()["connected"]; }, 30000));

    EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, { "Fruity Limiter" }),
               "Loading ZamComp on Insert 1 - Vocals...");
    waitForConfirmation();
    ASSERT_TRUE (windows->acted.load()) << "the move started";

    EXPECT_EQ (result(), "Loaded ZamComp on Insert 1 - Vocals. FL lost focus before the slot move. Effects were kept.");
    EXPECT_EQ (juce::JSON::toString (flState()["clicks"], true), "[]");
    EXPECT_EQ (juce::JSON::toString (daw->state()["slots"], true), R"(["Fruity Limiter", "ZamComp", "", "", "", "", "", "", "", ""])")
        << "the effect stays where it was loaded";
    EXPECT_EQ (currentDesktop(), 1) << "nothing brought FL's desktop back";
    EXPECT_EQ (keysDown(), "");
}

TEST_F (FlUnderWine, KeysAndClicksGoToFlsMainWindowNotToALargerPluginWindowOpenedAfterIt)
{
    // the plug-in's editor, larger than FL's window and not titled as it:
    // FL's main window is told by its title, not by its size
    writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
    startFl ({ "Fruity Limiter" }, false, true, false, [] (juce::DynamicObject& config)
    {
        config.setProperty ("pluginWindowLast", true);
        config.setProperty ("pluginWindowSize", juce::Array<juce::var> { 1000, 700 });
    });
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
    ASSERT_TRUE (eventually ([&] { return clientsOf (fl->pid).size() == 2; }, 30000));
    ASSERT_EQ (clientsOf (fl->pid).front(), (juce::int64) flState()["window"]) << "the plug-in's window came second";
    ASSERT_TRUE (startUserWindow());

    EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, { "Fruity Limiter" }),
               "Loading ZamComp on Insert 1 - Vocals...");
    waitForConfirmation();
    EXPECT_EQ (result(), "Loaded ZamComp on Insert 1 - Vocals.");

    const auto state = flState();
    EXPECT_EQ (juce::JSON::toString (state["pluginKeys"], true), "[]") << "the plug-in window took none of the keys";
    EXPECT_EQ ((int) state["refreshes"], 1) << stateFile.loadFileAsString();
    EXPECT_EQ (juce::JSON::toString (state["clicks"], true), R"(["ZamComp"])");
    EXPECT_EQ (juce::JSON::toString (state["slots"], true), R"(["ZamComp", "Fruity Limiter", "", "", "", "", "", "", "", ""])");
    EXPECT_EQ (activeTitle(), "FL Studio 21 - Untitled");
    EXPECT_EQ (keysDown(), "");
}

TEST_F (FlUnderWine, KeysGoToFlsMainWindowOnlyWhenItCanBeTold)
{
    struct Case
    {
        const char* what;
        int mixerWidth, mixerHeight;
        juce::String result;
    };

    // an FL window titled as the main one, owned by nothing and in the
    // taskbar, mapped first: smaller than the main window, or as large
    for (const auto& c : { Case { "a smaller mixer", 360, 240, "Loaded ZamComp on Insert 1 - Vocals." },
                           Case { "a mixer as large", 700, 480,
                                  "FL's main window could not be told from its other windows. Existing plugins were kept." } })
    {
        SCOPED_TRACE (c.what);
        TearDown();
        SetUp();

        writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
        startFl ({}, false, true, false, [&] (juce::DynamicObject& config)
        {
            config.setProperty ("looseMixerFirst", true);
            config.setProperty ("looseMixerSize", juce::Array<juce::var> { c.mixerWidth, c.mixerHeight });
        });
        ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();

        const auto mainWindow = (juce::int64) flState()["window"];
        ASSERT_TRUE (eventually ([&] { return clientsOf (fl->pid).size() == 2; }, 30000));
        ASSERT_EQ (clientsOf (fl->pid).back(), mainWindow) << "the mixer came first";
        ASSERT_TRUE (startUserWindow());

        EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, {}), "Loading ZamComp on Insert 1 - Vocals...");
        waitForConfirmation();
        EXPECT_EQ (result(), c.result);

        const auto state = flState();
        EXPECT_EQ (juce::JSON::toString (state["mixerKeys"], true), "[]") << "the mixer took none of the keys";
        EXPECT_EQ ((int) state["refreshes"], c.result.startsWith ("Loaded") ? 1 : 0) << stateFile.loadFileAsString();
        EXPECT_EQ (keysDown(), "");
    }
}

TEST_F (FlUnderWine, ASavedProjectsTitleIsFlsMainWindowForTheFrontCheckTheRaiseAndTheKeys)
{
    writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
    startFl ({ "Fruity Limiter" }, false, true, false,
             [] (juce::DynamicObject& config) { config.setProperty ("title", "mysong.flp - FL Studio 21"); });
    ASSERT_TRUE (waitForFl()) << stateFile.loadFileAsString();
    ASSERT_TRUE (startUserWindow());

    EXPECT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, { "Fruity Limiter" }),
               "Loading ZamComp on Insert 1 - Vocals...");
    waitForConfirmation();
    EXPECT_EQ (result(), "Loaded ZamComp on Insert 1 - Vocals.");
    EXPECT_EQ ((int) flState()["refreshes"], 1) << stateFile.loadFileAsString();
    EXPECT_EQ (juce::JSON::toString (flState()["slots"], true), R"(["ZamComp", "Fruity Limiter", "", "", "", "", "", "", "", ""])");
    EXPECT_EQ (activeTitle(), "mysong.flp - FL Studio 21");
    EXPECT_EQ (keysDown(), "");
}
}
}
