#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace studio::face
{
/** The picture executable's exit codes. */
enum ExitCode : int
{
    written = 0,          ///< the picture was written
    badArguments = 2,     ///< too few arguments, or no plug-in description
    noInstance = 3,       ///< the plug-in could not be created
    noEditor = 4,         ///< no editor, or no editor or window at capture time
    blank = 5,            ///< every capture was blank, or the PNG could not be written
    otherEditor = 6,      ///< a Waves plug-in opened the editor of another plug-in
    rackNotReady = 7      ///< the rack page did not become ready, or its snapshot was blank
};

/** The hidden window's size for an editor of this size: scaled down to fit
    980 × 640, never smaller than 240 × 140. */
juce::Point<int> windowSizeFor (int editorWidth, int editorHeight);

/** Crops a capture to its content (pixels neither near black nor near
    white), with a 4-pixel margin. Keeps the whole capture when there is no
    content, the content box is smaller than 80 × 48, or it is not at least
    8 pixels smaller than the capture. An invalid capture gives an invalid image. */
juce::Image cropToContent (const juce::Image& capture);

/** True for plug-ins known to draw late (their maker or name says Waves or Valhalla). */
bool isSlowPlugin (const juce::String& maker, const juce::String& name);

/** The wait before the first capture, in ms. */
int firstDelayMs (const juce::String& name, bool slow, bool retake);

/** True when a Waves plug-in's instance is named after another plug-in
    than its description (the shell opened a different editor). */
bool openedOtherEditor (const juce::String& manufacturer, const juce::String& descriptionName,
                        const juce::String& instanceName);

/** True when the plug-in is the maker's own rack, whose editor is a web page. */
bool isRackPlugin (const juce::String& name);

/** The rack page's capture script for a rack of this version, from the
    script file: version 3 and later get an empty preset reply. */
juce::String rackCaptureScript (const juce::String& scriptText, const juce::String& version);

/** Writes an image as PNG, whole: to a temporary file beside the target that
    is then moved over it. Creates the parent folder. False when the file
    cannot be written or the image encoded; the target is then untouched. */
bool writePng (const juce::Image& image, const juce::File& target);
}
