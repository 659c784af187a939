#pragma once

// What the benchmarks that watch the screen share: finding the program's
// window on the X server, and reading what a region of the screen shows.

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <unordered_set>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace studio::bench
{
/** Milliseconds on a steady clock, for figures measured across processes. */
inline double nowMs()
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

/** A home of the benchmark's own, named after `name`, made the one of the
    programs it starts (HOME and the XDG folders), so that no real settings
    are touched and no running copy answers. The caller removes it. */
inline juce::File usePrivateHome (const juce::String& name)
{
    const auto root = juce::File::createTempFile (name);
    root.getChildFile ("run").createDirectory();
    ::chmod (root.getChildFile ("run").getFullPathName().toRawUTF8(), 0700);
    ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", root.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_DATA_HOME", root.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CACHE_HOME", root.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_RUNTIME_DIR", root.getChildFile ("run").getFullPathName().toRawUTF8(), 1);
    root.getChildFile (".config/KXQ Studio").createDirectory();
    return root;
}

/** Windows come and go while the tree is walked: an error about one that
    went is no reason to end. */
inline void ignoreXErrors()
{
    XSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });
}

/** The viewable window named "KXQ Studio" of this process (its _NET_WM_PID),
    searched from `w` down, or 0. */
inline ::Window findProgramWindow (::Display* d, ::Window w, int pid)
{
    const auto pidAtom = XInternAtom (d, "_NET_WM_PID", False);
    XWindowAttributes attributes {};
    XTextProperty name {};

    if (XGetWindowAttributes (d, w, &attributes) && attributes.map_state == IsViewable
        && XGetWMName (d, w, &name) && name.value != nullptr)
    {
        const bool named = juce::String::fromUTF8 ((const char*) name.value, (int) name.nitems) == "KXQ Studio";
        XFree (name.value);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;

        if (named && XGetWindowProperty (d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success
            && data != nullptr)
        {
            const auto owner = count == 1 ? (int) *reinterpret_cast<unsigned long*> (data) : 0;
            XFree (data);

            if (owner == pid)
                return w;
        }
    }

    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    ::Window found = 0;

    if (XQueryTree (d, w, &root, &parent, &children, &n))
    {
        for (unsigned int i = 0; i < n && found == 0; ++i)
            found = findProgramWindow (d, children[i], pid);

        if (children != nullptr)
            XFree (children);
    }

    return found;
}

/** A window's place on the screen (its size; x and y of its top left corner). */
inline bool screenArea (::Display* d, ::Window w, int& x, int& y, int& width, int& height)
{
    XWindowAttributes attributes {};
    ::Window child = 0;

    if (! XGetWindowAttributes (d, w, &attributes)
        || ! XTranslateCoordinates (d, w, DefaultRootWindow (d), 0, 0, &x, &y, &child))
        return false;

    width = attributes.width;
    height = attributes.height;
    return width > 0 && height > 0;
}

/** A drawn page shows at least this many colours in coloursShown's bands;
    what stands in for it while it starts (its colour and a line of text,
    through the middle of the window) shows a handful. */
constexpr int drawnPageColours = 24;

/** How many different colours the screen shows along a few thin bands
    across this area (its header, where the search field is, and two bands
    through the grid): an empty or single-coloured window shows a handful,
    a drawn page with text and pictures many. The bands keep each look
    small, so watching the screen does not slow the X server it watches. */
inline int coloursShown (::Display* d, int x, int y, int width, int height)
{
    const auto screenWidth = DisplayWidth (d, DefaultScreen (d));
    const auto screenHeight = DisplayHeight (d, DefaultScreen (d));
    const int left = juce::jlimit (0, screenWidth - 1, x);
    const int w = juce::jmin (width - (left - x), screenWidth - left);
    std::unordered_set<unsigned long> colours;

    for (const auto row : { y + 28, y + height * 2 / 5, y + height * 7 / 10 })
    {
        const int top = juce::jlimit (0, screenHeight - 4, row);

        if (w <= 0)
            break;

        auto* image = XGetImage (d, DefaultRootWindow (d), left, top, (unsigned) w, 4, AllPlanes, ZPixmap);

        if (image == nullptr)
            continue;

        for (int r = 0; r < 4; ++r)
            for (int column = 0; column < w; ++column)
                colours.insert (XGetPixel (image, column, r) & 0xffffff);

        XDestroyImage (image);
    }

    return (int) colours.size();
}
}
