#pragma once

#include <juce_core/juce_core.h>

namespace studio
{
/** Where the application keeps its files. */
struct StoragePaths
{
    /** The support folder, created if missing. */
    static juce::File support();

    /** The picture folder (storage.json's choice, else support/"faces"), created if missing. */
    static juce::File screenshots();

    /** Moves picture storage to a new folder, copying the pictures there.
        On failure the result holds a sentence for the user and the old
        folder stays in use. */
    static juce::Result changeScreenshots (const juce::File& newFolder);

    /** The application bundle: three levels above the running executable. */
    static juce::File application();

private:
    static juce::CriticalSection pathLock;
    static juce::File selected;
};
}
