/*
 * Makes two smaller JPEG copies of a plug-in picture, a preview and a thumbnail, and calls back
 * when they are ready. prepare and request put picture addresses in a queue, and one background
 * worker takes them out and passes each to make, which writes what is missing and reports through
 * the message thread. The queue, its companion sets, the running flag and the current address are
 * shared under one lock. File names are derived from the picture's path and version, so a changed
 * picture gets new copies.
 */
#include "library/GalleryPreviews.h"

#include "library/FaceGrabber.h"
#include "library/StoragePaths.h"
#include "parse/FileBytes.h"
#include "parse/PictureFile.h"
#include "parse/TemporaryName.h"
#include "platform/FileVersion.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>

namespace studio
{
namespace
{
    constexpr size_t maxWanted = 160;

    bool isPictureAddress (const juce::String& address)
    {
        return address.startsWith ("faces/");
    }

    /** Scales an image down (never up) to fit the box, draws it over the app's
        dark grey and writes it as JPEG through a temporary file. False on any
        failure, leaving the target untouched. */
    bool saveJpeg (const juce::Image& image, const juce::File& target, int maxWidth, int maxHeight, float quality)
    {
        // The factor 1.0 prevents enlarging. A 1440 by 900 picture in a 720 by 760 box gives the
        // smallest of 0.5, 0.84 and 1, so it becomes 720 by 450.
        const auto scale = juce::jmin ((double) maxWidth / image.getWidth(), (double) maxHeight / image.getHeight(), 1.0);
        const auto width = juce::jmax (1, juce::roundToInt (image.getWidth() * scale));
        const auto height = juce::jmax (1, juce::roundToInt (image.getHeight() * scale));

        juce::Image result (juce::Image::RGB, width, height, false);
        {
            juce::Graphics g (result);
            g.fillAll (juce::Colour (0xff151517));
            g.drawImageAt (image.rescaled (width, height, juce::Graphics::mediumResamplingQuality), 0, 0);
        }

        const auto made = guarded::makeTemporaryBeside (target);

        if (made == juce::File())
            return false;

        juce::TemporaryFile temporary (target, made);
        {
            // Closed at the end of this block, before the file takes the target's place.
            juce::FileOutputStream out (temporary.getFile(), 16384);

            if (! out.openedOk())
                return false;

            juce::JPEGImageFormat jpeg;
            jpeg.setQuality (quality);

            if (! jpeg.writeImageToStream (result, out))
                return false;

            out.flush();

            if (out.getStatus().failed())
                return false;
        }

        return temporary.overwriteTargetFileWithTemporary();
    }

