#pragma once

#include <juce_core/juce_core.h>

namespace studio::settingsfiles
{
/** What a settings file (a JSON object in the support folder) held. */
struct Contents
{
    /** Always an object: the file's members, or those that could be read. */
    juce::var object;
    /** The file exists but could not be read whole as an object. */
    bool damaged = false;
};

/** Reads a settings file. A missing file is an empty object. A file that
    cannot be read, does not parse, nests too deeply or holds something other
    than an object is damaged; the members that come before the damage in a
    broken object (a truncated file, say) are kept. */
Contents read (const juce::File& file);

/** guarded::readableMembers (parse/StoredFiles.h). */
juce::var readableMembers (const juce::String& text);

/** guarded::keepAside (parse/StoredFiles.h). */
juce::File keepAside (const juce::File& file);

/** Reads a settings file that is about to be rewritten into object: a
    damaged one is first moved aside, so the rewrite never replaces what
    could not be read. False when a damaged file could not be moved aside,
    or when something other than a file stands in its place: the caller
    must then not write. */
bool readForChange (const juce::File& file, juce::var& object);

/** Replaces a settings file with object, first moving a damaged file
    aside. False when nothing was written. */
bool write (const juce::File& file, const juce::var& object);

/** Sets one member and rewrites the file (readForChange, then a write
    through a temporary file). False when nothing was written. */
bool setMember (const juce::File& file, const juce::String& key, const juce::var& value);
}
