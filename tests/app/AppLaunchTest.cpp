// Starts the real application on a private X server with a window manager
// (openbox): one instance, a window that hides on close, a second start
// that shows it again, the start-up report, and a start on a damaged
// plug-in library.

#include "platform/TextRecogniser.h"
#include "tests/support/Child.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowManager.h"
#include "tests/support/TestDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace studio
{
namespace
{
const juce::String appPath (KXQ_APP_PATH);

/** A program of the test, killed outright once the test is done with it. */
struct Child : test::Child
{
    Child (std::vector<std::string> args, Environment env)
        : test::Child (std::move (args), Options().with (std::move (env)).killedAtEnd())
    {
    }
};

/** True for the application's tray icon window (its class name says so). */
bool isTrayIcon (Display* display, Window w)
{
    XClassHint hint {};

    if (! XGetClassHint (display, w, &hint))
        return false;

    const bool icon = hint.res_name != nullptr && std::string (hint.res_name) == "kxq-studio-tray";

    if (hint.res_name != nullptr)
        XFree (hint.res_name);

    if (hint.res_class != nullptr)
        XFree (hint.res_class);

    return icon;
}

template <typename Fn>
bool eventually (Fn&& condition, int limitMs = 30000)
{
    return test::eventually (condition, limitMs);
}

class AppLaunch : public ::testing::Test
{
protected:
    std::unique_ptr<test::Child> server;
    std::unique_ptr<Child> windowManager;
    Display* display = nullptr;
    std::string displayName;
    juce::File runtime;

    void SetUp() override
    {
        if (! juce::File ("/usr/bin/openbox").existsAsFile() || ! juce::File ("/usr/bin/Xvfb").existsAsFile())
            GTEST_SKIP() << "needs Xvfb and openbox";

        // A private X server, so the window manager disturbs no other test.
        displayName = test::startXvfb (server, { "-screen", "0", "1600x1000x24", "-nolisten", "tcp" },
                                       test::Child::Options().killedAtEnd());
        ASSERT_FALSE (displayName.empty());

        // Windows come and go while the tree is walked: errors about vanished
        // windows are expected and must not end the test.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        display = test::openTestDisplay (displayName.c_str());
        ASSERT_NE (display, nullptr);

        windowManager = std::make_unique<Child> (std::vector<std::string> { "openbox" }, environment());
        ASSERT_TRUE (eventually ([&] { return test::windowManagerReady (displayName.c_str()); }));

        runtime = test::home().getChildFile ("run");
        runtime.createDirectory();
        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay (display);

        windowManager.reset();
        server.reset();
    }

    std::vector<std::pair<std::string, std::string>> environment (const juce::String& report = {}) const
    {
        return { { "DISPLAY", displayName },
                 { "XDG_RUNTIME_DIR", runtime.getFullPathName().toStdString() },
                 { "KXQ_STUDIO_PERF_REPORT", report.toStdString() } };
    }

    std::unique_ptr<Child> launch (const juce::String& report = {}, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args { appPath.toStdString() };
        args.insert (args.end(), extra.begin(), extra.end());
        return std::make_unique<Child> (args, environment (report));
    }

    Window rootProperty (const char* name)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window result = 0;

        if (XGetWindowProperty (display, DefaultRootWindow (display), XInternAtom (display, name, False), 0, 1, False,
                                AnyPropertyType, &type, &format, &count, &after, &data) == Success && data != nullptr)
        {
            if (count == 1 && format == 32)
                result = *reinterpret_cast<Window*> (data);

            XFree (data);
        }

        return result;
    }

    /** Every window in the tree titled "KXQ Studio". */
    std::vector<Window> appWindows()
    {
        std::vector<Window> found;
        std::function<void (Window)> visit = [&] (Window w)
        {
            // The title is a UTF-8 text property, which XFetchName does not read.
            XTextProperty name {};

            if (XGetWMName (display, w, &name) && name.value != nullptr)
            {
                const bool named = std::string (reinterpret_cast<const char*> (name.value), name.nitems) == "KXQ Studio";
                XFree (name.value);

                // Windows on screen only, outermost only: the web view's helper
                // process (the same program) names its windows alike (its view
                // embedded inside ours, its unmapped client leader), and so do
                // unmapped helper windows of the framework. The tray icon's
                // tooltip is named alike too, and bypasses the window manager.
                XWindowAttributes attributes {};

                if (named && ! isTrayIcon (display, w) && XGetWindowAttributes (display, w, &attributes)
                    && attributes.map_state == IsViewable && ! attributes.override_redirect)
                {
                    found.push_back (w);
                    return;
                }
            }

            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;

            if (XQueryTree (display, w, &root, &parent, &children, &count))
            {
                for (unsigned int i = 0; i < count; ++i)
                    visit (children[i]);

                if (children != nullptr)
                    XFree (children);
            }
        };

        XSync (display, False);
        visit (DefaultRootWindow (display));
        return found;
    }

    /** True once the window manager has taken the window into its client list. */
    bool managed (Window w)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;

        if (XGetWindowProperty (display, DefaultRootWindow (display), XInternAtom (display, "_NET_CLIENT_LIST", False), 0, 1024,
                                False, XA_WINDOW, &type, &format, &count, &after, &data) == Success && data != nullptr)
        {
            for (unsigned long i = 0; i < count; ++i)
                found = found || reinterpret_cast<Window*> (data)[i] == w;

            XFree (data);
        }

        return found;
    }

    bool showing (Window w)
    {
        XWindowAttributes a {};
        return XGetWindowAttributes (display, w, &a) && a.map_state == IsViewable;
    }

    /** Asks the window manager to close the window until it is hidden (a
        request sent while the manager is still taking the window can be lost). */
    bool closeUntilHidden (Window w)
    {
        for (int attempt = 0; attempt < 30; ++attempt)
        {
            askToClose (w);

            if (eventually ([&] { return ! showing (w); }, 1000))
                return true;
        }

        return false;
    }

    void askToClose (Window w)
    {
        XEvent ev {};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom (display, "_NET_CLOSE_WINDOW", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = CurrentTime;
        ev.xclient.data.l[1] = 2;
        XSendEvent (display, DefaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XFlush (display);
    }
};

/** Desktop tools run against the test's X server: xdotool, a tray host, pictures of the screen. */
class AppDesktop : public AppLaunch
{
protected:
    void SetUp() override
    {
        if (! juce::File ("/usr/bin/xdotool").existsAsFile() || ! juce::File ("/usr/bin/trayer").existsAsFile())
            GTEST_SKIP() << "needs xdotool and trayer";

        AppLaunch::SetUp();
    }

    std::vector<std::pair<std::string, std::string>> displayEnvironment() const { return { { "DISPLAY", displayName } }; }

    void xdotool (std::vector<std::string> args)
    {
        args.insert (args.begin(), "xdotool");
        Child tool (args, displayEnvironment());
        EXPECT_TRUE (tool.exitCode (10000).has_value());
    }

    /** Presses keys until the condition holds (the keys are taken a little after the window shows). */
    bool pressUntil (const std::string& keys, const std::function<bool()>& condition)
    {
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            xdotool ({ "key", keys });

            if (eventually (condition, 1000))
                return true;
        }

        return false;
    }

    ::Window trayOwner()
    {
        return XGetSelectionOwner (display, XInternAtom (display, "_NET_SYSTEM_TRAY_S0", False));
    }

    /** The tray icon windows on screen (their class name marks them), with their parents. */
    std::vector<std::pair<::Window, ::Window>> trayIcons()
    {
        std::vector<std::pair<::Window, ::Window>> found;

        std::function<void (::Window, ::Window)> visit = [&] (::Window w, ::Window parent)
        {
            if (isTrayIcon (display, w) && showing (w))
                found.push_back ({ w, parent });

            ::Window root = 0, up = 0, *children = nullptr;
            unsigned int n = 0;

            if (XQueryTree (display, w, &root, &up, &children, &n))
            {
                for (unsigned int i = 0; i < n; ++i)
                    visit (children[i], w);

                if (children != nullptr)
                    XFree (children);
            }
        };

        XSync (display, False);
        visit (DefaultRootWindow (display), 0);
        return found;
    }

    static std::vector<std::string> trayerCommand()
    {
        return { "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                 "--height", std::to_string (trayHeight), "--tint", "0x303030", "--transparent", "false" };
    }

    static constexpr int trayHeight = 32;

    /** One icon in the tray, a square as high as the tray's row (trayer
        keeps a pixel of border above and below). */
    bool iconDockedAtItsSize()
    {
        const auto icons = trayIcons();

        if (icons.size() != 1 || icons[0].second == DefaultRootWindow (display))
            return false;

        const auto area = onScreen (icons[0].first);
        return area.getWidth() == area.getHeight() && area.getHeight() >= trayHeight - 2 && area.getHeight() <= trayHeight;
    }

    std::string describeIcons()
    {
        std::string text = "icons:";

        for (auto& [w, parent] : trayIcons())
        {
            const auto area = onScreen (w);
            text += " " + std::to_string (area.getWidth()) + "x" + std::to_string (area.getHeight())
                  + (parent == DefaultRootWindow (display) ? " at the root" : " in the tray");
        }

        return text;
    }

    /** Icon windows outside the tray, which the window manager may take for windows of their own. */
    std::vector<::Window> strayIcons()
    {
        std::vector<::Window> found;

        std::function<void (::Window)> visit = [&] (::Window w)
        {
            XClassHint hint {};

            if (XGetClassHint (display, w, &hint))
            {
                const bool trayWindow = hint.res_class != nullptr && std::string (hint.res_class) == "trayer";
                XFree (hint.res_name);
                XFree (hint.res_class);

                if (trayWindow)
                    return;
            }

            if (isTrayIcon (display, w) && (managed (w) || showing (w)))
                found.push_back (w);

            ::Window root = 0, up = 0, *children = nullptr;
            unsigned int n = 0;

            if (XQueryTree (display, w, &root, &up, &children, &n))
            {
                for (unsigned int i = 0; i < n; ++i)
                    visit (children[i]);

                if (children != nullptr)
                    XFree (children);
            }
        };

        XSync (display, False);
        visit (DefaultRootWindow (display));
        return found;
    }

    /** The screen's pixels in an area. */
    juce::Image screenArea (juce::Rectangle<int> area)
    {
        auto* x = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(), (unsigned) area.getWidth(),
                             (unsigned) area.getHeight(), AllPlanes, ZPixmap);

        if (x == nullptr)
            return {};

        juce::Image picture (juce::Image::RGB, area.getWidth(), area.getHeight(), false);

        for (int py = 0; py < area.getHeight(); ++py)
            for (int px = 0; px < area.getWidth(); ++px)
                picture.setPixelAt (px, py, juce::Colour ((juce::uint32) (0xff000000u | XGetPixel (x, px, py))));

        XDestroyImage (x);
        return picture;
    }

    /** The robot stands out from the tray's own background in the icon's
        middle, and the icon's edges are that background. */
    bool robotDrawn (juce::Rectangle<int> icon)
    {
        // The tray's background, just left of the icon.
        const auto besides = screenArea ({ icon.getX() - 3, icon.getCentreY(), 1, 1 });
        const auto picture = screenArea (icon);

        if (! besides.isValid() || ! picture.isValid())
            return false;

        const auto background = besides.getPixelAt (0, 0);
        auto differs = [&] (juce::Colour c)
        {
            return std::abs (c.getPerceivedBrightness() - background.getPerceivedBrightness()) > 0.4f;
        };

        int strong = 0, edge = 0;

        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
            {
                const bool onEdge = x == 0 || y == 0 || x == picture.getWidth() - 1 || y == picture.getHeight() - 1;

                if (differs (picture.getPixelAt (x, y)))
                    ++(onEdge ? edge : strong);
            }

        const int area = picture.getWidth() * picture.getHeight();
        return edge == 0 && strong > area / 12 && strong < area / 2;
    }

    /** A plain window of another program, once the window manager has it. */
    ::Window openUserWindow()
    {
        const auto w = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 900, 600, 0, 0, 0x3060a0);
        XStoreName (display, w, "User's work");
        XMapWindow (display, w);
        XSync (display, False);

        eventually ([&] { return managed (w); }, 10000);
        return w;
    }

    /** Asks the window manager to make a window the active one. */
    void activate (::Window w)
    {
        XEvent ev {};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 2;
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, DefaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XSync (display, False);
    }

    /** Pop-up windows on screen: top-level windows that bypass the window manager. */
    std::vector<::Window> popups()
    {
        std::vector<::Window> found;
        ::Window root = 0, up = 0, *children = nullptr;
        unsigned int n = 0;

        XSync (display, False);

        if (XQueryTree (display, DefaultRootWindow (display), &root, &up, &children, &n))
        {
            for (unsigned int i = 0; i < n; ++i)
            {
                XWindowAttributes a {};

                if (XGetWindowAttributes (display, children[i], &a) && a.map_state == IsViewable && a.override_redirect
                    && a.width > 100)
                    found.push_back (children[i]);
            }

            if (children != nullptr)
                XFree (children);
        }

        return found;
    }

    /** Tooltips on screen: windows that bypass the window manager, named as
        their text. */
    std::vector<::Window> tips (const std::string& text)
    {
        std::vector<::Window> found;
        ::Window root = 0, up = 0, *children = nullptr;
        unsigned int n = 0;

        XSync (display, False);

        if (XQueryTree (display, DefaultRootWindow (display), &root, &up, &children, &n))
        {
            for (unsigned int i = 0; i < n; ++i)
            {
                XWindowAttributes a {};
                XTextProperty name {};

                if (XGetWindowAttributes (display, children[i], &a) && a.map_state == IsViewable && a.override_redirect
                    && XGetWMName (display, children[i], &name) && name.value != nullptr)
                {
                    if (std::string (reinterpret_cast<const char*> (name.value), name.nitems) == text)
                        found.push_back (children[i]);

                    XFree (name.value);
                }
            }

            if (children != nullptr)
                XFree (children);
        }

        return found;
    }

    /** Makes the desktop a scaled one, as GNOME does: an XSETTINGS owner
        (this test's connection) with Gdk/WindowScalingFactor. */
    void scaleDesktop (int factor)
    {
        const std::string name = "Gdk/WindowScalingFactor";
        std::vector<unsigned char> data;
        auto card = [&data] (juce::uint32 v, int bytes) { for (int i = 0; i < bytes; ++i) data.push_back ((unsigned char) (v >> (8 * i))); };

        data.push_back (LSBFirst);
        data.insert (data.end(), 3, 0);
        card (1, 4);                      // serial
        card (1, 4);                      // one setting
        data.push_back (0);               // an integer
        data.push_back (0);
        card ((juce::uint32) name.size(), 2);
        data.insert (data.end(), name.begin(), name.end());
        data.insert (data.end(), (4 - name.size() % 4) % 4, 0);
        card (0, 4);                      // the setting's serial
        card ((juce::uint32) factor, 4);

        const auto owner = XCreateSimpleWindow (display, DefaultRootWindow (display), -10, -10, 1, 1, 0, 0, 0);
        const auto settings = XInternAtom (display, "_XSETTINGS_SETTINGS", False);
        XChangeProperty (display, owner, settings, settings, 8, PropModeReplace, data.data(), (int) data.size());
        XSetSelectionOwner (display, XInternAtom (display, "_XSETTINGS_S0", False), owner, CurrentTime);
        XSync (display, False);
    }

    /** The window that holds the keyboard. */
    ::Window focusWindow()
    {
        ::Window focused = 0;
        int revert = 0;
        XGetInputFocus (display, &focused, &revert);
        return focused;
    }

    juce::Rectangle<int> onScreen (::Window w)
    {
        XWindowAttributes a {};
        XGetWindowAttributes (display, w, &a);
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates (display, w, DefaultRootWindow (display), 0, 0, &x, &y, &child);
        return { x, y, a.width, a.height };
    }

    /** A click as a hand makes it: the pointer comes to rest, the button is held a moment. */
    void click (juce::Point<int> at)
    {
        xdotool ({ "mousemove", std::to_string (at.x), std::to_string (at.y), "sleep", "0.1", "mousedown", "1",
                   "sleep", "0.1", "mouseup", "1" });
    }

    /** A quick click: the pointer comes to rest, and the button goes down
        and up at once. */
    void quickClick (juce::Point<int> at)
    {
        xdotool ({ "mousemove", std::to_string (at.x), std::to_string (at.y), "sleep", "0.3", "click", "1" });
    }

    /** Keeps a picture of the screen when KXQ_TEST_SCREENSHOTS names a folder. */
    void screenshot (const juce::String& name)
    {
        const auto folder = juce::SystemStats::getEnvironmentVariable ("KXQ_TEST_SCREENSHOTS", {});

        if (folder.isEmpty())
            return;

        XWindowAttributes a {};
        XGetWindowAttributes (display, DefaultRootWindow (display), &a);
        auto* x = XGetImage (display, DefaultRootWindow (display), 0, 0, (unsigned) a.width, (unsigned) a.height, AllPlanes, ZPixmap);

        if (x == nullptr)
            return;

        juce::Image picture (juce::Image::RGB, a.width, a.height, false);

        for (int py = 0; py < a.height; ++py)
            for (int px = 0; px < a.width; ++px)
                picture.setPixelAt (px, py, juce::Colour ((juce::uint32) (0xff000000u | XGetPixel (x, px, py))));

        XDestroyImage (x);
        juce::File (folder).getChildFile (name + ".png").deleteFile();
        juce::FileOutputStream out (juce::File (folder).getChildFile (name + ".png"));
        juce::PNGImageFormat().writeImageToStream (picture, out);
    }
};