    juce::String readySuffix (const juce::File& file)
    {
        return file.existsAsFile() ? "?ready=1" : "?pending=1";
    }
}

GalleryPreviews::GalleryPreviews (ReadyCallback ready)
    : onReady (std::move (ready)),
      pool (1, juce::Thread::Priority::low)
{
    directory().createDirectory();
}

GalleryPreviews::~GalleryPreviews()
{
    // Set first, so a worker in progress stops at its next test instead of emptying the queue.
    cancelled = true;
    pool.removeAllJobs (15000);
}

juce::File GalleryPreviews::directory()
{
    return StoragePaths::support().getChildFile ("Gallery Previews");
}

juce::File GalleryPreviews::cached (const juce::File& picture)
{
    // The version token gives a retaken picture a new name, so copies of the old one are not used
    // for it; changing the prefix likewise puts all existing copies aside.
    const auto keyText = "progressive-v2:" + picture.getFullPathName()
                       + ":" + platform::fileVersion (picture).token();
    const auto key = juce::MD5 (keyText.toUTF8()).toHexString();
    return directory().getChildFile (key + ".jpg");
}

juce::File GalleryPreviews::thumbnail (const juce::File& picture)
{
    const auto preview = cached (picture);
    return preview.getSiblingFile (preview.getFileNameWithoutExtension() + "-tiny.jpg");
}

juce::File GalleryPreviews::originalFor (const juce::String& address)
{
    if (! isPictureAddress (address))
        return {};

    // "faces/ab12.png?v=7f" gives "ab12.png".
    const auto name = address.fromFirstOccurrenceOf ("faces/", false, false).upToFirstOccurrenceOf ("?", false, false);

    if (name.isEmpty())
        return {};

    const auto folder = FaceGrabber::directory();
    const auto file = folder.getChildFile (name);
    // A name that leads out of the folder or into a subfolder is refused, so only files directly
    // in the picture folder count.
    return file.getParentDirectory() == folder ? file : juce::File();
}

juce::Point<int> GalleryPreviews::dimensions (const juce::String& address)
{
    const auto picture = originalFor (address);

    if (picture == juce::File())
        return {};

    std::string start;

    if (guarded::readFileStart (picture, 24, start) != guarded::FileRead::read || start.size() != 24)
        return {};

    const auto* header = reinterpret_cast<const juce::uint8*> (start.data());

    if (header[0] != 0x89 || header[1] != 0x50 || header[2] != 0x4e || header[3] != 0x47)
        return {};

    const auto width = juce::ByteOrder::bigEndianInt (header + 16);
    const auto height = juce::ByteOrder::bigEndianInt (header + 20);

    // An empty size stands for every failure, and make relies on a width of 0 to skip the picture.
    if (width < 1 || width > 16384 || height < 1 || height > 16384)
        return {};

    return { (int) width, (int) height };
}

void GalleryPreviews::describe (juce::DynamicObject& object, const juce::String& address)
{
    const auto picture = originalFor (address);

    if (picture == juce::File())
        return;

    const auto size = dimensions (address);
    const auto preview = cached (picture);
    const auto tiny = thumbnail (picture);

    object.setProperty ("faceWidth", size.x);
    object.setProperty ("faceHeight", size.y);
    // The address is given even when the file is still to be made; the one reported later by make
    // ends in ready instead of pending.
    object.setProperty ("facePreview", "previews/" + preview.getFileName() + readySuffix (preview));
    object.setProperty ("faceThumbnail", "previews/" + tiny.getFileName() + readySuffix (tiny));
    object.setProperty ("facePreviewReady", preview.existsAsFile() && tiny.existsAsFile());
}

// Makes the given addresses the new wanted set, up to maxWanted. Queued addresses outside it are
// dropped, those that stay keep their order, and new ones join at the end.
void GalleryPreviews::prepare (const juce::StringArray& addresses)
{
    const juce::ScopedLock sl (lock);

    wanted.clear();

    for (const auto& address : addresses)
        if (isPictureAddress (address) && wanted.size() < maxWanted)
            wanted.insert (address);

    queue.erase (std::remove_if (queue.begin(), queue.end(), [this] (const juce::String& address)
    {
        if (wanted.count (address) != 0)
            return false;

        // The set has to follow the queue, or this address could not be queued again.
        queued.erase (address);
        return true;
    }), queue.end());

    for (const auto& address : addresses)
    {
        if (wanted.count (address) != 0 && address != current && queued.count (address) == 0)
        {
            queue.push_back (address);
            queued.insert (address);
        }
    }

    startWorker();
}

void GalleryPreviews::request (const juce::String& address)
{
    if (! isPictureAddress (address))
        return;

    const juce::ScopedLock sl (lock);

    if (queued.size() >= maxWanted)
        return;

    wanted.insert (address);

    if (address != current && queued.count (address) == 0)
    {
        // Goes ahead of what prepare queued; an address already in the queue keeps its place.
        queue.push_front (address);
        queued.insert (address);
    }

    startWorker();
}

void GalleryPreviews::startWorker()
{
    // Both callers hold the lock here; running keeps it to one worker at a time.
    if (running || queue.empty())
        return;

    running = true;
    pool.addJob ([this] { work(); });
}

void GalleryPreviews::work()
{
    while (! cancelled)
    {
        juce::String address;
        {
            const juce::ScopedLock sl (lock);

            if (queue.empty())
            {
                // Cleared under the same lock as the test for an empty queue, so an address added
                // afterwards starts a new worker and is not left lying.
                running = false;
                return;
            }

            address = queue.front();
            queue.pop_front();
            queued.erase (address);
            // Keeps prepare and request from queueing the address again while it is being made.
            current = address;
        }

        make (address);

        const juce::ScopedLock sl (lock);
        current = {};
    }

    const juce::ScopedLock sl (lock);
    running = false;
}

void GalleryPreviews::make (const juce::String& address)
{
    const auto picture = originalFor (address);

    if (picture == juce::File() || dimensions (address).x <= 0)
        return;

    const auto preview = cached (picture);
    const auto tiny = thumbnail (picture);

    if (! preview.existsAsFile() || ! tiny.existsAsFile())
    {
        const auto image = guarded::readPicture (picture);

        if (cancelled || ! image.isValid())
            return;

        // The small copy comes first; the larger one is made only if the address is still wanted
        // after it.
        if (! tiny.existsAsFile() && ! saveJpeg (image, tiny, 160, 170, 0.5f))
            return;

        {
            const juce::ScopedLock sl (lock);

            if (cancelled || wanted.count (address) == 0)
                return;
        }

        if (! preview.existsAsFile() && ! saveJpeg (image, preview, 720, 760, 0.86f))
            return;
    }

    {
        const juce::ScopedLock sl (lock);

        if (cancelled || wanted.count (address) == 0)
            return;
    }

    // The picture changed while the copies were made, so their names are out of date and nothing
    // is reported.
    if (cached (picture) != preview)
        return;

    const auto size = dimensions (address);
    const auto previewAddress = "previews/" + preview.getFileName() + "?ready=1";
    const auto tinyAddress = "previews/" + tiny.getFileName() + "?ready=1";

    // Takes copies of the callback and the values, so it does not need this object when it runs.
    juce::MessageManager::callAsync ([ready = onReady, address, previewAddress, tinyAddress, size]
    {
        if (ready)
            ready (address, previewAddress, tinyAddress, size.x, size.y);
    });
}
}
