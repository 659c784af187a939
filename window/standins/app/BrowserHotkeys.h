#pragma once

// Stand-in: used only until app/BrowserHotkeys.h is in the tree. It answers
// as the page bridge's free functions answer when no shortcut manager lives.

#include <juce_core/juce_core.h>

namespace studio
{
/** The bindings in force: void without a live manager. */
inline juce::var browserHotkeysState() { return {}; }

/** Changes one binding: refused without a live manager. */
inline juce::Result updateBrowserHotkey (const juce::var&)
{
    return juce::Result::fail ("Open the standalone app to edit shortcuts.");
}

/** Suspends the global shortcuts while the page records a key: nothing without a live manager. */
inline void recordBrowserHotkey (bool) {}

/** The queue modifier: Control (4096) without a live manager. */
inline int browserShortcutModifier() { return 4096; }

/** Changes the queue modifier: refused without a live manager. */
inline juce::Result updateBrowserShortcutModifier (int)
{
    return juce::Result::fail ("Open the standalone app to edit shortcuts.");
}
}