TEST_F (AppLaunch, OneInstanceHidesOnCloseAndComesBackOnASecondStart)
{
    const auto report = test::home().getChildFile ("perf.json");
    auto app = launch (report.getFullPathName());

    ASSERT_TRUE (eventually ([&] { auto w = appWindows(); return w.size() == 1 && showing (w[0]); }));
    const auto window = appWindows()[0];

    ASSERT_TRUE (eventually ([&] { return report.existsAsFile(); }));
    const auto parsed = juce::JSON::parse (report);
    ASSERT_NE (parsed.getDynamicObject(), nullptr);
    EXPECT_GT ((double) parsed["nativeStartupMs"], 0.0);

    // The start-up figure, and at most the catalog push's once the page is ready.
    for (auto& property : parsed.getDynamicObject()->getProperties())
        EXPECT_TRUE (property.name.toString() == "nativeStartupMs" || property.name.toString() == "backgroundCatalogMs")
            << property.name.toString();

    // Closing only hides.
    ASSERT_TRUE (eventually ([&] { return managed (window); })) << "the window manager never took the window";
    ASSERT_TRUE (closeUntilHidden (window)) << "closing did not hide the window";
    EXPECT_FALSE (app->exitCode (100).has_value());

    // A second start shows and focuses the first, then ends with 0.
    auto second = launch();
    const auto code = second->exitCode (30000);
    ASSERT_TRUE (code.has_value());
    EXPECT_EQ (*code, 0);
    ASSERT_TRUE (eventually ([&] { return showing (window); })) << "a second start did not show the window";
    EXPECT_TRUE (eventually ([&] { return rootProperty ("_NET_ACTIVE_WINDOW") == window; })) << "the window was not activated";
    EXPECT_EQ (appWindows().size(), 1u);

    // Interrupting quits cleanly and takes the channel with it.
    app->stop (SIGINT);
    const auto firstCode = app->exitCode (30000);
    ASSERT_TRUE (firstCode.has_value());
    EXPECT_EQ (*firstCode, 0);
    EXPECT_FALSE (runtime.getChildFile ("kxq-studio/instance.sock").exists());
}

