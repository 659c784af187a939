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
std::string pathOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

bool matches (const juce::String& name, const juce::StringArray& wildcards)
{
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

namespace
{
FolderRead listWithin (const juce::File& folder, std::vector<FolderEntry>& entries, int timeoutMs, int depth,
                       FolderEntry* itself)
{
    entries.clear();
    std::vector<ListedName> names;
    ListedName self;
    const auto result = listFolderNames (pathOf (folder), names, timeoutMs, depth, itself != nullptr ? &self : nullptr);
    entries.reserve (names.size());

    const auto convert = [] (const ListedName& n)
    {
        FolderEntry e;
        e.file = juce::File (juce::String::fromUTF8 (n.path.c_str()));
        e.regular = n.regular;
        e.folder = n.folder;
        e.link = n.link;
        e.size = (juce::int64) n.size;
        e.owner = n.owner;
        e.device = n.device;
        e.node = n.node;
        return e;
    };

    for (const auto& n : names)
        entries.push_back (convert (n));

    if (itself != nullptr)
        *itself = convert (self);

    return result;
}
}

FolderRead listFolder (const juce::File& folder, std::vector<FolderEntry>& entries, int timeoutMs, int depth)
{
    return listWithin (folder, entries, timeoutMs, depth, nullptr);
}

FolderRead listFolder (const juce::File& folder, std::vector<FolderEntry>& entries, FolderEntry& itself, int timeoutMs)
{
    itself = FolderEntry();
    const auto result = listWithin (folder, entries, timeoutMs, 0, &itself);
    itself.file = folder;
    itself.folder = itself.node != 0;
    return result;
}

PlaceKind lookAt (const juce::File& place, int timeoutMs)
{
    return lookAtPath (pathOf (place), timeoutMs);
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

    if (error == ENOSPC || error == EDQUOT)
        return "no space left on the drive";

    const auto what = result == CopyResult::readFailed ? juce::String ("it could not be read")
                                                       : juce::String ("it could not be written");
    return error != 0 ? what + " (" + juce::String (std::strerror (error)) + ")" : what;
}

Copied copyRegularFile (const juce::File& source, const juce::File& target, juce::int64 limit, Existing existing,
                        int timeoutMs)
{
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
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() - started > std::chrono::milliseconds (timeoutMs))
        {
            copied = { CopyResult::timedOut, ETIMEDOUT };
            return false;
        }

        while (size > 0)
        {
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

    if (::close (out) != 0 && copied.ok())
        copied = { CopyResult::writeFailed, errno };

    const auto from = pathOf (temporary), to = pathOf (target);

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

    if (errno != EXDEV)
        return { errno == ENOENT ? CopyResult::missing : CopyResult::writeFailed, errno };

    const auto copied = copyRegularFile (source, target, limit, Existing::replace);

    if (copied.ok())
        ::unlink (pathOf (source).c_str());

    return copied;
}

bool copyFolderFiles (const juce::File& source, const juce::File& target, juce::int64 limit, int depth, int timeoutMs)
{
    std::vector<FolderEntry> entries;

    if (listFolder (source, entries, timeoutMs, depth) != FolderRead::listed || target.createDirectory().failed())
        return false;

    for (const auto& e : entries)
    {
        const auto to = target.getChildFile (e.file.getRelativePathFrom (source));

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
