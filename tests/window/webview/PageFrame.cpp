// A top-level X window that holds KXQStudioWebView's plug the way the
// studio window does (XEmbed messages for activation and focus), for the
// page's tests in WebKitGTK with real key presses.
//
//   PageFrame WIDTH HEIGHT
//
// Prints "frame XID" once its window is mapped. Lines on standard input:
//   plug XID   embed this window (the host's "plug" answer), sized to fill
//   focus      give the plug the X input focus, as a click on the window would
//   size W H   ask for a new size (the window manager may still decide)
//   hide       unmap the window, as the studio window's hiding does
//   show       map it again (the window manager gives it the focus, or "focus" does)
// It ends when standard input closes.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "window/bridge/XEmbed.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace
{
using namespace studio::xembed;

Display* display = nullptr;
Window frame = 0, plug = 0;
Atom embedAtom = 0;
unsigned width = 0, height = 0;

void sendEmbed (long message, long detail = 0, long data1 = 0)
{
    studio::xembed::send (display, plug, embedAtom, message, detail, data1);
}

void focusPlug()
{
    if (plug == 0)
        return;

    XWindowAttributes attributes {};

    if (! XGetWindowAttributes (display, plug, &attributes) || attributes.map_state != IsViewable)
        return;

    XSetInputFocus (display, plug, RevertToParent, CurrentTime);
    sendEmbed (windowActivate);
    sendEmbed (focusIn, focusCurrent);
    XFlush (display);
}

void embed (Window w)
{
    plug = w;
    XSelectInput (display, plug, StructureNotifyMask);
    XMoveResizeWindow (display, plug, 0, 0, width, height);
    XMapWindow (display, plug);
    sendEmbed (embeddedNotify, 0, (long) frame);
    XSync (display, False);
}

int ignoreErrors (Display*, XErrorEvent*)
{
    return 0;
}

void readDisplay()
{
    while (XPending (display) > 0)
    {
        XEvent event {};
        XNextEvent (display, &event);

        if (event.type == ClientMessage && event.xclient.message_type == embedAtom && event.xclient.data.l[1] == requestFocus)
            focusPlug();
        else if (event.type == ConfigureNotify && event.xconfigure.window == frame)
        {
            width = (unsigned) event.xconfigure.width;
            height = (unsigned) event.xconfigure.height;

            if (plug != 0)
                XResizeWindow (display, plug, width, height);
        }
        else if (event.type == FocusIn && event.xfocus.window == frame && event.xfocus.detail != NotifyPointer)
            focusPlug();
        else if (event.type == DestroyNotify && event.xdestroywindow.window == plug)
            plug = 0;
    }

    XFlush (display);
}
}

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: PageFrame WIDTH HEIGHT\n");
        return 2;
    }

    width = (unsigned) std::atoi (argv[1]);
    height = (unsigned) std::atoi (argv[2]);
    display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        const char* named = std::getenv ("DISPLAY");
        std::fprintf (stderr, "page_frame: cannot reach the X display %s\n", named != nullptr ? named : "(DISPLAY is not set)");
        return 1;
    }

    if (width == 0 || height == 0)
        return 1;

    XSetErrorHandler (ignoreErrors);
    embedAtom = XInternAtom (display, "_XEMBED", False);
    const auto screen = DefaultScreen (display);
    frame = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, width, height, 0, 0, 0x0b0b0c);
    XStoreName (display, frame, "KXQ Studio");
    XSizeHints hints {};
    hints.flags = PPosition | PSize;
    XSetWMNormalHints (display, frame, &hints);
    XSelectInput (display, frame, StructureNotifyMask | FocusChangeMask | SubstructureNotifyMask);
    XMapWindow (display, frame);

    for (;;)
    {
        XEvent event {};
        XNextEvent (display, &event);

        if (event.type == MapNotify && event.xmap.window == frame)
            break;
    }

    std::printf ("frame %lu\n", (unsigned long) frame);
    std::fflush (stdout);

    std::string inbox;
    pollfd fds[2] { { 0, POLLIN, 0 }, { ConnectionNumber (display), POLLIN, 0 } };

    for (;;)
    {
        readDisplay();

        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;

            return 1;
        }

        if ((fds[0].revents & (POLLIN | POLLHUP)) != 0)
        {
            char buffer[512];
            const auto n = ::read (0, buffer, sizeof (buffer));

            if (n <= 0)
                break;

            inbox.append (buffer, (size_t) n);

            for (auto end = inbox.find ('\n'); end != std::string::npos; end = inbox.find ('\n'))
            {
                const auto line = inbox.substr (0, end);
                inbox.erase (0, end + 1);

                if (line.rfind ("plug ", 0) == 0)
                    embed ((Window) std::strtoul (line.c_str() + 5, nullptr, 0));
                else if (line == "focus")
                    focusPlug();
                else if (line == "hide")
                    XUnmapWindow (display, frame);
                else if (line == "show")
                    XMapRaised (display, frame);
                else if (line.rfind ("size ", 0) == 0)
                {
                    unsigned w = 0, h = 0;

                    if (std::sscanf (line.c_str() + 5, "%u %u", &w, &h) == 2 && w > 0 && h > 0)
                        XResizeWindow (display, frame, w, h);
                }
            }
        }
    }

    XCloseDisplay (display);
    return 0;
}
