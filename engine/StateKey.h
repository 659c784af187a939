#pragma once

#include <juce_core/juce_core.h>

/** A property name made once per place of use: making an identifier from
    text takes the framework's string pool lock and searches the pool, and
    the page state is built ten times a second while the window shows. */
#define STATE_KEY(name) ([]() -> const juce::Identifier& { static const juce::Identifier key (name); return key; }())
