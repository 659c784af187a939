#include "library/StoragePaths.h"

#include "library/PluginCatalog.h"
#include "library/TextFiles.h"
#include "parse/PictureFile.h"
#include "parse/StoredFiles.h"

#include <juce_cryptography/juce_cryptography.h>

namespace studio
{
juce::CriticalSection StoragePaths::pathLock;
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

juce::String sha256Of (const juce::File& file)
{
    // Only a regular file is read (a FIFO in the folder would never end).
    std::string bytes;

    if (guarded::readFileBytes (file, bytes, (size_t) guarded::maxPictureFileBytes) != guarded::FileRead::read)
        return {};

    return juce::SHA256 (bytes.data(), bytes.size()).toHexString();
}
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

    if (selected == juce::File())
    {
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

juce::Result StoragePaths::changeScreenshots (const juce::File& newFolder)
{
    const juce::ScopedLock sl (pathLock);
    const auto current = screenshots();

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

    for (const auto& picture : current.findChildFiles (juce::File::findFiles, false, "*.png",
                                                       juce::File::FollowSymlinks::yes))
    {
        if (guarded::isTemporaryName (picture.getFileName()))
            continue;

        const auto target = newFolder.getChildFile (picture.getFileName());

        if (target.existsAsFile())
        {
            if (sha256Of (target) != sha256Of (picture))
                return juce::Result::fail ("That folder contains a different screenshot with the same filename. Choose an empty folder.");

            continue;
        }

        if (! picture.copyFileTo (target))
            return juce::Result::fail ("A screenshot could not be copied. The previous folder is still in use.");
    }

    if (! setStoredMember (storageFile(), "screenshots", newFolder.getFullPathName()))
        return juce::Result::fail ("The new location could not be saved.");

    selected = newFolder;
    return juce::Result::ok();
}

juce::File StoragePaths::application()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
               .getParentDirectory().getParentDirectory().getParentDirectory();
}
}
