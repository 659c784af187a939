#include "library/StoragePaths.h"

#include "library/PluginCatalog.h"
#include "library/TextFiles.h"
#include "parse/PictureFile.h"
#include "parse/StoredFiles.h"

#include "parse/FolderFiles.h"

#include <algorithm>
#include <unistd.h>

namespace studio
{
juce::CriticalSection StoragePaths::pathLock;
juce::CriticalSection StoragePaths::moveLock;
std::atomic<bool> StoragePaths::moving { false };
juce::File StoragePaths::selected;

namespace
{
juce::File storageFile()
{
    return StoragePaths::support().getChildFile ("storage.json");
}

bool writeProbe (const juce::File& probe)
{
    juce::FileOutputStream out (probe);

    if (! out.openedOk() || ! out.writeText ("KXQ", false, false, nullptr))
        return false;

    out.flush();
    return out.getStatus().wasOk();
}

/** The time the current picture folder has to answer its listing. */
constexpr int listingMs = 10000;

}

juce::File StoragePaths::support()
{
    auto folder = PluginCatalog::supportDir();
    folder.createDirectory();
    return folder;
}

juce::File StoragePaths::screenshots()
{
    const juce::ScopedLock sl (pathLock);

    // Known once for the support folder it was read from (the same for a
    // program's whole run; each test has its own).
    static juce::File readFrom;
    const auto supportFolder = PluginCatalog::supportDir();

    if (selected == juce::File() || readFrom != supportFolder)
    {
        readFrom = supportFolder;

        const auto stored = guarded::readStored (storageFile(), guarded::Shape::object).value
                                .getProperty ("screenshots", {}).toString();

        if (stored.isNotEmpty() && juce::File::isAbsolutePath (stored))
            selected = juce::File (stored);
        else
            selected = support().getChildFile ("faces");
    }

    selected.createDirectory();
    return selected;
}

bool StoragePaths::movingPictures()
{
    return moving.load();
}

juce::Result StoragePaths::changeScreenshots (const juce::File& newFolder, juce::StringArray* leftBehind)
{
    // One change at a time; the picture folder itself is held only to look
    // at it and to switch it, so asking for it (a page push on the message
    // thread) never waits for a copy.
    const juce::ScopedLock one (moveLock);
    struct Busy
    {
        Busy() { moving = true; }
        ~Busy() { moving = false; }
    } busy;
    const auto current = screenshots();

    if (leftBehind != nullptr)
        leftBehind->clear();

    if (newFolder == current)
        return juce::Result::ok();

    if (newFolder == juce::File() || newFolder.isAChildOf (current))
        return juce::Result::fail ("Choose a folder outside the current screenshot folder.");

    const bool folderWasThere = newFolder.isDirectory();

    if (newFolder.createDirectory().failed() || ! newFolder.isDirectory())
        return juce::Result::fail ("That folder could not be created.");

    // A change that fails leaves nothing of ours in the new folder: the
    // pictures it copied go again (each only while it is still our copy),
    // and so does the folder when this change made it and it is empty.
    std::vector<std::pair<juce::File, juce::File>> copiedHere; // (copy, its source)
    const auto fail = [&] (const juce::String& sentence)
    {
        for (const auto& [copy, source] : copiedHere)
            if (guarded::sameFileBytes (copy, source, (size_t) guarded::maxPictureFileBytes))
                copy.deleteFile();

        if (! folderWasThere)
            ::rmdir (newFolder.getFullPathName().toRawUTF8()); // only when empty

        return juce::Result::fail (sentence);
    };

    const auto probe = newFolder.getChildFile (".kxq-write-" + juce::Uuid().toString());

    if (! writeProbe (probe))
    {
        probe.deleteFile();
        return fail ("That folder is not writable.");
    }

    probe.deleteFile();

    std::vector<guarded::FolderEntry> entries;
    const auto listed = guarded::listFolder (current, entries, listingMs);

    if (listed == guarded::FolderRead::timedOut)
        return fail ("The current screenshot folder does not answer. The previous folder is still in use.");

    if (listed != guarded::FolderRead::listed && listed != guarded::FolderRead::missing)
        return fail ("The current screenshot folder could not be read. The previous folder is still in use.");

    // The smallest first: a picture is never refused for want of room that
    // a larger one, which could not be copied, held a moment before (a drive
    // gives the room of a removed file back in its own time).
    std::sort (entries.begin(), entries.end(), [] (const auto& a, const auto& b)
    {
        return a.size != b.size ? a.size < b.size : a.file < b.file;
    });

    // Only regular files (or links to them) named as pictures, none larger
    // than a picture the program reads: a FIFO, a link to a device or a folder
    // by such a name holds no picture and stays where it is, said so.
    juce::StringArray stays, failed;
    std::vector<juce::File> pictures;

    for (const auto& e : entries)
    {
        const auto name = e.file.getFileName();

        if (! name.endsWith (".png") || guarded::isTemporaryName (name))
            continue;

        if (! e.regular)
            stays.add (name + " (it is not a file)");
        else if (e.size > guarded::maxPictureFileBytes)
            stays.add (name + " (it is larger than any picture KXQ Studio reads)");
        else
            pictures.push_back (e.file);
    }

    // A different picture by the same name in the new folder stops the change before anything is copied.
    for (const auto& picture : pictures)
    {
        const auto target = newFolder.getChildFile (picture.getFileName());

        if (target.existsAsFile() && ! guarded::sameFileBytes (target, picture, (size_t) guarded::maxPictureFileBytes))
            return fail ("That folder contains a different screenshot with the same filename. Choose an empty folder.");
    }

    for (const auto& picture : pictures)
    {
        const auto target = newFolder.getChildFile (picture.getFileName());

        if (target.existsAsFile())
            continue;

        const auto copied = guarded::copyRegularFile (picture, target, guarded::maxPictureFileBytes);

        if (copied.ok())
            copiedHere.emplace_back (target, picture);
        else if (copied.result == guarded::CopyResult::notAFile || copied.result == guarded::CopyResult::tooLong)
            stays.add (picture.getFileName() + " (" + copied.reason() + ")");
        else
            failed.add (picture.getFileName() + " (" + copied.reason() + ")");
    }

    stays.sort (false);
    failed.sort (false);

    // The old folder stays in use, and nothing copied stays in the new one.
    if (! failed.isEmpty())
        return fail ((failed.size() == 1 ? "A picture could not be copied: " : "Pictures could not be copied: ")
                     + listOf (failed) + ". The previous folder is still in use.");

    const juce::ScopedLock sl (pathLock);

    if (! setStoredMember (storageFile(), "screenshots", newFolder.getFullPathName()))
        return fail ("The new location could not be saved.");

    selected = newFolder;

    if (leftBehind != nullptr)
        *leftBehind = stays;

    return juce::Result::ok();
}

juce::String StoragePaths::listOf (const juce::StringArray& items)
{
    constexpr int shown = 5;
    juce::StringArray first;

    for (int i = 0; i < juce::jmin (shown, items.size()); ++i)
        first.add (items[i]);

    auto text = first.joinIntoString (", ");

    if (items.size() > shown)
        text << " and " << (items.size() - shown) << " more";

    return text;
}

juce::File StoragePaths::application()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
               .getParentDirectory().getParentDirectory().getParentDirectory();
}
}
