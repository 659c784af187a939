#include "app/BrowserTray.h"

#include "app/BrowserHotkeys.h"
#include "platform/TrayHost.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>
#include <map>

namespace studio
{
namespace
{
constexpr juce::juce_wchar firstFunctionKey = 0xF703;

juce::Path strokedLine (juce::Path line, float width)
{
    juce::Path out;
    juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (out, line);
    return out;
}
}

//==============================================================================
juce::String menuKey (const juce::String& code)
{
    static const std::map<juce::String, juce::String> punctuation {
        { "Space", " " }, { "Period", "." }, { "Comma", "," }, { "Slash", "/" }, { "Backslash", "\\" },
        { "Semicolon", ";" }, { "Quote", "'" }, { "BracketLeft", "[" }, { "BracketRight", "]" },
        { "Minus", "-" }, { "Equal", "=" }, { "Backquote", "`" },
    };

    if (code.startsWith ("Key"))
        return code.substring (3).toLowerCase();

    if (code.startsWith ("Digit"))
        return code.substring (5);

    if (code.startsWith ("F"))
    {
        const auto rest = code.substring (1);
        const int n = rest.getIntValue();

        if (rest.containsOnly ("0123456789") && rest.isNotEmpty() && n >= 1 && n <= 12)
            return juce::String::charToString (firstFunctionKey + (juce::juce_wchar) n);
    }

    const auto found = punctuation.find (code);
    return found != punctuation.end() ? found->second : juce::String();
}

juce::String modifierText (int modifiers)
{
    juce::String text;

    if ((modifiers & BrowserHotkeys::controlBit) != 0)  text << "Ctrl+";
    if ((modifiers & BrowserHotkeys::optionBit) != 0)   text << "Alt+";
    if ((modifiers & BrowserHotkeys::shiftBit) != 0)    text << "Shift+";
    if ((modifiers & BrowserHotkeys::commandBit) != 0)  text << "Super+";

    return text;
}

juce::String menuKeyText (const juce::String& code, int modifiers, const juce::String& layoutKey)
{
    const auto key = menuKey (code);

    if (key.isEmpty())
        return {};

    juce::String keyName;
    const auto first = key[0];

    if (layoutKey.isNotEmpty())
        keyName = layoutKey;
    else if (key.length() == 1 && first > firstFunctionKey && first <= firstFunctionKey + 12)
        keyName = "F" + juce::String ((int) (first - firstFunctionKey));
    else if (key == " ")
        keyName = "Space";
    else
        keyName = key.toUpperCase();

    return modifierText (modifiers) + keyName;
}

std::vector<TrayMenuItem> browserTrayMenu (const juce::var& bindings, bool windowVisible)
{
    TrayMenuItem open { "Open KXQ Studio", "open", {}, false };

    if (const auto* list = bindings.getArray())
        for (const auto& b : *list)
            if (b["id"].toString() == "toggle")
                open.keyText = menuKeyText (b["code"].toString(), b.getProperty ("modifiers", 0),
                                            browserKeyLabel (b["code"].toString()));

    std::vector<TrayMenuItem> items { open };

    if (windowVisible)
        items.push_back ({ "Hide KXQ Studio", "hide", {}, false });

    const TrayMenuItem separator { {}, {}, {}, true };
    items.push_back (separator);
    items.push_back ({ "Check for new plugins", "scan", {}, false });
    items.push_back ({ "Grab missing screenshots", "screenshots", {}, false });
    items.push_back ({ juce::String::fromUTF8 ("Settings\xe2\x80\xa6"), "General", {}, false });
    items.push_back (separator);
    items.push_back ({ "Quit KXQ Studio", "quit", {}, false });
    return items;
}

std::vector<TrayMenuItem> browserTrayMenuInForce (bool windowVisible)
{
    auto items = browserTrayMenu (browserHotkeysState(), windowVisible);

    if (! (bool) browserHotkeysStatus().getProperty ("toggleHeld", false))
        items.front().keyText.clear();

    return items;
}

juce::Path browserTrayIcon()
{
    // Drawn on a 22 x 18 grid from the bottom left; y is flipped here.
    constexpr float h = 18.0f;
    auto flip = [] (float y, float height) { return h - y - height; };
    juce::Path icon;

    juce::Path head;
    head.addRoundedRectangle (3.5f, flip (1.5f, 12.0f), 15.0f, 12.0f, 3.8f);
    icon.addPath (strokedLine (head, 1.4f));

    juce::Path stem;
    stem.startNewSubPath (11.0f, h - 13.5f);
    stem.lineTo (11.0f, h - 15.5f);
    icon.addPath (strokedLine (stem, 1.4f));

    icon.addEllipse (9.6f, flip (15.0f, 2.8f), 2.8f, 2.8f);
    icon.addRoundedRectangle (1.0f, flip (5.0f, 5.0f), 2.0f, 5.0f, 1.0f);
    icon.addRoundedRectangle (19.0f, flip (5.0f, 5.0f), 2.0f, 5.0f, 1.0f);
    icon.addEllipse (7.0f, flip (7.8f, 2.8f), 2.2f, 2.8f);
    icon.addEllipse (12.8f, flip (7.8f, 2.8f), 2.2f, 2.8f);

    juce::Path smile;
    smile.startNewSubPath (8.3f, h - 5.3f);
    smile.cubicTo (9.8f, h - 3.8f, 12.2f, h - 3.8f, 13.7f, h - 5.3f);
    icon.addPath (strokedLine (smile, 1.2f));

    icon.setUsingNonZeroWinding (true);
    return icon;
}

//==============================================================================
juce::Colour browserTrayIconColour (std::optional<juce::Colour> trayColour, juce::Colour background)
{
    if (trayColour.has_value())
        return *trayColour;

    // Black, as on a light tray, unless the tray is dark.
    if (! background.isTransparent() && background.getPerceivedBrightness() < 0.5f)
        return juce::Colours::white;

    return juce::Colours::black;
}

juce::Image browserTrayPicture (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true);
    juce::Graphics g (image);
    const auto area = image.getBounds().toFloat();

