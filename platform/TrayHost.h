#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>
#include <optional>

namespace studio::platform
{
/** The desktop's system tray (the owner of the X selection
    _NET_SYSTEM_TRAY_S<screen>): whether one runs now, when one starts or
    goes away, and one icon in it. Watched from the message loop over a
    display connection of its own.

    The icon is a window of our own that the tray embeds (XEmbed). It is
    never mapped by us, so no window manager takes it for a window of its
    own: the tray maps it once it holds it. Its size hints are in place
    before the tray is asked to take it. It shows the tray's own
    background, with the picture laid over it. */
class TrayHost
{
public:
    TrayHost();
    ~TrayHost();

    /** True while a tray runs. */
    bool present() const;

    /** The tray's foreground colour for icons (its _NET_SYSTEM_TRAY_COLORS),
        or nothing when it names none. */
    std::optional<juce::Colour> iconColour() const;

    /** Draws the icon at the size the tray gives it: an ARGB picture, clear
        where the tray's background shows through. `background` is the
        tray's colour behind the icon (transparent where it is unknown). */
    using Painter = std::function<juce::Image (int width, int height, juce::Colour background)>;

    /** Asks the running tray to take an icon of the given size (a square of
        `size` pixels until the tray gives it another), replacing any
        earlier one. `clicked` gets the icon's place on the screen when it
        is clicked (pressed and released over it). False when no tray runs. */
    bool showIcon (int size, Painter painter, std::function<void (juce::Rectangle<int> onScreen)> clicked);

    /** Takes the icon out of the tray. */
    void removeIcon();

    /** True while the tray holds the icon (it made it its child). */
    bool iconEmbedded() const;

    /** Sends a client message of no meaning to a window of another X
        connection of this process (the framework's), so that its socket
        has data. Events that the framework's connection read while it
        waited for a reply sit in its queue unseen by the message loop,
        which wakes only when its socket has data. */
    void wake (unsigned long window);

    /** Called on the message thread when a tray starts (true) or goes away (false). */
    std::function<void (bool present)> onChange;

    /** Called when a button goes down on the icon, before its click. */
    std::function<void()> onPressed;

    /** Called when the pointer comes over the icon (true, with the icon's
        place on the screen) and when it leaves it (false). */
    std::function<void (bool over, juce::Rectangle<int> onScreen)> onHover;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (TrayHost)
};
}
