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

    /** The picture folder in use: storage.json's choice, else support/"faces".
        It only names the folder: the folder's drive is never asked, so it
        may be called anywhere. Whether the folder is there is what a look
        tells (below). */
    static juce::File screenshotFolder();

    /** What a look at the picture folder saw. */
    enum class FolderState
    {
        unknown,      // not looked at yet
        there,        // a folder that answered
        missing,      // nothing there (a drive taken out, its mount point gone)
        notAFolder,   // something else there
        notAnswering, // its drive did not answer
        unreadable    // it could not be looked at
    };

    struct PictureFolder
    {
        juce::File folder;
        bool chosen = false; // the user's choice (storage.json), not support/"faces"
        FolderState state = FolderState::unknown;

        bool there() const { return state == FolderState::there; }

        /** Why nothing is written there, for the user; empty when it is there (or not looked at yet). */
        juce::String problem() const;
    };

    /** The last look at the picture folder, without asking its drive: may
        be called on the message thread. When that look is older than a
        moment, a new one is started on a thread of its own. */
    static PictureFolder lastLook();

    /** Looks at the picture folder now, waiting at most timeoutMs for its
        drive, and keeps the look for lastLook. The default folder is made
        when missing; a folder the user chose is never made again once gone
        (a drive taken out would be written on the disk beneath). On the
        message thread it does not look: it gives lastLook. */
    static PictureFolder lookAtScreenshots (int timeoutMs = 2000);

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
    static juce::File selectedLocked();
    static void keepLook (const PictureFolder&);
};
}