TEST_F (AppLaunch, ARelativeReportPathWritesNothing)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    test::home().setAsCurrentWorkingDirectory();
    auto app = launch ("perf-relative.json");
    cwd.setAsCurrentWorkingDirectory();

    ASSERT_TRUE (eventually ([&] { auto w = appWindows(); return w.size() == 1 && showing (w[0]); }));
    app->stop (SIGINT);
    ASSERT_TRUE (app->exitCode (30000).has_value());
    EXPECT_FALSE (test::home().getChildFile ("perf-relative.json").exists());
}

namespace
{
/** The window's picture as the X server shows it, web view included. */
juce::Image windowPicture (Display* display, Window w)
{
    XWindowAttributes a {};

    if (! XGetWindowAttributes (display, w, &a) || a.width <= 0 || a.height <= 0)
        return {};

    auto* x = XGetImage (display, w, 0, 0, (unsigned) a.width, (unsigned) a.height, AllPlanes, ZPixmap);

    if (x == nullptr)
        return {};

    juce::Image picture (juce::Image::RGB, a.width, a.height, false);

    for (int y = 0; y < a.height; ++y)
        for (int xPos = 0; xPos < a.width; ++xPos)
        {
            const auto pixel = XGetPixel (x, xPos, y);
            picture.setPixelAt (xPos, y, juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff),
                                                       (juce::uint8) (pixel & 0xff)));
        }

    XDestroyImage (x);
    return picture;
}
}

