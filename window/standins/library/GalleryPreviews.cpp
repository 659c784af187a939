/*
 * Turns a picture address under "faces/" into what the page needs to show it: pixel size, preview
 * addresses and whether the previews exist. describe resolves the address through originalFor,
 * reads the size from the PNG header and derives both preview names from the picture's file
 * details. Nothing here writes a preview; the code only looks for the files on disk.
 */
#include "library/GalleryPreviews.h"

#include "library/FaceGrabber.h"
#include "library/StoragePaths.h"

#include <juce_cryptography/juce_cryptography.h>

namespace studio
{
juce::File GalleryPreviews::directory()
{
    return StoragePaths::support().getChildFile ("Gallery Previews");
}

juce::File GalleryPreviews::cached (const juce::File& picture)
{
    // Path, modification time and size all enter the hash, so an edited or moved picture gets a
    // new name and its old preview is no longer matched.
    const auto key = "progressive-v2:" + picture.getFullPathName() + ":"
                     + juce::String (picture.getLastModificationTime().toMilliseconds()) + ":"
                     + juce::String (picture.getSize());
    return directory().getChildFile (juce::MD5 (key.toUTF8()).toHexString() + ".jpg");
}

juce::File GalleryPreviews::thumbnail (const juce::File& picture)
{
    return directory().getChildFile (cached (picture).getFileNameWithoutExtension() + "-tiny.jpg");
}

juce::File GalleryPreviews::originalFor (const juce::String& address)
{
    if (! address.startsWith ("faces/"))
        return {};

    const auto folder = FaceGrabber::directory();
    const auto file = folder.getChildFile (address.fromFirstOccurrenceOf ("faces/", false, false)
                                               .upToFirstOccurrenceOf ("?", false, false));
    // "faces/a.png?v=2" gives a.png in the folder, while "faces/../a.png" or "faces/sub/a.png" has
    // another parent and gives an empty File. Existence is not checked.
    return file.getParentDirectory() == folder ? file : juce::File();
}

juce::Point<int> GalleryPreviews::dimensions (const juce::String& address)
{
    const auto file = originalFor (address);
    juce::FileInputStream in (file);
    unsigned char header[24] {};

    if (file == juce::File() || ! in.openedOk() || in.read (header, 24) != 24
        || header[0] != 0x89 || header[1] != 0x50 || header[2] != 0x4e || header[3] != 0x47)
        return {};

    // PNG stores width and height big-endian at bytes 16 and 20: 00 00 02 00 gives 512. A set top
    // bit turns negative and fails the range check below.
    auto big = [&] (int at) { return (int) ((juce::uint32) header[at] << 24 | (juce::uint32) header[at + 1] << 16
                                            | (juce::uint32) header[at + 2] << 8 | header[at + 3]); };
    const auto width = big (16), height = big (20);

    if (width < 1 || height < 1 || width > 16384 || height > 16384)
        return {};

    return { width, height };
}

void GalleryPreviews::describe (juce::DynamicObject& object, const juce::String& address)
{
    const auto picture = originalFor (address);

    if (picture == juce::File())
        return;

    const auto size = dimensions (address);
    const auto preview = cached (picture), tiny = thumbnail (picture);
    auto suffix = [] (const juce::File& f) { return juce::String (f.existsAsFile() ? "?ready=1" : "?pending=1"); };

    // Both are 0 when the header could not be read as a PNG or a side is outside 1 to 16384.
    object.setProperty ("faceWidth", size.x);
    object.setProperty ("faceHeight", size.y);
    object.setProperty ("facePreview", "previews/" + preview.getFileName() + suffix (preview));
    object.setProperty ("faceThumbnail", "previews/" + tiny.getFileName() + suffix (tiny));
    object.setProperty ("facePreviewReady", preview.existsAsFile() && tiny.existsAsFile());
}
}
