#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace studio
{
/** Where the application keeps its files. */
struct StoragePaths
{
    /** The support folder, created if missing. */
    static juce::File support();

    /** The picture folder (storage.json's choice, else support/"faces"), created if missing. */
    static juce::File screenshots();

    /** Moves picture storage to a new folder, copying the pictures there
        (regular files only, none larger than a picture the program reads).
        It lists and copies in folders the user chose: never call it on the
        message thread. The folder is switched only when every picture was
        copied; on failure the result holds a sentence for the user (naming
        the pictures that could not be copied, and why) and the old folder
        stays in use. leftBehind (when given) gets, on success, the names by
        a picture's name that hold no picture (a FIFO, a link to a device, a
        file too large), each with why, which stay in the old folder. */
    static juce::Result changeScreenshots (const juce::File& newFolder, juce::StringArray* leftBehind = nullptr);

    /** True while changeScreenshots runs: nothing may be written to the picture folder meanwhile. */
    static bool movingPictures();

    /** The first few items, and how many more ("a, b, c and 2 more"). */
    static juce::String listOf (const juce::StringArray& items);

    /** The application bundle: three levels above the running executable. */
    static juce::File application();

private:
    static juce::CriticalSection pathLock, moveLock;
    static std::atomic<bool> moving;
    static juce::File selected;
};
}
