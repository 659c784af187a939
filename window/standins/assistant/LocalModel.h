#pragma once

// Stand-in: used only until assistant/LocalModel.h is in the tree. The
// local model is never installed here.

#include "library/StoragePaths.h"

namespace studio
{
class LocalModel
{
public:
    juce::var state() const
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("phase", "Not installed");
        o->setProperty ("percent", 0.0);
        o->setProperty ("busy", false);
        o->setProperty ("ready", false);
        o->setProperty ("installed", false);
        o->setProperty ("error", juce::String());
        o->setProperty ("model", "qwen3:4b-instruct-2507-q4_K_M");
        o->setProperty ("folder", StoragePaths::support().getChildFile ("Local AI").getFullPathName());
        return juce::var (o);
    }
};
}
