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