TEST_F (AppLaunch, ADamagedLibraryIsRecataloguedKeptAsideAndTheUserIsTold)
{
    const auto bundles = juce::File ("/usr/lib/vst3").findChildFiles (juce::File::findDirectories, false, "Za*.vst3");
    ASSERT_GE (bundles.size(), 10) << "needs the zam plug-ins (setup.sh installs them)";

    // A catalog of every zam plug-in, as an earlier scan left it, cut short
    // in the middle by a crash; the done list names every bundle.
    juce::Array<juce::PluginDescription> types;
    juce::StringArray done;

    for (const auto& bundle : bundles)
    {
        juce::PluginDescription d;
        d.name = bundle.getFileNameWithoutExtension();
        d.descriptiveName = d.name;
        d.manufacturerName = "Damien Zammit";
        d.pluginFormatName = "VST3";
        d.category = "Fx";
        d.fileOrIdentifier = bundle.getFullPathName();
        d.uniqueId = d.deprecatedUid = d.name.hashCode();
        types.add (d);
        done.add (bundle.getFullPathName());
    }

    test::writePluginsXml (types);
    const auto cache = test::supportFolder().getChildFile ("plugins.xml");
    const auto whole = test::readBytes (cache);
    const auto damaged = whole.substring (0, whole.length() / 2);
    test::writeBytes (cache, damaged);
    test::writeBytes (test::supportFolder().getChildFile ("scanned-files.txt"), done.joinIntoString ("\r\n") + "\r\n");

    auto app = launch();
    ASSERT_TRUE (eventually ([&] { auto w = appWindows(); return w.size() == 1 && showing (w[0]); }));

    // Every zam bundle is catalogued again.
    juce::StringArray missing;
    const auto recatalogued = eventually ([&]
    {
        const auto xml = juce::parseXML (cache);
        missing = done;

        if (xml != nullptr)
            for (auto* plugin : xml->getChildIterator())
                missing.removeString (plugin->getStringAttribute ("file"));

        return missing.isEmpty();
    }, 120000);

    EXPECT_TRUE (recatalogued) << "not catalogued again: " << missing.joinIntoString (", ");

    // The damaged file is kept as it was.
    const auto aside = test::supportFolder().findChildFiles (juce::File::findFiles, false, "plugins.damaged-*.xml");
    ASSERT_EQ (aside.size(), 1);
    EXPECT_EQ (test::readBytes (aside[0]), damaged);

    // The page tells the user, in the window's footer once the scan is over.
    const auto recogniser = platform::makeTextRecogniser();
    const auto shot = test::home().getChildFile ("damaged-library.png");
    juce::StringArray seen;

    const auto told = eventually ([&]
    {
        const auto windows = appWindows();

        if (windows.empty())
            return false;

        const auto picture = windowPicture (display, windows[0]);

        if (! picture.isValid())
            return false;

        // Doubled, so the recogniser reads the page's small type.
        const auto large = picture.rescaled (picture.getWidth() * 2, picture.getHeight() * 2, juce::Graphics::highResamplingQuality);
        shot.deleteFile();

        {
            juce::FileOutputStream out (shot);
            juce::PNGImageFormat().writeImageToStream (large, out);
        }

        seen.clear();

        if (auto lines = recogniser->recognise (shot))
            for (const auto& line : *lines)
                seen.add (line.text);

        return seen.joinIntoString (" ").containsIgnoreCase ("library file was damaged");
    }, 90000);

    EXPECT_TRUE (told) << "the window shows: " << seen.joinIntoString (" / ");

    app->stop (SIGINT);
    EXPECT_TRUE (app->exitCode (30000).has_value());
}

