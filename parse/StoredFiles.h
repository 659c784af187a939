#pragma once

#include "parse/FileBytes.h"
#include "parse/FolderFiles.h"
#include "parse/GuardedParse.h"
#include "parse/TemporaryName.h"

namespace studio::guarded
{
/** What a stored JSON file must hold at its top level. */
enum class Shape { object, array };

/** What a stored JSON file held. */
struct Stored
{
    /** Always of the asked shape: the file's content, or what could be read of it. */
    juce::var value;
    /** The file exists but could not be read whole in the asked shape. */
    bool damaged = false;
};

/** Reads a stored JSON file (readFileText). A missing file is an empty object
    or array. A file that cannot be read, is not a regular file (a directory,
    FIFO, socket or device, or a link to one: never read), is longer than
    limit, does not parse, nests too deeply or holds another shape is damaged; what comes before the
    damage (the members of a broken object, the elements of a broken array,
    say of a file cut off by a crash) is kept. */
Stored readStored (const juce::File& file, Shape shape, size_t limit = maxBytes);

/** The members of a JSON object text that can be read, in order, up to the
    first that cannot; an empty object when the text is not an object. */
juce::var readableMembers (const juce::String& text);

/** The elements of a JSON array text that can be read, in order, up to the
    first that cannot; an empty array when the text is not an array. */
juce::var readableElements (const juce::String& text);

/** Moves a file aside beside itself as "<name>.damaged-<YYYYMMDD-HHMMSS>[-n]<ext>",
    never replacing another file. Returns where it went, or an empty file
    when it could not be moved. */
juce::File keepAside (const juce::File& file);

/** Reads a stored file that is about to be rewritten: a damaged one (a FIFO,
    socket or device in its place included) is first moved aside, so the
    rewrite never replaces what could not be read, and value gets what could
    be read of it. False when a damaged file could not be moved aside, or when
    a folder stands in its place: the caller must then not write. */
bool readForChange (const juce::File& file, Shape shape, juce::var& value, size_t limit = maxBytes);

/** Makes a file private (0600) when it is a regular file; anything else, a
    link above all (its mode would be that of what it points at), is left
    as it is. */
bool makePrivate (const juce::File& file);

/** True for the names older versions gave the temporary files of their
    saves: ".<name>_temp<hex><.ext>" (the framework's temporary files) and
    ".<name>.json.<hex>[.tmp]" (the private settings writes). Users and other
    programs make such names too: only a folder that is ours alone is
    cleared of them. */
bool isOlderTemporaryName (const juce::String& fileName);

/** True for a temporary file's name, ours (isOwnTemporaryName) or an older
    version's: a folder's list never shows these. */
bool isTemporaryName (const juce::String& fileName);

/** Who keeps files in a folder: we alone (the support folder and the folders
    in it), or the user and other programs too (a folder the user chose). */
enum class FolderUse { oursAlone, shared };

/** Deletes the temporary files saves cut short left in a folder: regular
    files of ours (this user's) named as isOwnTemporaryName says, and in a
    folder that is ours alone also those an older version named; never a
    link, a folder or anything else. The folder is listed as listFolder
    lists (time-bounded: read, when given, tells whether it answered).
    Returns how many went. */
int removeCutShortSaves (const juce::File& folder, FolderUse use, FolderRead* read = nullptr,
                         int timeoutMs = folderAnswerMs);

/** Makes the folder's entries (a rename into it) durable. */
bool syncFolder (const juce::File& folder);
}
