/*
 * Maps a face picture's page address to its file, size and preview names. The lookups are static,
 * so they work without an instance and keep no state between calls. prepare and request do
 * nothing, so calling them never creates a preview.
 */
#pragma once

// Stand-in: used only until library/GalleryPreviews.h is in the tree.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace studio
{
class GalleryPreviews
{
public:
    using ReadyCallback = std::function<void (const juce::String&, const juce::String&, const juce::String&, int, int)>;

    explicit GalleryPreviews (ReadyCallback ready) : onReady (std::move (ready)) {}

    static juce::File directory();
    static juce::File cached (const juce::File& picture);
    static juce::File thumbnail (const juce::File& picture);
    static juce::Point<int> dimensions (const juce::String& address);
    static void describe (juce::DynamicObject& object, const juce::String& address);
    static juce::File originalFor (const juce::String& address);

    void prepare (const juce::StringArray&) {}
    void request (const juce::String&) {}

private:
    ReadyCallback onReady;
};
}
