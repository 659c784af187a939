#pragma once

#include "parse/StoredFiles.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace studio
{
/** Replaces a file's text through a temporary file beside it that is then
    moved over the target, so a reader never sees half a file. Line feeds
    are written as CR LF. Returns false, leaving the target untouched, when
    the temporary file cannot be written or moved into place. */
bool replaceFileText (const juce::File& file, const juce::String& text);

/** Replaces a file's content the way replaceFileText does, with what write puts
    in the stream it is given; when write returns false the file is left as it was. */
bool writeFileWith (const juce::File& file, const std::function<bool (juce::OutputStream&)>& write);

/** True when the file exists and holds exactly these bytes (read in pieces, the
    size looked at first). False whenever it cannot be read. */
bool fileHoldsBytes (const juce::File& file, const char* data, size_t size);

/** replaceFileText with the given line end. On failure, error (when given)
    receives the system's own sentence for it, or stays empty when the
    system gave none. */
bool writeFileText (const juce::File& file, const juce::String& text, const char* lineEnd,
                    juce::String* error = nullptr);

/** Writes a JSON value with the framework's multi-line writer (15 decimal
    places) through replaceFileText. */
bool replaceFileJson (const juce::File& file, const juce::var& value);

/** Replaces a stored JSON file (a settings file, a list) with value; a damaged
    one (guarded::readForChange) is kept aside first, never written over.
    False when nothing was written. */
bool replaceStoredJson (const juce::File& file, guarded::Shape shape, const juce::var& value);

/** Sets one member of a stored JSON object and rewrites the file, keeping a
    damaged one aside first (guarded::readForChange). False when nothing was written. */
bool setStoredMember (const juce::File& file, const juce::String& key, const juce::var& value);

/** Text for a JSON file: the framework's multi-line form, 15 decimal places. */
juce::String toJsonText (const juce::var& value);
}
