#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace studio
{
/** True when a picture is blank: too small, or sampled as empty, flat or mostly dark or bright. */
bool blankScreenshot (const juce::Image& image);

/** Names, addresses and checks the editor pictures of plug-ins (the static
    helpers), and, as an object, takes editor pictures inside this process.

    The object opens each plug-in's editor in an off-screen window on the
    message thread and writes its picture under fileFor's name. The
    application takes its pictures with the picture executable instead and
    never creates one.
*/
class FaceGrabber
{
public:
    /** A grabber creating plug-ins with these formats. While busy returns
        true, the next capture waits; captured is told the identifier of each
        picture written. */
    FaceGrabber (juce::AudioPluginFormatManager& formats,
                 std::function<bool()> busy,
                 std::function<void (const juce::String&)> captured);

    /** Shuts down, then destroys the grabber. */
    ~FaceGrabber();

    /** Replaces the plug-ins still to capture; starts the next capture when
        none runs. Does nothing after shutdown. */
    void request (std::vector<juce::PluginDescription> descriptions);

    /** Ends all work: queued callbacks do nothing, the open editor closes. */
    void shutdown();

    /** The picture folder, named only (StoragePaths::screenshotFolder):
        whether it is there is what StoragePaths' looks tell. */
    static juce::File directory();

    /** The picture file of a plug-in, whether it exists or not. */
    static juce::File fileFor (const juce::String& identifier);

    /** The picture's file name: a 64-bit FNV-1a hash of the identifier's UTF-8
        bytes in lower-case hex without padding, plus ".png". */
    static juce::String fileNameFor (const juce::String& identifier);

    /** The page's address of the picture, with a mark of its file version
        ("0" when missing). It looks at the picture on its drive: never on
        the message thread. */
    static juce::String urlFor (const juce::String& identifier);

    /** True when the file starts like a PNG with a non-zero size; nothing is decoded. */
    static bool hasPicture (const juce::File& file);

    /** True when the file decodes as an image that is not blank. Decisions are
        cached per path, size and modification time. */
    static bool isUsable (const juce::File& file);

    /** Deletes every picture in the picture folder that is not usable. */
    static void discardBlankFaces();

    class Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (FaceGrabber)
};
}
