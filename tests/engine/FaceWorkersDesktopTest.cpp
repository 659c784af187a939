// The picture workers on a desktop as a user has one: a private X server
// with a window manager (openbox) and the user's own window focused. A whole
// capture run of the zam-plugins set must leave the user's window active and
// focused at every poll, no picture window may ever sit above it or show on
// the screen, and the pictures are still taken.

#include "engine/StudioProcessor.h"
#include "library/StoragePaths.h"
#include "platform/Subprocess.h"
#include "tests/support/Child.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowManager.h"
#include "tests/support/TestDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace studio::test
{
namespace
{
    /** How a program of the desktop (X server, window manager) runs: asked
        to end with the test, and waited for. */
    Child::Options desktopProcess()
    {
        return Child::Options().awaitedAtEnd();
    }

    Window windowProperty (Display* d, Window w, const char* name)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window result = 0;

        if (XGetWindowProperty (d, w, XInternAtom (d, name, False), 0, 1, False, AnyPropertyType,
                                &type, &format, &count, &after, &data) == Success && data != nullptr)
        {
            if (count == 1 && format == 32)
                result = (Window) *reinterpret_cast<unsigned long*> (data);

            XFree (data);
        }

        return result;
    }

    bool isPictureWindow (Display* d, Window w)
    {
        XClassHint hint {};

        if (XGetClassHint (d, w, &hint) == 0)
            return false;

        const bool picture = hint.res_class != nullptr && juce::String (hint.res_class) == "KXQStudioFace";
        XFree (hint.res_name);
        XFree (hint.res_class);
        return picture;
    }

    /** One look at the desktop while pictures are taken. */
    struct Poll
    {
        Window active = 0, focus = 0;
        int pictureWindows = 0;       // viewable picture windows
        int pictureWindowsAbove = 0;  // ... stacked above the user's window
        int pictureWindowsOnScreen = 0;
    };

    /** The user's desktop: Xvfb, openbox and one ordinary window that has the focus. */
    class Desktop
    {
    public:
        bool start()
        {
            name = startXvfb (server, { "-screen", "0", "1600x1000x24", "-nolisten", "tcp" }, desktopProcess());

            if (name.empty())
                return false;

            // Windows come and go while the tree is walked: errors about
            // vanished windows are expected.
            XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
            display = openTestDisplay (name.c_str());

            if (display == nullptr)
                return false;

            windowManager = std::make_unique<Child> (std::vector<std::string> { "openbox" }, desktopProcess().with ({ { "DISPLAY", name } }));

            if (! eventually ([&] { return windowManagerReady (name.c_str()); }))
                return false;

            // The user's window: large, where a picture window would show.
            const auto root = DefaultRootWindow (display);
            userWindow = XCreateSimpleWindow (display, root, 0, 0, 1200, 800, 0, 0, 0x3060a0);
            XStoreName (display, userWindow, "User's work");
            XMapWindow (display, userWindow);
            XSync (display, False);

            // The user clicks it: a pager's request to activate it.
            return eventually ([&]
            {
                XEvent event {};
                event.xclient.type = ClientMessage;
                event.xclient.window = userWindow;
                event.xclient.message_type = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
                event.xclient.format = 32;
                event.xclient.data.l[0] = 2;
                event.xclient.data.l[1] = CurrentTime;
                XSendEvent (display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
                XSync (display, False);
                ::usleep (50000);
                return windowProperty (display, root, "_NET_ACTIVE_WINDOW") == userWindow;
            });
        }

        ~Desktop()
        {
            if (display != nullptr)
                XCloseDisplay (display);

            windowManager.reset();
            server.reset();
        }

        /** What is active, focused and stacked now (xdotool asks for the first two). */
        Poll poll (Display* d)
        {
            Poll p;
            p.active = askXdotool ("getactivewindow");
            p.focus = askXdotool ("getwindowfocus");

            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;

            if (XQueryTree (d, DefaultRootWindow (d), &root, &parent, &children, &count) == 0)
                return p;

            // Bottom to top. The user's window sits in a frame of the window manager.
            int userIndex = -1;
            const auto screen = juce::Rectangle<int> (0, 0, 1600, 1000);

            for (unsigned int i = 0; i < count; ++i)
                if (children[i] == userWindow || contains (d, children[i], userWindow))
                    userIndex = (int) i;

            for (unsigned int i = 0; i < count; ++i)
            {
                XWindowAttributes attributes {};

                if (XGetWindowAttributes (d, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
                    continue;

                if (! isPictureWindow (d, children[i]) && ! containsPictureWindow (d, children[i]))
                    continue;

                ++p.pictureWindows;

                if ((int) i > userIndex)
                    ++p.pictureWindowsAbove;

                if (screen.intersects (juce::Rectangle<int> (attributes.x, attributes.y, attributes.width, attributes.height)))
                    ++p.pictureWindowsOnScreen;
            }

            XFree (children);
            return p;
        }

        std::string name;
        Display* display = nullptr;
        Window userWindow = 0;

    private:
        Window askXdotool (const char* what) const
        {
            const auto run = platform::runProcess ({ "/usr/bin/xdotool", what }, 5000);
            return (Window) run.output.toString().trim().getLargeIntValue();
        }

        static bool contains (Display* d, Window parentWindow, Window wanted)
        {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;

            if (XQueryTree (d, parentWindow, &root, &parent, &children, &count) == 0)
                return false;

            bool found = false;

            for (unsigned int i = 0; i < count && ! found; ++i)
                found = children[i] == wanted || contains (d, children[i], wanted);

            XFree (children);
            return found;
        }

        static bool containsPictureWindow (Display* d, Window frame)
        {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;

            if (XQueryTree (d, frame, &root, &parent, &children, &count) == 0)
                return false;

            bool found = false;

            for (unsigned int i = 0; i < count && ! found; ++i)
                found = isPictureWindow (d, children[i]);

            XFree (children);
            return found;
        }

        std::unique_ptr<Child> server, windowManager;
    };

    /** The whole screen as the user sees it, written as PNG: for looking at
        a run by eye (KXQ_DESKTOP_SCREENSHOT names the file). */
    void writeScreenshot (Display* d, const juce::File& file)
    {
        auto* image = XGetImage (d, DefaultRootWindow (d), 0, 0, 1600, 1000, AllPlanes, ZPixmap);

        if (image == nullptr)
            return;

        juce::Image picture (juce::Image::RGB, image->width, image->height, false);

        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x)
            {
                const auto pixel = XGetPixel (image, x, y);
                picture.setPixelAt (x, y, juce::Colour ((juce::uint8) (pixel >> 16), (juce::uint8) (pixel >> 8), (juce::uint8) pixel));
            }

        XDestroyImage (image);
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (picture, out);
    }

    std::vector<CatalogEntry> zamEntries()
    {
        juce::VST3PluginFormat format;
        std::vector<CatalogEntry> entries;

        for (const auto& bundle : juce::File ("/usr/lib/vst3").findChildFiles (juce::File::findDirectories, false, "Zam*.vst3"))
        {
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, bundle.getFullPathName());

            for (auto* description : found)
                entries.push_back (toEntry (*description));
        }

        return entries;
    }
}

TEST (FaceWorkersDesktop, CaptureRunNeverTakesTheUsersFocusOrShowsOnTop)
{
    for (const auto* program : { "/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xdotool" })
        if (! juce::File (program).existsAsFile())
            GTEST_SKIP() << "needs " << program;

    const auto entries = zamEntries();
    ASSERT_GE (entries.size(), 10u) << "zam-plugins is not installed";

    Desktop desktop;
    ASSERT_TRUE (desktop.start());

    // The picture executable and xdotool run on the user's desktop.
    const juce::String previousDisplay (std::getenv ("DISPLAY"));
    ::setenv ("DISPLAY", desktop.name.c_str(), 1);

    StudioProcessor engine;
    engine.catalog.addScanned (entries);
    juce::StringArray ids;

    for (const auto& entry : entries)
        ids.add (entry.id);

    std::vector<Poll> polls;
    std::atomic<bool> polling { true };

    std::thread watcher ([&]
    {
        auto* d = openTestDisplay (desktop.name.c_str());
        const juce::String screenshot (std::getenv ("KXQ_DESKTOP_SCREENSHOT"));

        if (d == nullptr)
            return;

        while (polling)
        {
            polls.push_back (desktop.poll (d));

            if (screenshot.isNotEmpty() && polls.back().pictureWindows >= 2 && ! juce::File (screenshot).exists())
                writeScreenshot (d, juce::File (screenshot));

            ::usleep (25000);
        }

        XCloseDisplay (d);
    });

    engine.captureFaces (ids, false);
    const auto finished = runMessagesUntil ([&] { return ! engine.facesBusy; }, 240000);
    polling = false;
    watcher.join();
    ::setenv ("DISPLAY", previousDisplay.toRawUTF8(), 1);
    ASSERT_TRUE (finished);

    int withPictureWindows = 0, otherActive = 0, otherFocus = 0, above = 0, onScreen = 0;

    for (const auto& p : polls)
    {
        otherActive += p.active != desktop.userWindow ? 1 : 0;
        otherFocus += p.focus != desktop.userWindow ? 1 : 0;
        above += p.pictureWindowsAbove > 0 ? 1 : 0;
        onScreen += p.pictureWindowsOnScreen > 0 ? 1 : 0;
        withPictureWindows += p.pictureWindows > 0 ? 1 : 0;
    }

    std::cout << polls.size() << " polls, " << withPictureWindows << " with picture windows at work" << std::endl;

    // Counted in polls, out of all of them.
    EXPECT_EQ (otherActive, 0) << "another window was active, of " << polls.size();
    EXPECT_EQ (otherFocus, 0) << "another window had the keyboard focus, of " << polls.size();
    EXPECT_EQ (above, 0) << "a picture window was above the user's window, of " << polls.size();
    EXPECT_EQ (onScreen, 0) << "a picture window was on the screen, of " << polls.size();

    // The polls did see the picture windows at work.
    EXPECT_GE (polls.size(), 20u);
    EXPECT_GE (withPictureWindows, 5);

    // Every picture is taken off screen. On a machine busy with other work a
    // plug-in may run past the workers' time limit (recorded as exit -1);
    // any other failure would be the desktop's doing.
    const auto failures = StoragePaths::support().getChildFile ("capture-failures.txt").loadFileAsString();
    size_t taken = 0;

    for (const auto& entry : entries)
    {
        if (FaceGrabber::isUsable (FaceGrabber::fileFor (entry.id)))
            ++taken;
        else
            EXPECT_TRUE (failures.contains (entry.name + " - VST3 - helper exit -1\r\n")) << entry.name << "\n" << failures;
    }

    EXPECT_GE (taken, entries.size() / 2) << failures;
}
}
