#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace studio
{
/** Reads and writes the plugins.xml document exactly as the framework's
    KnownPluginList does (recreateFromXml / createXml, including how it
    replaces duplicates and its newest-first order), in linear time: the
    framework's list checks every added type against all the others, which
    takes seconds for ten thousand plug-ins. */
namespace catalogcache
{
/** The descriptions a KnownPluginList would hold after recreateFromXml, in its order. */
std::vector<juce::PluginDescription> read (const juce::XmlElement& document);

/** What read() gives for the document that guarded::parseXml makes of a plugins.xml
    text, read straight from its UTF-8 bytes in one pass. Returns false, leaving
    result alone, when the text is not of the plain shape the framework writes;
    the caller then parses it and uses read(). */
bool readText (const char* text, size_t length, std::vector<juce::PluginDescription>& result);

/** readText with the text read in at most this many pieces at once (a large text
    is split at children; one piece reads it whole), with the same result. */
bool readText (const char* text, size_t length, std::vector<juce::PluginDescription>& result, size_t pieces);

/** The document a KnownPluginList would create after adding these descriptions in order. */
std::unique_ptr<juce::XmlElement> write (const std::vector<const juce::PluginDescription*>& descriptions);

/** The text of that document, as its toString() gives it. */
juce::String writeText (const std::vector<const juce::PluginDescription*>& descriptions);
}
}
