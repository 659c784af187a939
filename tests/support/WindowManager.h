#pragma once

// Whether the window manager of a private X server has finished starting.
//
// openbox names itself on the root (_NET_SUPPORTING_WM_CHECK) before it has
// taken over the windows already there; a window mapped in between is never
// managed nor shown (its map request is lost). The client list is written
// once that take-over is done, so a test maps its windows after it.

namespace studio::test
{
/** True once the window manager on the display (null: $DISPLAY) lists its clients. */
bool windowManagerReady (const char* displayName = nullptr);
}
