#include "library/StoragePaths.h"

#include "library/PluginCatalog.h"
#include "library/TextFiles.h"
#include "parse/PictureFile.h"
#include "parse/StoredFiles.h"

#include "parse/FolderFiles.h"

#include <algorithm>
#include <thread>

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

/** How long the background look at the picture folder waits for its drive, and how old a look may be before another is made. */
constexpr int lookMs = 2000;
constexpr double lookAgainMs = 1000;

juce::File defaultScreenshots()
{
    return StoragePaths::support().getChildFile ("faces");
}

/** The last look at the picture folder. Never freed: a look still waiting on
    a drive when the program ends must find it there. */
struct KeptLook
{
    juce::CriticalSection lock;
    StoragePaths::PictureFolder look;
    double atMs = 0;
    std::atomic<bool> looking { false };
};

KeptLook& keptLook()
{
    static auto* kept = new KeptLook();
    return *kept;
}

StoragePaths::PictureFolder lookAtFolder (const juce::File& folder, bool chosen, int timeoutMs)
{
    using State = StoragePaths::FolderState;
    auto kind = guarded::lookAt (folder, timeoutMs);

    // Our own folder is made again; the user's never is.
    if (kind == guarded::PlaceKind::missing && ! chosen && folder.createDirectory().wasOk())
        kind = guarded::lookAt (folder, timeoutMs);

    auto state = State::unreadable;

    switch (kind)
    {
        case guarded::PlaceKind::folder:       state = State::there; break;
        case guarded::PlaceKind::missing:      state = State::missing; break;
        case guarded::PlaceKind::file:
        case guarded::PlaceKind::other:        state = State::notAFolder; break;
        case guarded::PlaceKind::notAnswering: state = State::notAnswering; break;
        case guarded::PlaceKind::failed:       state = State::unreadable; break;
    }

    return { folder, chosen, state };
}

}

juce::File StoragePaths::support()
{
    auto folder = PluginCatalog::supportDir();
    folder.createDirectory();
    return folder;
}

juce::File StoragePaths::selectedLocked()
{
    if (selected == juce::File())
    {
        const auto stored = guarded::readStored (storageFile(), guarded::Shape::object).value
                                .getProperty ("screenshots", {}).toString();

        if (stored.isNotEmpty() && juce::File::isAbsolutePath (stored))
            selected = juce::File (stored);
        else
            selected = defaultScreenshots();
    }

    return selected;
}

juce::File StoragePaths::screenshotFolder()
{
    const juce::ScopedLock sl (pathLock);
    return selectedLocked();
}

juce::String StoragePaths::PictureFolder::problem() const
{
    const auto named = "The screenshot folder " + folder.getFullPathName();

    switch (state)
    {
        case FolderState::unknown:
        case FolderState::there:        return {};
        case FolderState::missing:      return named + " is not there. Pictures are not taken until it is back or another folder is chosen.";
        case FolderState::notAFolder:   return named + " is not a folder. Pictures are not taken until it is back or another folder is chosen.";
        case FolderState::notAnswering: return named + " did not answer. Pictures are not taken until it answers or another folder is chosen.";
        case FolderState::unreadable:   return named + " could not be read. Pictures are not taken until it can be or another folder is chosen.";
    }

    return {};
}

void StoragePaths::keepLook (const PictureFolder& look)
{
    auto& kept = keptLook();
    const juce::ScopedLock sl (kept.lock);
    kept.look = look;
    kept.atMs = juce::Time::getMillisecondCounterHiRes();
}

StoragePaths::PictureFolder StoragePaths::lastLook()
{
    const auto folder = screenshotFolder();
    auto& kept = keptLook();
    PictureFolder look;
    bool stale = false;

    {
        const juce::ScopedLock sl (kept.lock);
        look = kept.look;
        stale = look.folder != folder || juce::Time::getMillisecondCounterHiRes() - kept.atMs > lookAgainMs;
    }

    if (look.folder != folder)
        look = { folder, folder != defaultScreenshots(), FolderState::unknown };

    // One look at a time: a look that waits on a drive is not joined by more.
    if (stale && ! kept.looking.exchange (true))
        std::thread ([folder, chosen = look.chosen]
        {
            keepLook (lookAtFolder (folder, chosen, lookMs));
            keptLook().looking = false;
        }).detach();

    return look;
}

StoragePaths::PictureFolder StoragePaths::lookAtScreenshots (int timeoutMs)
{
    // The window's thread never waits on the user's drive.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        jassertfalse;
        return lastLook();
    }

    const auto folder = screenshotFolder();
    const auto look = lookAtFolder (folder, folder != defaultScreenshots(), timeoutMs);

    // A look at a folder left meanwhile tells nothing of the one in use.
    if (look.folder == screenshotFolder())
        keepLook (look);

    return look;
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
    const auto current = screenshotFolder();

    if (leftBehind != nullptr)
        leftBehind->clear();

    if (newFolder == current)
        return juce::Result::ok();

    if (newFolder == juce::File() || newFolder.isAChildOf (current))
        return juce::Result::fail ("Choose a folder outside the current screenshot folder.");

    if (newFolder.createDirectory().failed() || ! newFolder.isDirectory())
        return juce::Result::fail ("That folder could not be created.");

    const auto probe = newFolder.getChildFile (".kxq-write-" + juce::Uuid().toString());

    if (! writeProbe (probe))
    {
        probe.deleteFile();
        return juce::Result::fail ("That folder is not writable.");
    }

    probe.deleteFile();

    std::vector<guarded::FolderEntry> entries;
    const auto listed = guarded::listFolder (current, entries, listingMs);

    if (listed == guarded::FolderRead::timedOut)
        return juce::Result::fail ("The current screenshot folder does not answer. The previous folder is still in use.");

    if (listed != guarded::FolderRead::listed && listed != guarded::FolderRead::missing)
        return juce::Result::fail ("The current screenshot folder could not be read. The previous folder is still in use.");

    std::sort (entries.begin(), entries.end(), [] (const auto& a, const auto& b) { return a.file < b.file; });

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
            return juce::Result::fail ("That folder contains a different screenshot with the same filename. Choose an empty folder.");
    }

    for (const auto& picture : pictures)
    {
        const auto target = newFolder.getChildFile (picture.getFileName());

        if (target.existsAsFile())
            continue;

        const auto copied = guarded::copyRegularFile (picture, target, guarded::maxPictureFileBytes);

        if (copied.result == guarded::CopyResult::notAFile || copied.result == guarded::CopyResult::tooLong)
            stays.add (picture.getFileName() + " (" + copied.reason() + ")");
        else if (! copied.ok())
            failed.add (picture.getFileName() + " (" + copied.reason() + ")");
    }

    // Pictures already copied stay in the new folder; the old folder stays in use.
    if (! failed.isEmpty())
        return juce::Result::fail ((failed.size() == 1 ? "A picture could not be copied: " : "Pictures could not be copied: ")
                                   + listOf (failed) + ". The previous folder is still in use.");

    const juce::ScopedLock sl (pathLock);

    if (! setStoredMember (storageFile(), "screenshots", newFolder.getFullPathName()))
        return juce::Result::fail ("The new location could not be saved.");

    selected = newFolder;
    keepLook ({ newFolder, newFolder != defaultScreenshots(), FolderState::there });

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