TEST_F (AppDesktop, TheShowHideKeyHidesAndShowsTheWindow)
{
    auto app = launch();
    ASSERT_TRUE (eventually ([&] { auto w = appWindows(); return w.size() == 1 && showing (w[0]); }));
    const auto window = appWindows()[0];
    ASSERT_TRUE (eventually ([&] { return managed (window) && rootProperty ("_NET_ACTIVE_WINDOW") == window; }));

    ASSERT_TRUE (pressUntil ("ctrl+alt+s", [&] { return ! showing (window); })) << "the key did not hide the window";
    EXPECT_FALSE (app->exitCode (100).has_value());

    xdotool ({ "key", "ctrl+alt+s" });
    ASSERT_TRUE (eventually ([&] { return showing (window); }, 5000)) << "the key did not show the window";
    EXPECT_TRUE (eventually ([&] { return rootProperty ("_NET_ACTIVE_WINDOW") == window; }, 5000));

    app->stop (SIGINT);
    EXPECT_EQ (app->exitCode (30000), std::optional<int> (0));
}

TEST_F (AppDesktop, TheTrayIconDocksOnceATrayRunsAndItsMenuQuitsTheApplication)
{
    auto app = launch();
    ASSERT_TRUE (eventually ([&] { auto w = appWindows(); return w.size() == 1 && showing (w[0]); }));
    const auto window = appWindows()[0];
    ASSERT_TRUE (eventually ([&] { return managed (window) && rootProperty ("_NET_ACTIVE_WINDOW") == window; }));

    // No tray: the application runs without its icon, and leaves no stray window.
    ::usleep (1000000);
    EXPECT_TRUE (trayIcons().empty());
    EXPECT_TRUE (strayIcons().empty());

    Child tray (trayerCommand(), displayEnvironment());
    ASSERT_TRUE (eventually ([&] { return trayOwner() != 0; })) << "the tray never started";
    ASSERT_TRUE (eventually ([&] { return iconDockedAtItsSize(); })) << describeIcons();
    EXPECT_TRUE (strayIcons().empty()) << "the window manager took the icon for a window";

    const auto icon = onScreen (trayIcons()[0].first);
    EXPECT_TRUE (eventually ([&] { return robotDrawn (icon); }, 10000)) << "the robot is not drawn on the tray";
    screenshot ("tray-docked");

    // The user works in a window of another program; a click on the icon
    // opens the menu all the same.
    const auto work = openUserWindow();
    ASSERT_TRUE (eventually ([&] { activate (work); return rootProperty ("_NET_ACTIVE_WINDOW") == work; }, 10000))
        << "the user's window never became active";
    click (icon.getCentre());
    ASSERT_TRUE (eventually ([&] { return popups().size() == 1; }, 10000)) << "no menu opened";
    const auto menu = onScreen (popups()[0]);
    EXPECT_TRUE (icon.getBottom() <= menu.getY() + 2 && menu.getX() < icon.getRight()) << "the menu is not below its icon";

    // It stays open until the user chooses.
    ::usleep (500000);
    ASSERT_EQ (popups().size(), 1u) << "the menu closed by itself";
    screenshot ("tray-menu");

    // A click on "Quit KXQ Studio", the last item (rows are 22 pixels high
    // inside a border of 2), ends the application cleanly. A quick click:
    // the menu must get the click itself, as it comes too fast for the
    // menu's own look at the button between its events.
    quickClick ({ menu.getCentreX(), menu.getBottom() - 13 });
    const auto code = app->exitCode (15000);

    if (! code.has_value())
        screenshot ("tray-menu-after-click");

    ASSERT_TRUE (code.has_value()) << (popups().empty() ? "the menu closed without a choice" : "the open menu took no click");
    EXPECT_EQ (*code, 0);
    EXPECT_FALSE (runtime.getChildFile ("kxq-studio/instance.sock").exists());
}

