#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace studio::platform
{
/** Watches for the desktop's system tray (the owner of the X selection
    _NET_SYSTEM_TRAY_S<screen>): whether one runs now, and when one starts or
    goes away. Watched from the message loop over a display connection of
    its own. */
class TrayHost
{
public:
    TrayHost();
    ~TrayHost();

    /** True while a tray runs. */
    bool present() const;

    /** The tray's foreground colour for icons (its _NET_SYSTEM_TRAY_COLORS),
        or fallback when it names none. */
    juce::uint32 iconColour (juce::uint32 fallback) const;

    /** Asks the tray to give an icon window this size: its minimum and base
        size hints, which trays read, kept in place for as long as the window
        lives (one icon window at a time). */
    void requestIconSize (void* nativeWindow, int width, int height);

    /** Called on the message thread when a tray starts (true) or goes away (false). */
    std::function<void (bool present)> onChange;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (TrayHost)
};
}
