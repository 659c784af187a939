#pragma once

// The XEmbed protocol's messages between an embedder's window and the plug
// it holds: shared by the studio window's web view and by the tests' frame,
// which holds the view host's plug the same way.

#include <X11/Xlib.h>

namespace studio::xembed
{
enum : long
{
    embeddedNotify = 0,
    windowActivate = 1,
    windowDeactivate = 2,
    requestFocus = 3,
    focusIn = 4,
    focusOut = 5,
    focusCurrent = 0
};

/** Sends one XEmbed message to the plug (nothing when there is none). */
inline void send (Display* display, Window plug, Atom embedAtom, long message, long detail = 0, long data1 = 0, long data2 = 0)
{
    if (display == nullptr || plug == 0)
        return;

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = plug;
    event.xclient.message_type = embedAtom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = message;
    event.xclient.data.l[2] = detail;
    event.xclient.data.l[3] = data1;
    event.xclient.data.l[4] = data2;
    XSendEvent (display, plug, False, NoEventMask, &event);
}
}
