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

/** The robot drawn black, as the tray shows it unless the tray names a colour. */
constexpr juce::uint32 iconBlack = 0xff000000;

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

juce::String menuKeyText (const juce::String& code, int modifiers)
{
    const auto key = menuKey (code);

    if (key.isEmpty())
        return {};

    juce::String keyName;
    const auto first = key[0];

    if (key.length() == 1 && first > firstFunctionKey && first <= firstFunctionKey + 12)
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
                open.keyText = menuKeyText (b["code"].toString(), b.getProperty ("modifiers", 0));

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
struct BrowserTray::Impl
{
    /** The icon window that docks in the tray. */
    class Icon final : public juce::SystemTrayIconComponent
    {
    public:
        Icon (Impl& o, juce::Colour c) : owner (o), colour (c)
        {
            setSize (22, 22);
            juce::Image image (juce::Image::ARGB, 22, 22, true);
            {
                juce::Graphics g (image);
                paintIcon (g, image.getBounds().toFloat());
            }
            // Trays size an icon by the minimum size in its window's size
            // hints when they take it, which the framework sets only after
            // asking to dock (and drops again as it places the window). So
            // the framework's requests so far go out first (a round trip
            // does that), then the hints, then the request to dock.
            if (auto* peer = getPeer())
                peer->isMinimised();   // reads a window property: a round trip

            o.host.requestIconSize (getWindowHandle(), 22, 22);

            setIconImage (image, image);
            setIconTooltip ("KXQ Studio");
            setTitle ("KXQ Studio menu");
        }

        void paint (juce::Graphics& g) override
        {
            paintIcon (g, getLocalBounds().toFloat());
        }

        void mouseDown (const juce::MouseEvent&) override
        {
            owner.showMenu (*this);
        }

    private:
        Impl& owner;
        juce::Colour colour;

        void paintIcon (juce::Graphics& g, juce::Rectangle<float> area) const
        {
            auto path = browserTrayIcon();
            const auto box = area.withSizeKeepingCentre (juce::jmin (area.getWidth(), area.getHeight() * 22.0f / 18.0f),
                                                         juce::jmin (area.getHeight(), area.getWidth() * 18.0f / 22.0f));
            path.applyTransform (path.getTransformToScaleToFit (box.reduced (box.getWidth() * 0.08f), true));
            g.setColour (colour);
            g.fillPath (path);
        }
    };

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::function<void (juce::String)> selected;
    std::function<bool()> windowVisible;
    platform::TrayHost host;
    std::unique_ptr<Icon> icon;

    void dock (bool present)
    {
        // A tray that ended takes its icon window with it; a new tray gets a new one.
        icon.reset();

        if (present)
            icon = std::make_unique<Icon> (*this, juce::Colour (host.iconColour (iconBlack)));
    }

    void showMenu (juce::Component& target)
    {
        juce::PopupMenu menu;
        juce::StringArray actions;

        for (const auto& item : browserTrayMenu (browserHotkeysState(), windowVisible && windowVisible()))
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

        menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target).withMinimumWidth (260),
                            [this, weak = std::weak_ptr<std::atomic<bool>> (alive), actions] (int chosen)
                            {
                                const auto flag = weak.lock();

                                if (flag != nullptr && flag->load() && chosen > 0 && chosen <= actions.size())
                                    post (actions[chosen - 1]);
                            });
    }

    void post (const juce::String& action)
    {
        juce::MessageManager::callAsync ([selectedCopy = selected, flag = alive, action]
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
    impl->dock (impl->host.present());
}

BrowserTray::~BrowserTray()
{
    impl->alive->store (false);
    impl->host.onChange = nullptr;
    impl->icon.reset();
    impl->selected = nullptr;
    impl->windowVisible = nullptr;
}

bool BrowserTray::isDocked() const
{
    return impl->icon != nullptr;
}

void BrowserTray::choose (const juce::String& action)
{
    impl->post (action);
}
}