    // The robot keeps its proportions, centred, with a little room around it.
    const auto box = area.withSizeKeepingCentre (juce::jmin (area.getWidth(), area.getHeight() * 22.0f / 18.0f),
                                                 juce::jmin (area.getHeight(), area.getWidth() * 18.0f / 22.0f));
    auto path = browserTrayIcon();
    path.applyTransform (path.getTransformToScaleToFit (box.reduced (box.getWidth() * 0.1f), true));
    g.setColour (colour);
    g.fillPath (path);
    return image;
}

struct BrowserTray::Impl
{
    /** Keeps the open menu working until it closes.

        Its input flowing: the framework reads its X events only when its
        socket has data, but its menu asks the server for the pointer many
        times a second, and each such round trip also reads any click or key
        that has arrived meanwhile into the connection's queue, where it
        waits for the next data on the socket. On a busy machine nearly
        every event of the menu arrived during a round trip: the item under
        the pointer lit up (the menu polls the pointer) but no click or key
        reached it. While the menu is open, a message of no meaning is sent
        to its window now and then, so the framework reads what waits in its
        queue.

        The keyboard on the menu: the framework closes a menu, and ignores
        its clicks, while no window of the application has the focus. A
        click in the tray gives the application none, so opened while
        another program is in front the menu takes the focus itself, or it
        would close at once. And a button press on the menu first moves the
        focus to the menu's window: with another window of ours holding the
        focus at that moment (the window was in front when the icon was
        clicked, or it took the focus while the menu was open), the focus
        passed from that window to the menu during the click, the framework
        saw the focus leave the window before it saw it reach the menu,
        took the application for one in the background, and the click
        closed the menu without a choice or was lost. So the menu holds the
        focus from the moment it opens, and takes it back at once whenever
        another window of ours takes it while it is open (another program
        taking it still closes the menu, as it should). */
    struct MenuKeeper : juce::Timer, juce::FocusChangeListener
    {
        explicit MenuKeeper (platform::TrayHost& h) : host (h) {}
        ~MenuKeeper() override { stop(); }

        void start()
        {
            if (! listening)
                juce::Desktop::getInstance().addFocusChangeListener (this);

            listening = true;
            keepFocus();
            startTimer (50);
        }

        void stop()
        {
            if (listening)
                juce::Desktop::getInstance().removeFocusChangeListener (this);

            listening = false;
            stopTimer();
        }

        /** The open menu's window, if one is open. */
        static juce::ComponentPeer* openMenu()
        {
            if (auto* shown = juce::Component::getCurrentlyModalComponent())
                if (auto* peer = shown->getPeer(); peer != nullptr && (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) != 0)
                    return peer;

            return nullptr;
        }

        void keepFocus()
        {
            if (auto* menu = openMenu(); menu != nullptr && ! menu->isFocused())
                menu->grabFocus();
        }

        void timerCallback() override
        {
            auto* menu = openMenu();

            if (menu == nullptr)
            {
                stop();
                return;
            }

            host.wake ((unsigned long) (juce::pointer_sized_uint) menu->getNativeHandle());

            // A focus change the listener may not have heard of yet.
            if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && focused->getPeer() != menu)
                keepFocus();
        }

        void globalFocusChanged (juce::Component* focused) override
        {
            if (auto* menu = openMenu(); menu != nullptr && focused != nullptr && focused->getPeer() != menu)
                keepFocus();
        }

