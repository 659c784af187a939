/*
 * Lists folders, looks at single paths, and copies or moves files on drives that may stall or fill
 * up. Outside the system's folders, a listing goes through onOwnThread, as each look does: the
 * system calls run on a detached thread and the caller gives up after its time. listInto reads the
 * entries, and select filters them by kind and name. Looks and listings share one record of
 * hanging paths, so one stuck call turns away the next of either kind. A copy is written to a
 * temporary file, synced, and only then given the target's name.
 */
#include "parse/FolderFiles.h"

#include "parse/FileBytes.h"
#include "parse/StoredFiles.h"
#include "parse/TemporaryName.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace studio::guarded
{
namespace
{
/** Work on a path that runs on a thread of its own, so its caller can stop waiting for a drive that does not answer. */
template <typename Result>
struct Bounded
{
    // Guards finished and result. Where hangingLock is needed at the same time, hangingLock is
    // taken first.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool overdue = false; // its caller gave up waiting (under hangingLock)
    Result result {};
};

/** Paths whose listing or look went on past its caller's wait and still
    hangs on a thread of its own, with how many such calls each has. Calls on
    one path that are still within their wait (two threads reading the same
    folder at once) are no sign of a drive that stopped answering. */
std::mutex hangingLock;
std::map<std::string, int> hanging;

/** Runs work (which touches path) on a thread of its own and waits at most
    timeoutMs for it: true with its result in out when it answered in time.
    A path with a call still hanging from before is not touched again until
    that call ends: false at once. */
template <typename Result, typename Work>
bool onOwnThread (const std::string& path, int timeoutMs, Result& out, Work work)
{
    {
        // The lock is let go before the thread starts, so two callers may work on one path at once
        // as long as neither call is overdue.
        const std::lock_guard<std::mutex> held (hangingLock);

        if (hanging.count (path) != 0)
            return false;
    }

    // Shared by the caller and the thread, because either may be the last to use it: after a
    // timeout the caller returns while the thread still has its result to store.
    auto call = std::make_shared<Bounded<Result>>();

    // The detached thread can outlive the caller's stack frame, so work must hold what it uses by
    // value, as the lambdas in listFolder and lookAt do.
    std::thread ([call, path, work = std::move (work)]
    {
        // No lock is held here, since this may block for as long as the drive does.
        auto result = work();

        {
            const std::lock_guard<std::mutex> held (call->lock);
            call->result = std::move (result);
            call->finished = true;
            call->done.notify_all();
        }

        // The call's own lock is already released. The caller below takes hangingLock first and
        // call->lock second, so holding them here in the other order could deadlock.
        const std::lock_guard<std::mutex> held (hangingLock);

        // Only a call that was counted takes its count back. If two calls on one path both went
        // overdue, the count is 2; the first to end makes it 1 and the path stays refused until
        // the second ends.
        if (call->overdue)
            if (auto it = hanging.find (path); it != hanging.end() && --it->second <= 0)
                hanging.erase (it);
    }).detach();

    {
        std::unique_lock<std::mutex> held (call->lock);

        // The predicate also catches an answer that came before the wait began. A negative timeout
        // counts as 0, so only an answer that is already there is taken.
        if (call->done.wait_for (held, std::chrono::milliseconds (std::max (0, timeoutMs)), [&] { return call->finished; }))
        {
            out = std::move (call->result);
            return true;
        }
    }

    // Given up: the path counts as hanging until this call ends.
    const std::lock_guard<std::mutex> hangingHeld (hangingLock);
    const std::lock_guard<std::mutex> held (call->lock);

    // The work may have finished between the end of the wait and these locks. With both held, a
    // call marked overdue has not yet set finished, so its thread is still to pass the check that
    // takes the count back.
    if (call->finished)
    {
        out = std::move (call->result);
        return true;
    }

    call->overdue = true;
    ++hanging[path];
    return false;
}

bool isSystemFolder (const std::string& path)
{
    for (const char* system : { "/proc", "/sys", "/dev" })
    {
        const auto length = std::strlen (system);

        // The character after the prefix must end the name: "/dev" and "/dev/shm" match, but
        // "/devices" has an 'i' at index 4 and does not.
        if (path.compare (0, length, system) == 0 && (path.size() == length || path[length] == '/'))
            return true;
    }

    return false;
}

/** Lists path's entries into entries; below, when depth > 0. Links are
    followed to tell what they name, but in the system's folders (where a
    process's open files are links) they are only named. */
FolderRead listInto (const std::string& path, std::vector<FolderEntry>& entries, int depth, bool follow)
{
    int fd;

    // O_DIRECTORY makes anything but a folder fail with ENOTDIR instead of being opened. An open
    // interrupted by a signal is tried again.
    do
        fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);

    if (fd < 0)
        return errno == ENOENT ? FolderRead::missing : errno == ENOTDIR ? FolderRead::notAFolder : FolderRead::failed;

    // From here dir owns fd, and closedir closes both; fd stays usable for fstatat until then.
    // Only when fdopendir fails must fd be closed by hand.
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
        // readdir returns null both at the end and on an error, and leaves errno alone at the end,
        // so errno must be cleared before each call to tell the two apart.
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

        // The recursion shares one entries vector, so the limit counts the whole tree. Exactly
        // maxFolderEntries names still give listed; one more gives tooMany.
        if (entries.size() >= maxFolderEntries)
        {
            result = FolderRead::tooMany;
            break;
        }

        FolderEntry item;
        item.file = juce::File (juce::String::fromUTF8 ((path + "/" + name).c_str()));
        struct stat info {};

        // A name that cannot be looked at is still listed, with its flags false and its size 0.
        if (::fstatat (fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        {
            item.owner = info.st_uid;
            item.link = S_ISLNK (info.st_mode);

            // Owner and link are already taken from the link itself, because a successful second
            // look overwrites info with the target's data. The flags and size below then describe
            // the target.
            if (item.link && (! follow || ::fstatat (fd, name.c_str(), &info, 0) != 0))
                info.st_mode = 0; // a link to nothing: neither file nor folder

            item.regular = S_ISREG (info.st_mode);
            item.folder = S_ISDIR (info.st_mode);
            item.size = item.regular ? (juce::int64) info.st_size : 0;
        }

        // Links to folders are listed but not entered, so a link that points back up the tree
        // cannot make the recursion go round.
        if (item.folder && ! item.link && depth > 0)
            below.push_back (path + "/" + name);

        entries.push_back (std::move (item));
    }

    ::closedir (dir);

    // The folders below are entered only after closedir, so one folder is open at a time, however
    // deep the tree.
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

std::string pathOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

bool matches (const juce::String& name, const juce::StringArray& wildcards)
{
    // One matching pattern is enough, and case counts: with "*.png;*.jpg", "a.jpg" matches the
    // second, while "a.JPG" matches neither.
    for (const auto& w : wildcards)
        if (name.matchesWildcard (w, false))
            return true;

    return false;
}

juce::Array<juce::File> select (const juce::File& folder, const juce::String& wildcard, int timeoutMs, int depth,
                                FolderRead* read, bool files)
{
    std::vector<FolderEntry> entries;
    const auto result = listFolder (folder, entries, timeoutMs, depth);

    if (read != nullptr)
        *read = result;

    juce::Array<juce::File> found;

    // A listing cut off at the limit still gives its first entries; a caller that needs to know it
    // is incomplete must look at read.
    if (result != FolderRead::listed && result != FolderRead::tooMany)
        return found;

    const auto wildcards = juce::StringArray::fromTokens (wildcard, ";", {});

    for (const auto& e : entries)
        if ((files ? e.regular : e.folder) && matches (e.file.getFileName(), wildcards))
            found.add (e.file);

    found.sort();
    return found;
}
}

FolderRead listFolder (const juce::File& folder, std::vector<FolderEntry>& entries, int timeoutMs, int depth)
{
    // Cleared before anything can fail, so a caller does not see entries of an earlier listing
    // after a timeout.
    entries.clear();
    const auto path = pathOf (folder);

    if (path.empty())
        return FolderRead::missing;

    if (isSystemFolder (path))
        return listInto (path, entries, depth, false);

    using Listed = std::pair<FolderRead, std::vector<FolderEntry>>;
    Listed listed;

    // The thread fills a vector of its own, which is moved out only when it answered in time. A
    // late listing therefore never touches the caller's entries.
    const auto answered = onOwnThread<Listed> (path, timeoutMs, listed, [path, depth]
    {
        Listed found;
        found.first = listInto (path, found.second, depth, true);
        return found;
    });

    if (! answered)
        return FolderRead::timedOut;

    entries = std::move (listed.second);
    return listed.first;
}

PlaceKind lookAt (const juce::File& place, int timeoutMs)
{
    const auto path = pathOf (place);

    if (path.empty())
        return PlaceKind::missing;

    PlaceKind kind = PlaceKind::failed;

    const auto answered = onOwnThread<PlaceKind> (path, timeoutMs, kind, [path]
    {
        // stat opens nothing, so a FIFO at the path cannot block it. errno belongs to the thread,
        // so it is turned into a PlaceKind here, not in the caller.
        struct stat info {};

        if (::stat (path.c_str(), &info) != 0)
            return errno == ENOENT || errno == ENOTDIR ? PlaceKind::missing : PlaceKind::failed;

        return S_ISDIR (info.st_mode) ? PlaceKind::folder : S_ISREG (info.st_mode) ? PlaceKind::file : PlaceKind::other;
    });

    return answered ? kind : PlaceKind::notAnswering;
}

juce::Array<juce::File> filesIn (const juce::File& folder, const juce::String& wildcard, int timeoutMs, int depth,
                                 FolderRead* read)
{
    return select (folder, wildcard, timeoutMs, depth, read, true);
}

juce::Array<juce::File> foldersIn (const juce::File& folder, const juce::String& wildcard, int timeoutMs, FolderRead* read)
{
    return select (folder, wildcard, timeoutMs, 0, read, false);
}

juce::String Copied::reason() const
{
    switch (result)
    {
        case CopyResult::copied:   return "copied";
        case CopyResult::exists:   return "a file of that name is already there";
        case CopyResult::missing:  return "it is gone";
        case CopyResult::notAFile: return "it is not a file";
        case CopyResult::tooLong:  return "it is larger than any picture KXQ Studio reads";
        case CopyResult::timedOut: return "the drive did not answer in time";
        case CopyResult::readFailed:
        case CopyResult::writeFailed:
            break;
    }

    // Only readFailed and writeFailed get this far. A full drive or quota has its own words;
    // otherwise the system's text is added when there is an error number, as in "it could not be
    // written (Permission denied)".
    if (error == ENOSPC || error == EDQUOT)
        return "no space left on the drive";

    const auto what = result == CopyResult::readFailed ? juce::String ("it could not be read")
                                                       : juce::String ("it could not be written");
    return error != 0 ? what + " (" + juce::String (std::strerror (error)) + ")" : what;
}

Copied copyRegularFile (const juce::File& source, const juce::File& target, juce::int64 limit, Existing existing,
                        int timeoutMs)
{
    // exists() follows links and is false for a link to nothing, hence the second test. This only
    // spares needless copying; a target that appears later is caught when the name is given.
    if (existing == Existing::keep && (target.exists() || target.isSymbolicLink()))
        return { CopyResult::exists, EEXIST };

    errno = 0;
    juce::File temporary;
    const int out = openTemporaryBeside (target, 0644, temporary);

    if (out < 0)
        return { CopyResult::writeFailed, errno };

    const auto started = std::chrono::steady_clock::now();
    Copied copied;

    const auto read = readFilePieces (source, (size_t) std::max ((juce::int64) 0, limit), [&] (const char* piece, size_t size)
    {
        // The clock is checked as each piece arrives, before it is written.
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() - started > std::chrono::milliseconds (timeoutMs))
        {
            copied = { CopyResult::timedOut, ETIMEDOUT };
            return false;
        }

        while (size > 0)
        {
            // write may take only part of a piece, so the loop moves on by what was taken: 3000 of
            // 4096 bytes leaves 1096 for the next round.
            const auto n = ::write (out, piece, size);

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
            {
                copied = { CopyResult::writeFailed, n < 0 ? errno : ENOSPC };
                return false;
            }

            piece += n;
            size -= (size_t) n;
        }

        return true;
    });

    switch (read)
    {
        case FileRead::read:     break;
        case FileRead::missing:  copied = { CopyResult::missing, ENOENT }; break;
        case FileRead::notAFile: copied = { CopyResult::notAFile, 0 }; break;
        case FileRead::tooLong:  copied = { CopyResult::tooLong, EFBIG }; break;
        case FileRead::failed:   copied = { CopyResult::readFailed, errno }; break;
    }

    // Every byte on disk before the copy takes the target's name (a full
    // drive may say so only here).
    if (copied.ok() && ::fsync (out) != 0)
        copied = { CopyResult::writeFailed, errno };

    // close comes first in the condition so that it runs after a failed copy too. Its own error
    // counts only when nothing failed before it.
    if (::close (out) != 0 && copied.ok())
        copied = { CopyResult::writeFailed, errno };

    const auto from = pathOf (temporary), to = pathOf (target);

    // After a link the file has two names, and the unlink below removes the temporary one. After a
    // rename that name is already gone, and after a failure the unlink removes the unfinished
    // copy.
    if (copied.ok())
    {
        if (existing == Existing::replace)
        {
            if (::rename (from.c_str(), to.c_str()) != 0)
                copied = { CopyResult::writeFailed, errno };
        }
        else if (::link (from.c_str(), to.c_str()) != 0)
        {
            // A link never takes the place of a file that came in between;
            // a drive without links gets a rename that must not either.
            const auto linkError = errno;

            if (linkError == EEXIST)
                copied = { CopyResult::exists, EEXIST };
            else if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
                copied = { errno == EEXIST ? CopyResult::exists : CopyResult::writeFailed, errno };
        }
    }

    ::unlink (from.c_str());

    if (copied.ok())
        syncFolder (target.getParentDirectory());

    return copied;
}

Copied moveRegularFile (const juce::File& source, const juce::File& target, juce::int64 limit)
{
    if (::rename (pathOf (source).c_str(), pathOf (target).c_str()) == 0)
    {
        syncFolder (target.getParentDirectory());
        return {};
    }

    // Only a move between file systems (EXDEV) goes on to a copy, and only there does limit apply;
    // a plain rename moves no bytes.
    if (errno != EXDEV)
        return { errno == ENOENT ? CopyResult::missing : CopyResult::writeFailed, errno };

    const auto copied = copyRegularFile (source, target, limit, Existing::replace);

    // The source goes only after the copy has its final name, so a failed move leaves it in place.
    if (copied.ok())
        ::unlink (pathOf (source).c_str());

    return copied;
}

bool copyFolderFiles (const juce::File& source, const juce::File& target, juce::int64 limit, int depth, int timeoutMs)
{
    std::vector<FolderEntry> entries;

    // A listing cut off at the entry limit counts as a failure too, before any file is copied.
    // timeoutMs bounds this listing, not the copies.
    if (listFolder (source, entries, timeoutMs, depth) != FolderRead::listed || target.createDirectory().failed())
        return false;

    for (const auto& e : entries)
    {
        // The path below source is kept: with source /a and target /b, /a/c/d.png goes to
        // /b/c/d.png.
        const auto to = target.getChildFile (e.file.getRelativePathFrom (source));

        // Real folders are made even when empty. A link to a folder fits neither branch and is
        // skipped, while a link to a regular file is copied as a file. What was copied before a
        // failure stays.
        if (e.folder && ! e.link)
        {
            if (to.createDirectory().failed())
                return false;
        }
        else if (e.regular)
        {
            if (to.getParentDirectory().createDirectory().failed()
                || ! copyRegularFile (e.file, to, limit, Existing::replace).ok())
                return false;
        }
    }

    return true;
}
}
