#pragma once

// Stand-in: used only until daw/DawConnection.h is in the tree. No DAW is
// ever found; the state object has the real one's keys.

#include <juce_events/juce_events.h>

#include <functional>

namespace studio
{
class DawConnection
{
public:
    std::function<void (const juce::String&)> status;
    std::function<void (const juce::String& name, const juce::String& format, bool instrument)> remember;

    juce::var state()
    {
        auto* o = new juce::DynamicObject();
        for (auto* key : { "host", "target" })
            o->setProperty (key, juce::String());
        o->setProperty ("connected", false);
        o->setProperty ("freeSlots", 0);
        o->setProperty ("requestId", juce::String());
        o->setProperty ("busy", false);
        o->setProperty ("accessibility", false);
        o->setProperty ("canLoad", false);
        o->setProperty ("error", juce::String());
        return juce::var (o);
    }
};
}
