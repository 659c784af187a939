#include "platform/WindowCapture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>

#include <mutex>

namespace studio::platform
{
namespace
{
    // Our own connection to the display: the framework's is private to it.
    // Every call runs on the message thread; the mutex only guards the
    // connection's set-up and the error trap.
    std::mutex displayMutex;
    Display* display = nullptr;
    int lastError = 0;

    int trapError (Display*, XErrorEvent* event)
    {
        lastError = event->error_code;
        return 0;
    }

    Display* openDisplay()
    {
        if (display == nullptr)
            display = XOpenDisplay (nullptr);

        return display;
    }

    /** Runs X calls with errors recorded instead of ending the process. */
    template <typename Fn>
    bool withTrappedErrors (Display* d, Fn&& fn)
    {
        XSync (d, False);
        lastError = 0;
        auto* previous = XSetErrorHandler (trapError);
        fn();
        XSync (d, False);
        XSetErrorHandler (previous);
        return lastError == 0;
    }

    int shiftFor (unsigned long mask)
    {
        int shift = 0;

        while (mask != 0 && (mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }

        return shift;
    }

    juce::uint8 channel (unsigned long pixel, unsigned long mask)
    {
        if (mask == 0)
            return 0;

        const auto shift = shiftFor (mask);
        const auto max = mask >> shift;
        return (juce::uint8) (((pixel & mask) >> shift) * 255 / max);
    }

    juce::Image toImage (XImage& xImage, const Visual& visual)
    {
        juce::Image image (juce::Image::ARGB, xImage.width, xImage.height, false);
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        const auto red = visual.red_mask, green = visual.green_mask, blue = visual.blue_mask;
        const bool fast = xImage.bits_per_pixel == 32 && red == 0xff0000 && green == 0xff00 && blue == 0xff;

        for (int y = 0; y < xImage.height; ++y)
        {
            auto* line = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (y));

            for (int x = 0; x < xImage.width; ++x)
            {
                if (fast)
                {
                    const auto value = reinterpret_cast<const juce::uint32*> (xImage.data + y * xImage.bytes_per_line)[x];
                    line[x].setARGB (255, (juce::uint8) (value >> 16), (juce::uint8) (value >> 8), (juce::uint8) value);
                }
                else
                {
                    const auto value = XGetPixel (&xImage, x, y);
                    line[x].setARGB (255, channel (value, red), channel (value, green), channel (value, blue));
                }
            }
        }

        return image;
    }
}

bool redirectForCapture (void* nativeWindow)
{
    const std::lock_guard<std::mutex> lock (displayMutex);
    auto* d = openDisplay();
    const auto window = (::Window) (juce::pointer_sized_uint) nativeWindow;

    if (d == nullptr || window == 0)
        return false;

    int eventBase = 0, errorBase = 0, major = 0, minor = 2;

    if (! XCompositeQueryExtension (d, &eventBase, &errorBase) || ! XCompositeQueryVersion (d, &major, &minor)
        || (major == 0 && minor < 2))
        return false;

    // Asking again for a window this connection redirected already is refused
    // with BadAccess, and changes nothing.
    withTrappedErrors (d, [&] { XCompositeRedirectWindow (d, window, CompositeRedirectAutomatic); });
    return lastError == 0 || lastError == BadAccess;
}

juce::Image captureWindow (void* nativeWindow)
{
    const std::lock_guard<std::mutex> lock (displayMutex);
    auto* d = openDisplay();
    const auto window = (::Window) (juce::pointer_sized_uint) nativeWindow;

    if (d == nullptr || window == 0)
        return {};

    juce::Image result;

    withTrappedErrors (d, [&]
    {
        XWindowAttributes attributes {};

        if (XGetWindowAttributes (d, window, &attributes) == 0 || attributes.map_state != IsViewable
            || attributes.width <= 0 || attributes.height <= 0)
            return;

        const auto pixmap = XCompositeNameWindowPixmap (d, window);
        XSync (d, False);

        if (lastError != 0)
            return;

        if (auto* xImage = XGetImage (d, pixmap, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height,
                                      AllPlanes, ZPixmap))
        {
            if (attributes.visual != nullptr)
                result = toImage (*xImage, *attributes.visual);

            XDestroyImage (xImage);
        }

        XFreePixmap (d, pixmap);
    });

    return result;
}

void keepBehindDesktop (void* nativeWindow)
{
    const std::lock_guard<std::mutex> lock (displayMutex);
    auto* d = openDisplay();
    const auto window = (::Window) (juce::pointer_sized_uint) nativeWindow;

    if (d == nullptr || window == 0)
        return;

    withTrappedErrors (d, [&]
    {
        // Out of the window manager's hands: never framed, never focused,
        // never raised for being mapped.
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        XChangeWindowAttributes (d, window, CWOverrideRedirect, &attributes);

        // Should a window manager still see it: it takes no input, asks for
        // no attention when it appears, stays below and out of task bars.
        if (auto* hints = XGetWMHints (d, window))
        {
            hints->flags |= InputHint;
            hints->input = False;
            XSetWMHints (d, window, hints);
            XFree (hints);
        }
        else
        {
            XWMHints fresh {};
            fresh.flags = InputHint;
            fresh.input = False;
            XSetWMHints (d, window, &fresh);
        }

        const long userTime = 0;
        XChangeProperty (d, window, XInternAtom (d, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                         PropModeReplace, reinterpret_cast<const unsigned char*> (&userTime), 1);

        Atom states[] = { XInternAtom (d, "_NET_WM_STATE_BELOW", False),
                          XInternAtom (d, "_NET_WM_STATE_SKIP_TASKBAR", False),
                          XInternAtom (d, "_NET_WM_STATE_SKIP_PAGER", False) };
        XChangeProperty (d, window, XInternAtom (d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (states), 3);

        // An empty input shape: clicks and pointer moves go to what lies beneath.
        XShapeCombineRectangles (d, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);

        // Below every other window of the screen from its first appearance.
        XLowerWindow (d, window);
    });
}

bool displayAvailable()
{
    const std::lock_guard<std::mutex> lock (displayMutex);
    return openDisplay() != nullptr;
}
}
