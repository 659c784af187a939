#pragma once

#include <juce_graphics/juce_graphics.h>

namespace studio
{
/** True when a picture is blank: too small, or sampled as empty, flat or mostly dark or bright. */
bool blankScreenshot (const juce::Image& image);

/** Names, addresses and checks the editor pictures of plug-ins. */
struct FaceGrabber
{
    /** The picture folder. */
    static juce::File directory();

    /** The picture file of a plug-in, whether it exists or not. */
    static juce::File fileFor (const juce::String& identifier);

    /** The picture's file name: a 64-bit FNV-1a hash of the identifier's UTF-8
        bytes in lower-case hex without padding, plus ".png". */
    static juce::String fileNameFor (const juce::String& identifier);

    /** The page's address of the picture, with its modification time as a version. */
    static juce::String urlFor (const juce::String& identifier);

    /** True when the file starts like a PNG with a non-zero size; nothing is decoded. */
    static bool hasPicture (const juce::File& file);

    /** True when the file decodes as an image that is not blank. Decisions are
        cached per path, size and modification time. */
    static bool isUsable (const juce::File& file);

    /** Deletes every picture in the picture folder that is not usable. */
    static void discardBlankFaces();
};
}
