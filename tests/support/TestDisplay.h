#pragma once

// A test's own connection to an X display.

// (Xlib's own name for a connection; its header is left to the test.)
typedef struct _XDisplay Display;

namespace studio::test
{
/** Opens a connection to the X display (null: $DISPLAY). When the display
    cannot be reached, the running test fails saying so (and naming the
    display), and null comes back: the caller stops there. */
::Display* openTestDisplay (const char* displayName = nullptr);
}
