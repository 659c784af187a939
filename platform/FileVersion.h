#pragma once

#include <juce_core/juce_core.h>

namespace studio::platform
{
/** What tells one version of a file from another: its modification and
    status-change times to the nanosecond, its size, and which file it is
    (device and inode, so a file swapped in by rename counts as new even
    when its times and size match the old one). Two writes within one
    clock tick of the file system carry the same times, so deciding
    "changed" from a time alone can miss the second; together with the size
    and the inode it cannot for files that only grow or are replaced whole. */
struct FileVersion
{
    bool exists = false;
    juce::int64 modifiedNs = 0;
    juce::int64 changedNs = 0;
    juce::int64 size = 0;
    juce::uint64 device = 0;
    juce::uint64 inode = 0;

    /** The modification time to the millisecond. */
    juce::int64 modifiedMs() const noexcept { return modifiedNs / 1000000; }

    /** A short text of every field, for keys and version marks; "0" for a
        missing file. */
    juce::String token() const;

    bool operator== (const FileVersion& other) const noexcept
    {
        return exists == other.exists && modifiedNs == other.modifiedNs && changedNs == other.changedNs
            && size == other.size && device == other.device && inode == other.inode;
    }

    bool operator!= (const FileVersion& other) const noexcept { return ! operator== (other); }
};

/** The file's version (following symbolic links); a missing file gives a
    version with exists false. */
FileVersion fileVersion (const juce::File& file);
}
