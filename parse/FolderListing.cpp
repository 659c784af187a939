/*
 * Lists a folder or looks at one path using only the standard library and system calls, without
 * letting a silent drive hold the caller. listFolderNames and lookAtPath each start a detached
 * thread, share a small state object with it and wait on its condition variable. A caller that
 * gives up counts the path in hanging, and the thread takes that count back when its call ends.
 * Until then both functions turn the path away at once. The system's folders are listed directly
 * on the caller's thread.
 */
#include "parse/FolderListing.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace studio::guarded
{
namespace
{
// Held through a shared_ptr by the caller and the thread, so it lives until the later of the two
// is done. lock guards the result fields and finished.
struct Listing
{
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool overdue = false; // its caller gave up waiting (under hangingLock)
    FolderRead result = FolderRead::failed;
    std::vector<ListedName> entries;
    ListedName itself;
};

/** Folders whose listing went on past its caller's wait and still hangs on
    a thread of its own, with how many such listings each has. Listings of
    one folder that are still within their wait (two threads reading the
    same folder at once) are no sign of a drive that stopped answering. */
std::mutex hangingLock;
std::map<std::string, int> hanging;

bool isSystemFolder (const std::string& path)
{
    for (const char* system : { "/proc", "/sys", "/dev" })
    {
        const auto length = std::strlen (system);

        if (path.compare (0, length, system) == 0 && (path.size() == length || path[length] == '/'))
            return true;
    }

    return false;
}

/** Lists path's entries into entries; below, when depth > 0. Links are
    followed to tell what they name, but in the system's folders (where a
    process's open files are links) they are only named. */
FolderRead listInto (const std::string& path, std::vector<ListedName>& entries, int depth, bool follow,
                     ListedName* itself = nullptr)
{
    int fd;

    do
        fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);

    if (fd < 0)
        return errno == ENOENT ? FolderRead::missing : errno == ENOTDIR ? FolderRead::notAFolder : FolderRead::failed;

    // Asked of the open descriptor, not the path, so the identity is that of the very folder being
    // listed even if the path is renamed meanwhile. The recursive call passes no itself, so only
    // the top folder fills it.
    if (itself != nullptr)
    {
        struct stat info {};

        if (::fstat (fd, &info) == 0)
        {
            itself->device = info.st_dev;
            itself->node = info.st_ino;
        }
    }

    auto* dir = ::fdopendir (fd);

    if (dir == nullptr)
    {
        ::close (fd);
        return FolderRead::failed;
    }

    std::vector<std::string> below;
    auto result = FolderRead::listed;

    for (;;)
    {
        // A null from readdir means an error only if errno changed, so it is reset before each
        // call.
        errno = 0;
        const auto* entry = ::readdir (dir);

        if (entry == nullptr)
        {
            if (errno != 0)
                result = FolderRead::failed;

            break;
        }

        const std::string name (entry->d_name);

        if (name == "." || name == "..")
            continue;

        // Tested before adding and against the vector shared by all levels, so the whole tree
        // gives at most maxFolderEntries names.
        if (entries.size() >= maxFolderEntries)
        {
            result = FolderRead::tooMany;
            break;
        }

        ListedName item;
        item.path = path + "/" + name;
        struct stat info {};

        if (::fstatat (fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        {
            item.owner = info.st_uid;
            item.link = S_ISLNK (info.st_mode);

            // When the link is followed, info now holds the target's data, so device and node
            // below are the target's too. When it is not, they stay the link's own.
            if (item.link && (! follow || ::fstatat (fd, name.c_str(), &info, 0) != 0))
                info.st_mode = 0; // a link to nothing: neither file nor folder

            item.regular = S_ISREG (info.st_mode);
            item.folder = S_ISDIR (info.st_mode);
            item.size = item.regular ? (long long) info.st_size : 0;
            item.device = info.st_dev;
            item.node = info.st_ino;
        }

        // With depth 1 the folders directly in path are listed and those inside them are only
        // named, since the inner call gets depth 0.
        if (item.folder && ! item.link && depth > 0)
            below.push_back (path + "/" + name);

        entries.push_back (std::move (item));
    }

    ::closedir (dir);

    for (const auto& folder : below)
    {
        if (result != FolderRead::listed)
            break;

        const auto inner = listInto (folder, entries, depth - 1, follow);

        // A folder gone in between is no failure of the listing.
        if (inner != FolderRead::listed && inner != FolderRead::missing)
            result = inner;
    }

    return result;
}
}

FolderRead listFolderNames (const std::string& path, std::vector<ListedName>& entries, int timeoutMs, int depth,
                            ListedName* itself)
{
    entries.clear();

    if (path.empty())
        return FolderRead::missing;

    // This path starts no thread and ignores timeoutMs; links are not followed.
    if (isSystemFolder (path))
        return listInto (path, entries, depth, false, itself);

    {
        // Held only for the check: starting the thread and waiting under this lock would stop
        // listings of other folders as well.
        const std::lock_guard<std::mutex> held (hangingLock);

        if (hanging.count (path) != 0)
            return FolderRead::timedOut;
    }

    auto listing = std::make_shared<Listing>();

    std::thread ([listing, path, depth]
    {
        // Filled in locals without a lock, so a stalled drive cannot keep the caller from taking
        // listing->lock when its wait is over.
        std::vector<ListedName> found;
        ListedName self;
        const auto result = listInto (path, found, depth, true, &self);

        {
            const std::lock_guard<std::mutex> held (listing->lock);
            listing->entries = std::move (found);
            listing->itself = self;
            listing->result = result;
            listing->finished = true;
            listing->done.notify_all();
        }

        // Taken only after listing->lock is released, because the caller that gives up locks
        // hangingLock first and listing->lock second.
        const std::lock_guard<std::mutex> held (hangingLock);

        // The entry is erased when its count reaches 0, since the check at the start asks only
        // whether the path is in the map.
        if (listing->overdue)
            if (auto it = hanging.find (path); it != hanging.end() && --it->second <= 0)
                hanging.erase (it);
    }).detach();

    {
        std::unique_lock<std::mutex> held (listing->lock);

        if (listing->done.wait_for (held, std::chrono::milliseconds (std::max (0, timeoutMs)), [&] { return listing->finished; }))
        {
            // Moving is fine here: finished is set, and the thread does not touch entries after
            // that.
            entries = std::move (listing->entries);

            if (itself != nullptr)
                *itself = listing->itself;

            return listing->result;
        }
    }

    // Given up: the folder counts as hanging until this listing ends.
    const std::lock_guard<std::mutex> hangingHeld (hangingLock);
    const std::lock_guard<std::mutex> held (listing->lock);

    // An answer that came just after the wait ran out is still used. Otherwise overdue is set
    // before the thread can reach its own check of it, so each count added here is taken back
    // later.
    if (listing->finished)
    {
        entries = std::move (listing->entries);

        if (itself != nullptr)
            *itself = listing->itself;

        return listing->result;
    }

    listing->overdue = true;
    ++hanging[path];
    return FolderRead::timedOut;
}

namespace
{
// The counterpart of Listing for a single look, with the same locking order and the same hanging
// map.
struct Look
{
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool overdue = false; // its caller gave up waiting (under hangingLock)
    PlaceKind kind = PlaceKind::failed;
};
}

PlaceKind lookAtPath (const std::string& path, int timeoutMs)
{
    if (path.empty())
        return PlaceKind::missing;

    {
        // A listing of this path that still hangs also ends the look here, so no further thread is
        // spent on that drive through this path.
        const std::lock_guard<std::mutex> held (hangingLock);

        if (hanging.count (path) != 0)
            return PlaceKind::notAnswering;
    }

    auto look = std::make_shared<Look>();

    std::thread ([look, path]
    {
        struct stat info {};
        PlaceKind kind;

        // ENOTDIR means that a part of the path before the last is not a folder, so nothing can be
        // at the path: with a file /a/b, looking at /a/b/c gives missing.
        if (::stat (path.c_str(), &info) != 0)
            kind = errno == ENOENT || errno == ENOTDIR ? PlaceKind::missing : PlaceKind::failed;
        else
            kind = S_ISDIR (info.st_mode) ? PlaceKind::folder : S_ISREG (info.st_mode) ? PlaceKind::file : PlaceKind::other;

        {
            const std::lock_guard<std::mutex> held (look->lock);
            look->kind = kind;
            look->finished = true;
            look->done.notify_all();
        }

        const std::lock_guard<std::mutex> held (hangingLock);

        if (look->overdue)
            if (auto it = hanging.find (path); it != hanging.end() && --it->second <= 0)
                hanging.erase (it);
    }).detach();

    {
        std::unique_lock<std::mutex> held (look->lock);

        if (look->done.wait_for (held, std::chrono::milliseconds (std::max (0, timeoutMs)), [&] { return look->finished; }))
            return look->kind;
    }

    // Given up: the path counts as hanging until this look ends.
    const std::lock_guard<std::mutex> hangingHeld (hangingLock);
    const std::lock_guard<std::mutex> held (look->lock);

    // Without this second check, a look that finished just after the wait would be counted as
    // hanging although its answer is there.
    if (look->finished)
        return look->kind;

    look->overdue = true;
    // A path not yet in the map starts at 0, so the first overdue call makes its count 1.
    ++hanging[path];
    return PlaceKind::notAnswering;
}
}