        platform::TrayHost& host;
        bool listening = false;
    };

    /** The icon's tooltip: "KXQ Studio" below the icon while the pointer
        rests on it. Trays give their icons no tooltips of their own. */
    struct Tip : juce::Component, juce::Timer
    {
        Tip()
        {
            setName (text);
            setTitle (text);
            setInterceptsMouseClicks (false, false);
        }

        ~Tip() override { hide(); }

        /** Shows the tip after a moment of rest over the icon (physical pixels). */
        void pointAt (juce::Rectangle<int> physicalIcon)
        {
            icon = logicalArea (physicalIcon);
            startTimer (600);
        }

        void hide()
        {
            stopTimer();

            if (isOnDesktop())
                removeFromDesktop();
        }

        void timerCallback() override
        {
            stopTimer();
            const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (icon);
            const auto area = display != nullptr ? display->totalArea : icon.expanded (400);
            setBounds (getLookAndFeel().getTooltipBounds (text, { icon.getX(), icon.getBottom() }, area));
            addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks);
            setVisible (true);
        }

        void paint (juce::Graphics& g) override
        {
            getLookAndFeel().drawTooltip (g, text, getWidth(), getHeight());
        }

        static constexpr const char* text = "KXQ Studio";
        juce::Rectangle<int> icon;
    };

    /** The icon's size asked of the tray, which may give it another. */
    static constexpr int iconSize = 22;

    /** The tray reports X pixels; the framework places windows in its own
        units, which are larger on a scaled desktop. */
    static juce::Rectangle<int> logicalArea (juce::Rectangle<int> physical)
    {
        return juce::Desktop::getInstance().getDisplays().physicalToLogical (physical);
    }

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::function<void (juce::String)> selected;
    std::function<bool()> windowVisible;
    platform::TrayHost host;
    MenuKeeper keeper { host };
    Tip tip;
    /** The menu was open when the button went down on the icon: that click closes it. */
    bool closingClick = false;

    void dock (bool present)
    {
        // A tray that ended takes its icon with it; a new tray gets a new one.
        host.removeIcon();

        if (present)
            host.showIcon (iconSize,
                           [this] (int w, int h, juce::Colour background)
                           {
                               return browserTrayPicture (w, h, browserTrayIconColour (host.iconColour(), background));
                           },
                           [this] (juce::Rectangle<int> onScreen) { clicked (onScreen); });
    }

    void pressed()
    {
        tip.hide();

        // The menu closes when the button comes up off it, maybe before
        // the icon hears of the click: whether it was open is known now.
        closingClick = MenuKeeper::openMenu() != nullptr;
    }

    void clicked (juce::Rectangle<int> onScreen)
    {
        const bool closing = closingClick || MenuKeeper::openMenu() != nullptr;
        closingClick = false;

        // A second click on the icon closes its menu, as a menu bar's does.
        if (closing)
            juce::PopupMenu::dismissAllActiveMenus();
        else
            showMenu (onScreen);
    }

    void hovered (bool over, juce::Rectangle<int> onScreen)
    {
        if (over && MenuKeeper::openMenu() == nullptr)
            tip.pointAt (onScreen);
        else
            tip.hide();
    }

    void showMenu (juce::Rectangle<int> onScreen)
    {
        juce::PopupMenu menu;
        juce::StringArray actions;

        for (const auto& item : browserTrayMenuInForce (windowVisible && windowVisible()))
        {
            if (item.separator)
            {
                menu.addSeparator();
                continue;
            }

            actions.add (item.action);
            juce::PopupMenu::Item entry (item.title);
            entry.itemID = actions.size();
            entry.shortcutKeyDescription = item.keyText;
            menu.addItem (std::move (entry));
        }

        tip.hide();
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (logicalArea (onScreen)).withMinimumWidth (260),
                            [weak = std::weak_ptr<std::atomic<bool>> (alive), selectedCopy = selected, actions] (int chosen)
                            {
                                const auto flag = weak.lock();

                                if (flag != nullptr && flag->load() && chosen > 0 && chosen <= actions.size())
                                    post (flag, selectedCopy, actions[chosen - 1]);
                            });

        keeper.start();
    }

    static void post (std::shared_ptr<std::atomic<bool>> flag, std::function<void (juce::String)> selectedCopy, const juce::String& action)
    {
        juce::MessageManager::callAsync ([selectedCopy, flag, action]
        {
            if (flag->load() && selectedCopy)
                selectedCopy (action);
        });
    }
};

BrowserTray::BrowserTray (std::function<void (juce::String)> onAction, std::function<bool()> isWindowVisible)
    : impl (std::make_unique<Impl>())
{
    impl->selected = std::move (onAction);
    impl->windowVisible = std::move (isWindowVisible);
    impl->host.onChange = [i = impl.get()] (bool present) { i->dock (present); };
    impl->host.onPressed = [i = impl.get()] { i->pressed(); };
    impl->host.onHover = [i = impl.get()] (bool over, juce::Rectangle<int> onScreen) { i->hovered (over, onScreen); };
    impl->dock (impl->host.present());
}

BrowserTray::~BrowserTray()
{
    impl->alive->store (false);
    impl->host.onChange = nullptr;
    impl->host.onPressed = nullptr;
    impl->host.onHover = nullptr;
    impl->tip.hide();
    impl->host.removeIcon();
    impl->selected = nullptr;
    impl->windowVisible = nullptr;
}

bool BrowserTray::isDocked() const
{
    return impl->host.iconEmbedded();
}

void BrowserTray::choose (const juce::String& action)
{
    Impl::post (impl->alive, impl->selected, action);
}
}