TEST_F (AppDesktop, TheTrayMenuKeepsTheKeyboardWhenTheWindowTakesItAndStillTakesAClick)
{
    auto tray = std::make_unique<Child> (trayerCommand(), displayEnvironment());
    ASSERT_TRUE (eventually ([&] { return trayOwner() != 0; })) << "the tray never started";

    auto app = launch();
    ASSERT_TRUE (eventually ([&] { auto w = appWindows(); return w.size() == 1 && showing (w[0]); }));
    const auto window = appWindows()[0];
    ASSERT_TRUE (eventually ([&] { return managed (window) && rootProperty ("_NET_ACTIVE_WINDOW") == window; }));
    ASSERT_TRUE (eventually ([&] { return iconDockedAtItsSize(); })) << describeIcons();

    // The menu opens over the application's own window, which is in front.
    const auto icon = onScreen (trayIcons()[0].first);
    click (icon.getCentre());
    ASSERT_TRUE (eventually ([&] { return popups().size() == 1; }, 10000)) << "no menu opened";
    const auto menuWindow = popups()[0];
    const auto menu = onScreen (menuWindow);
    EXPECT_TRUE (eventually ([&] { return focusWindow() == menuWindow; }, 10000)) << "the open menu does not hold the keyboard";

    // The window takes the keyboard while the menu is open: the menu takes
    // it back, stays open, and the click on "Quit KXQ Studio" still
    // chooses it.
    xdotool ({ "windowfocus", std::to_string (window) });
    EXPECT_TRUE (eventually ([&] { return focusWindow() == menuWindow; }, 10000)) << "the menu did not take the keyboard back";
    ASSERT_EQ (popups().size(), 1u) << "the menu closed when the window took the keyboard";
    screenshot ("tray-menu-kept");

    quickClick ({ menu.getCentreX(), menu.getBottom() - 13 });
    const auto code = app->exitCode (15000);
    ASSERT_TRUE (code.has_value()) << (popups().empty() ? "the menu closed without a choice" : "the open menu took no click");
    EXPECT_EQ (*code, 0);
}

