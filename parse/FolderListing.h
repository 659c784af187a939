#pragma once

// The framework-free core of parse/FolderFiles.h: the one listing of a
// folder, with its time bound. parse/FolderFiles.h gives it with the
// framework's files; a program of ours without the framework (the page's
// host) lists through this. A folder may be on a drive that stopped
// answering: the listing runs on a thread of its own, and a caller waits
// at most the time given (a listing still hanging is left to end whenever
// the drive answers; the same folder is not listed again meanwhile).

#include <string>
#include <sys/types.h>
#include <vector>

namespace studio::guarded
{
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

/** One name in a folder, by its full path. */
struct ListedName
{
    std::string path;
    bool regular = false;   // a regular file, or a link to one
    bool folder = false;    // a folder, or a link to one
    bool link = false;      // the name itself is a symbolic link
    long long size = 0;     // a regular file's size
    uid_t owner = 0;        // the owner of the name itself (of a link, the link's)
    dev_t device = 0;       // the drive and the node of what it names (of a followed link, its target's)
    ino_t node = 0;
};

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

/** Looks at what is at path (an absolute path; links followed) on a thread
    of its own, waiting at most timeoutMs, as listFolderNames lists: a path
    whose look or listing still hangs from before is not looked at again
    meanwhile. */
PlaceKind lookAtPath (const std::string& path, int timeoutMs = folderAnswerMs);

/** Lists the folder at path (an absolute path) as FolderFiles.h's
    listFolder does; itself (when given) gets the folder's own drive and node. */
FolderRead listFolderNames (const std::string& path, std::vector<ListedName>& entries, int timeoutMs = folderAnswerMs,
                            int depth = 0, ListedName* itself = nullptr);
}
