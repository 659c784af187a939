#pragma once

// The one way the program lists a folder and copies or moves a file, beside
// the one reader of a file's bytes (FileBytes.h). A folder may be on a drive
// that stopped answering (a network share that went away) and may hold
// anything under any name (a FIFO, a link to a device, a file that never
// ends), so:
// - a listing has a time bound: it runs on a thread of its own, and a caller
//   waits at most the time given (a listing still hanging is left to end
//   whenever the drive answers; the same folder is not listed again meanwhile);
// - a copy takes only a regular file (a link to one is followed, a link to
//   anything else is not), up to a size limit, and writes it through a
//   temporary file of ours beside the target that takes the target's name
//   only once every byte is on disk: a copy cut short (a full drive) leaves
//   nothing under the target's name.
// Code on the message thread never lists or copies in a folder the user chose.

#include <juce_core/juce_core.h>

#include <sys/types.h>
#include <vector>

namespace studio::guarded
{
/** One name in a folder. */
struct FolderEntry
{
    juce::File file;
    bool regular = false;   // a regular file, or a link to one
    bool folder = false;    // a folder, or a link to one
    bool link = false;      // the name itself is a symbolic link
    juce::int64 size = 0;   // a regular file's size
    uid_t owner = 0;        // the owner of the name itself (of a link, the link's)
};

/** What listing a folder gave. */
enum class FolderRead
{
    listed,      // every entry (and those of the folders below, when asked)
    missing,     // nothing there
    notAFolder,  // something else there
    timedOut,    // the folder did not answer in time (or a listing of it still hangs)
    tooMany,     // more than maxFolderEntries: the first ones only
    failed       // there, but could not be listed
};

/** How long a listing may take by default. */
inline constexpr int folderAnswerMs = 5000;

/** The most entries a listing returns. */
inline constexpr size_t maxFolderEntries = 200000;

/** Lists a folder's entries (without "." and ".."), in no particular order,
    and with depth > 0 those of the folders in it down to that many levels
    (never through a link). Waits at most timeoutMs for the whole listing;
    folders of the system (/proc, /sys, /dev), which never wait on a drive, are
    listed on the caller's thread, their links named but not followed. */
FolderRead listFolder (const juce::File& folder, std::vector<FolderEntry>& entries, int timeoutMs = folderAnswerMs,
                       int depth = 0);

/** What is at a path, as a look at it saw it. */
enum class PlaceKind
{
    missing,      // nothing there
    folder,       // a folder, or a link to one
    file,         // a regular file, or a link to one
    other,        // a FIFO, socket or device, or a link to one
    notAnswering, // its drive did not answer in time (or a look or listing of it still hangs)
    failed        // it could not be looked at (no right to, a drive gone wrong)
};

/** Looks at what is at a path (links followed) on a thread of its own,
    waiting at most timeoutMs, as listFolder lists: a path whose look or
    listing still hangs from before is not looked at again meanwhile. */
PlaceKind lookAt (const juce::File& place, int timeoutMs = folderAnswerMs);

/** The regular files (or links to them) in a folder whose names match a
    wildcard (several separated by ';'), as listFolder lists them, sorted by
    path. Empty when the folder could not be listed in time; read (when given)
    tells why. */
juce::Array<juce::File> filesIn (const juce::File& folder, const juce::String& wildcard = "*",
                                 int timeoutMs = folderAnswerMs, int depth = 0, FolderRead* read = nullptr);

/** The folders (or links to them) in a folder whose names match a wildcard, sorted by path. */
juce::Array<juce::File> foldersIn (const juce::File& folder, const juce::String& wildcard = "*",
                                   int timeoutMs = folderAnswerMs, FolderRead* read = nullptr);

/** What a copy or a move gave. */
enum class CopyResult
{
    copied,
    exists,      // the target was there and was to be kept
    missing,     // no source
    notAFile,    // the source is a folder, FIFO, socket or device, or a link to one: never opened
    tooLong,     // the source is longer than the limit
    readFailed,  // the source could not be read
    writeFailed, // the target could not be written (a full drive, no right to write)
    timedOut     // the copy took longer than allowed
};

/** A copy's result, with the system's error number behind a failure. */
struct Copied
{
    CopyResult result = CopyResult::copied;
    int error = 0;

    bool ok() const { return result == CopyResult::copied; }

    /** Why, in a few words for the user ("no space left on the drive", "not a file"…). */
    juce::String reason() const;
};

/** Whether a copy may take the place of a file already there. */
enum class Existing { keep, replace };

/** Copies a regular file to target as the comment at the top says. The copy
    is synced to disk before it takes the target's name; when it cannot be
    made whole, nothing of it is left. timeoutMs < 0: no time bound. */
Copied copyRegularFile (const juce::File& source, const juce::File& target, juce::int64 limit,
                        Existing existing = Existing::keep, int timeoutMs = -1);

/** Moves a file to target, replacing what is there: a rename, or where the
    two are on different drives, copyRegularFile (replace) and then the
    source removed. */
Copied moveRegularFile (const juce::File& source, const juce::File& target, juce::int64 limit);

/** Copies a folder's regular files, and those of the folders below it down
    to depth levels, into target (made as needed), replacing files there.
    False at the first that could not be listed or copied. */
bool copyFolderFiles (const juce::File& source, const juce::File& target, juce::int64 limit, int depth = 8,
                      int timeoutMs = folderAnswerMs);
}
