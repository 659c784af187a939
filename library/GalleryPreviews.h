#pragma once

#include "platform/WorkerPool.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <deque>
#include <functional>
#include <set>

namespace studio
{
/** JPEG previews (at most 720 × 760) and thumbnails (at most 160 × 170) of
    the plug-in pictures the page shows, made by one low-priority worker in
    the page's order and kept in support/"Gallery Previews".

    Pictures are named by their page addresses ("faces/<name>.png?v=..."). The
    message thread calls prepare, request and describe; the finished pairs
    are reported to onReady on the message thread.
*/
class GalleryPreviews
{
public:
    /** Called with (page address, preview address, thumbnail address, width, height). */
    using ReadyCallback = std::function<void (const juce::String&, const juce::String&, const juce::String&, int, int)>;

    /** Creates the cache folder and the worker pool. */
    explicit GalleryPreviews (ReadyCallback ready);

    /** Stops the worker, waiting up to 15 s for the picture it is making. */
    ~GalleryPreviews();

    /** support/"Gallery Previews". */
    static juce::File directory();

    /** The preview file of a picture (which may not exist yet). */
    static juce::File cached (const juce::File& picture);

    /** The thumbnail file of a picture (which may not exist yet). */
    static juce::File thumbnail (const juce::File& picture);

    /** The picture's width and height from its PNG header, or (0, 0) when the
        address names no picture or the header is not a sane PNG's. */
    static juce::Point<int> dimensions (const juce::String& address);

    /** Adds "faceWidth", "faceHeight", "facePreview", "faceThumbnail" and
        "facePreviewReady" to the object when the address names a picture. */
    static void describe (juce::DynamicObject& object, const juce::String& address);

    /** The pictures the page shows now, in its order (the first 160 count):
        drops queued work for others and queues the missing ones. */
    void prepare (const juce::StringArray& addresses);

    /** Puts one picture at the front of the queue (ignored while 160 wait). */
    void request (const juce::String& address);

    /** The picture file a page address names: "faces/<name>" directly in the
        picture folder. Anything else gives an empty file. */
    static juce::File originalFor (const juce::String& address);

private:
    void startWorker();
    void work();
    void make (const juce::String& address);

    ReadyCallback onReady;
    std::atomic<bool> cancelled { false };
    juce::CriticalSection lock;
    std::deque<juce::String> queue;
    std::set<juce::String> wanted;
    std::set<juce::String> queued;
    juce::String current;
    bool running = false;
    platform::WorkerPool pool;

    JUCE_DECLARE_NON_COPYABLE (GalleryPreviews)
};
}
