/*
 * Names, addresses and checks the picture files of plug-ins. A picture's file name is a hash of
 * the plug-in's identifier, so the same identifier leads to the same file name without an index.
 * There are two checks: a cheap one that reads only the header, and a full decode whose verdict is
 * remembered for the file's version.
 */
#include "library/FaceGrabber.h"

#include "parse/FolderFiles.h"

#include "library/StoragePaths.h"
#include "parse/StoredFiles.h"
#include "parse/PictureFile.h"
#include "platform/FileVersion.h"

#include <map>

namespace studio
{
juce::File FaceGrabber::directory()
{
    return StoragePaths::screenshotFolder();
}

juce::String FaceGrabber::fileNameFor (const juce::String& identifier)
{
    // Changing either constant gives pictures new names, and the files already saved are no longer
    // found.
    juce::uint64 h = 0x14650fb0739d0383ULL;

    for (auto* p = identifier.toRawUTF8(); *p != 0; ++p)
    {
        h ^= (juce::uint8) *p;
        h *= 0x100000001b3ULL;
    }

    return juce::String::toHexString ((juce::int64) h) + ".png";
}

juce::File FaceGrabber::fileFor (const juce::String& identifier)
{
    return directory().getChildFile (fileNameFor (identifier));
}

juce::String FaceGrabber::urlFor (const juce::String& identifier)
{
    // The whole version, folded to 16 hex digits: a retake of the same size
    // within one clock tick, or one swapped in with its times kept, still
    // gives the page a new address.
    const auto version = platform::fileVersion (fileFor (identifier));
    const auto mark = version.exists ? juce::String::toHexString (version.token().hashCode64()) : juce::String ("0");
    return "faces/" + fileNameFor (identifier) + "?v=" + mark;
}

bool FaceGrabber::hasPicture (const juce::File& file)
{
    std::string start;

    // A PNG starts with an 8-byte signature, then 8 bytes of chunk length and type, then width and
    // height of 4 bytes each: 24 in all.
    if (guarded::readFileStart (file, 24, start) != guarded::FileRead::read || start.size() != 24)
        return false;

    const auto* header = reinterpret_cast<const juce::uint8*> (start.data());

    const auto width  = juce::ByteOrder::bigEndianInt (header + 16);
    const auto height = juce::ByteOrder::bigEndianInt (header + 20);

    return header[0] == 0x89 && header[1] == 0x50 && header[2] == 0x4e && header[3] == 0x47
        && width != 0 && height != 0;
}

bool FaceGrabber::isUsable (const juce::File& file)
{
    struct Checked
    {
        platform::FileVersion version;
        bool usable = false;
    };

    static juce::CriticalSection mutex;
    static std::map<juce::String, Checked> checked;

    if (! file.existsAsFile() || file.getSize() < 32)
        return false;

    // Held through the decode as well, so a second thread asking about the same picture waits for
    // the verdict instead of decoding it too.
    const juce::ScopedLock sl (mutex);
    const auto path = file.getFullPathName();
    const auto version = platform::fileVersion (file);

    if (auto found = checked.find (path); found != checked.end() && found->second.version == version)
        return found->second.usable;

    const auto image = guarded::readPicture (file);
    const auto usable = image.isValid() && ! blankScreenshot (image);
    // Replaces the verdict on an older version at the same path.
    checked[path] = { version, usable };
    return usable;
}

void FaceGrabber::discardBlankFaces()
{
    // Temporary names are passed over, as such a file may still be being written.
    for (const auto& picture : guarded::filesIn (directory(), "*.png"))
        if (! guarded::isTemporaryName (picture.getFileName()) && ! isUsable (picture))
            picture.deleteFile();
}
}
