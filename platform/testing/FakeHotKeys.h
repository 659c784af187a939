#pragma once

#include "platform/HotKeys.h"

#include <map>
#include <set>
#include <tuple>

namespace studio::platform
{
/** System-wide keys that tests hold and press by hand. Like the X11
    registrar it refuses a combination held by another id, or by "another
    program" (taken), and a name without a key. */
class FakeHotKeys final : public HotKeyRegistrar
{
public:
    struct Key
    {
        juce::String name;
        int modifiers = 0;
        bool operator< (const Key& o) const { return std::tie (name, modifiers) < std::tie (o.name, o.modifiers); }
        bool operator== (const Key& o) const { return name == o.name && modifiers == o.modifiers; }
    };

    std::map<int, Key> held;    ///< what each id holds now
    std::set<Key> taken;        ///< combinations another program holds
    int adds = 0;               ///< every add asked for, granted or not
    /** The layout in force: the text of each key whose text differs from a
        US layout's ({"KeyY", "Z"} for a German one). */
    std::map<juce::String, juce::String> layout;

    bool add (int id, const juce::String& keyName, int modifiers) override
    {
        remove (id);
        ++adds;
        const Key key { keyName, modifiers };

        if (keySymbolForKeyName (keyName) == 0 || taken.count (key) > 0)
            return false;

        for (auto& [other, k] : held)
            if (k == key)
                return false;

        held[id] = key;
        return true;
    }

    void remove (int id) override { held.erase (id); }

    /** Puts a layout in force, as the desktop's keyboard settings do: "us",
        "de" or "fr" (the keys whose text differs from a US layout's, as
        Debian's keyboard data has them). */
    void useLayout (const juce::String& name)
    {
        static const std::map<juce::String, std::map<juce::String, juce::String>> layouts {
            { "us", {} },
            { "de", { { "KeyY", "Z" }, { "KeyZ", "Y" }, { "BracketLeft", juce::String::fromUTF8 ("\xc3\x9c") },
                      { "Semicolon", juce::String::fromUTF8 ("\xc3\x96") }, { "Quote", juce::String::fromUTF8 ("\xc3\x84") },
                      { "Slash", "-" }, { "Backquote", "^" }, { "BracketRight", "+" }, { "Equal", juce::String::fromUTF8 ("\xc2\xb4") },
                      { "Minus", juce::String::fromUTF8 ("\xc3\x9f") } } },
            { "fr", { { "KeyQ", "A" }, { "KeyA", "Q" }, { "KeyW", "Z" }, { "KeyZ", "W" }, { "Semicolon", "M" },
                      { "KeyM", "," }, { "Comma", ";" }, { "Period", ":" }, { "Slash", "!" }, { "BracketLeft", "^" } } },
        };

        layout = layouts.at (name);
    }

    juce::String keyLabel (const juce::String& keyName) const override
    {
        const auto found = layout.find (keyName);
        return found != layout.end() && keySymbolForKeyName (keyName) != 0 ? found->second : keyLabelOnUsLayout (keyName);
    }

    /** Presses a combination: the id holding it is reported, as a press would be. */
    bool press (const juce::String& keyName, int modifiers)
    {
        for (auto& [id, k] : held)
            if (k == Key { keyName, modifiers })
            {
                if (onPressed)
                    onPressed (id);

                return true;
            }

        return false;
    }
};
}
