#pragma once

#include "tests/support/Printers.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace studio::test
{
/** The temporary home folder of this test process. */
juce::File home();

/** The support folder under the temporary home. */
juce::File supportFolder();

/** Writes raw bytes to a file, creating its folder. */
void writeBytes (const juce::File& file, const juce::String& text);

/** Reads a file's raw bytes as text. */
juce::String readBytes (const juce::File& file);

/** Writes plugins.xml in the support folder, as the framework's plug-in list would, with these descriptions. */
void writePluginsXml (const juce::Array<juce::PluginDescription>& types);

/** Sets a file's modification time to the millisecond (the framework's own
    setter keeps whole seconds here). */
void setModifiedMs (const juce::File& file, juce::int64 msSinceEpoch);

/** Writes the text over the start of an existing file, in place: the same
    inode, nothing truncated, so text of the file's length keeps its size.
    False when the file could not be opened or not all was written. */
bool overwriteInPlace (const juce::File& file, const juce::String& text);

/** Makes a non-empty folder where a file should be, so writing that file fails. */
void blockWithFolder (const juce::File& file);
}