TEST_F (AppDesktop, ATrayAlreadyRunningTakesTheIconAtStartAndTakesItAlongWhenItEnds)
{
    auto tray = std::make_unique<Child> (trayerCommand(), displayEnvironment());
    ASSERT_TRUE (eventually ([&] { return trayOwner() != 0; })) << "the tray never started";

    auto app = launch();
    ASSERT_TRUE (eventually ([&] { auto w = appWindows(); return w.size() == 1 && showing (w[0]); }));
    ASSERT_TRUE (eventually ([&] { return iconDockedAtItsSize(); })) << describeIcons();
    EXPECT_TRUE (eventually ([&] { return robotDrawn (onScreen (trayIcons()[0].first)); }, 10000))
        << "the robot is not drawn on the tray";
    EXPECT_TRUE (strayIcons().empty());

    // The tray ends: the icon goes with it, and never shows as a window of its own.
    tray.reset();
    ASSERT_TRUE (eventually ([&] { return trayOwner() == 0; }));
    ::usleep (1000000);
    EXPECT_TRUE (trayIcons().empty());
    EXPECT_TRUE (strayIcons().empty()) << "the icon outlived its tray";
    EXPECT_FALSE (app->exitCode (100).has_value());

    app->stop (SIGINT);
    EXPECT_EQ (app->exitCode (30000), std::optional<int> (0));
}
TEST_F (AppDesktop, TheTrayIconNamesItselfAndASecondClickClosesItsMenu)
{
    // A dark tray (the screen's black, tinted) that names no colour for its icons.
    auto dark = trayerCommand();
    dark.erase (dark.end() - 2, dark.end());
    dark.insert (dark.end(), { "--transparent", "true", "--alpha", "0" });
    Child tray (dark, displayEnvironment());
    ASSERT_TRUE (eventually ([&] { return trayOwner() != 0; })) << "the tray never started";
    auto app = launch();
    ASSERT_TRUE (eventually ([&] { auto w = appWindows(); return w.size() == 1 && showing (w[0]); }));
    ASSERT_TRUE (eventually ([&] { return iconDockedAtItsSize(); })) << describeIcons();
    const auto icon = onScreen (trayIcons()[0].first);

    // The robot is light on it.
    ASSERT_TRUE (closeUntilHidden (appWindows()[0]));
    EXPECT_TRUE (eventually ([&] { return robotDrawn (icon); }, 10000)) << "the robot is not drawn on the tray";
    const auto beside = screenArea ({ icon.getX() - 3, icon.getCentreY(), 1, 1 }).getPixelAt (0, 0);
    EXPECT_LT (beside.getPerceivedBrightness(), 0.3f) << "the tray is not dark";
    screenshot ("tray-dark");

    // The pointer rests on the icon: its tooltip shows below it, and goes
    // when the pointer leaves.
    xdotool ({ "mousemove", std::to_string (icon.getCentreX()), std::to_string (icon.getCentreY()) });
    ASSERT_TRUE (eventually ([&] { return tips ("KXQ Studio").size() == 1; }, 10000)) << "no tooltip";
    const auto tip = onScreen (tips ("KXQ Studio")[0]);
    EXPECT_TRUE (tip.getY() >= icon.getBottom() - 2 && tip.getY() < icon.getBottom() + 40) << tip.toString();
    EXPECT_TRUE (tip.getX() < icon.getRight() + 40 && tip.getRight() > icon.getX() - 200) << tip.toString();
    screenshot ("tray-tip");
    xdotool ({ "mousemove", "400", "400" });
    EXPECT_TRUE (eventually ([&] { return tips ("KXQ Studio").empty(); }, 10000)) << "the tooltip stayed";

    // Clicks on the icon open and close its menu in turn: never two menus.
    click (icon.getCentre());
    ASSERT_TRUE (eventually ([&] { return popups().size() == 1; }, 10000)) << "no menu opened";
    EXPECT_TRUE (tips ("KXQ Studio").empty()) << "the tooltip over the menu";
    click (icon.getCentre());
    ASSERT_TRUE (eventually ([&] { return popups().empty(); }, 10000)) << popups().size() << " menus after the second click";
    click (icon.getCentre());
    ASSERT_TRUE (eventually ([&] { return popups().size() == 1; }, 10000)) << "the third click opened no menu";

    // Into the menu and back to the icon: the click there closes it too.
    const auto menu = onScreen (popups()[0]);
    xdotool ({ "mousemove", std::to_string (menu.getCentreX()), std::to_string (menu.getY() + 12), "sleep", "0.3" });
    click (icon.getCentre());
    ASSERT_TRUE (eventually ([&] { return popups().empty(); }, 10000)) << popups().size() << " menus";
    click (icon.getCentre());
    EXPECT_TRUE (eventually ([&] { return popups().size() == 1; }, 10000));
    EXPECT_LE (popups().size(), 1u);

    app->stop (SIGINT);
    EXPECT_EQ (app->exitCode (30000), std::optional<int> (0));
}

TEST_F (AppDesktop, OnADesktopScaledTwiceTheMenuOpensAtTheIcon)
{
    scaleDesktop (2);
    Child tray (trayerCommand(), displayEnvironment());
    ASSERT_TRUE (eventually ([&] { return trayOwner() != 0; })) << "the tray never started";
    auto app = launch();
    ASSERT_TRUE (eventually ([&] { auto w = appWindows(); return w.size() == 1 && showing (w[0]); }));
    ASSERT_TRUE (eventually ([&] { return iconDockedAtItsSize(); })) << describeIcons();
    const auto icon = onScreen (trayIcons()[0].first);

    // Twice the size, the window covers the tray: closed, it goes to the tray.
    ASSERT_TRUE (closeUntilHidden (appWindows()[0]));
    click (icon.getCentre());
    const bool opened = eventually ([&] { return popups().size() == 1; }, 10000);
    screenshot ("tray-menu-scaled");
    ASSERT_TRUE (opened) << "no menu opened";
    const auto menu = onScreen (popups()[0]);

    // Drawn at twice the size, right below the icon, and reaching to it.
    EXPECT_GE (menu.getWidth(), 2 * 260) << "the menu is not scaled";
    EXPECT_NEAR (menu.getY(), icon.getBottom(), 6) << "menu " << menu.toString() << ", icon " << icon.toString();
    EXPECT_TRUE (menu.getX() <= icon.getRight() && menu.getRight() >= icon.getX()) << "menu " << menu.toString()
                                                                                      << ", icon " << icon.toString();
    app->stop (SIGINT);
    EXPECT_EQ (app->exitCode (30000), std::optional<int> (0));
}
}
}
