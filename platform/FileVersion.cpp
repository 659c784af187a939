/*
 * Takes a file's identity, size and times from one stat call, so they describe the same moment,
 * and turns them into a compact text for comparing.
 */
#include "platform/FileVersion.h"

#include <sys/stat.h>

namespace studio::platform
{
FileVersion fileVersion (const juce::File& file)
{
    struct stat info;
    FileVersion version;

    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return version;

    version.exists = true;
    // Widened to 64 bits before multiplying; 2 s and 5 ns give 2000000005.
    version.modifiedNs = (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec;
    version.changedNs = (juce::int64) info.st_ctim.tv_sec * 1000000000 + (juce::int64) info.st_ctim.tv_nsec;
    version.size = (juce::int64) info.st_size;
    version.device = (juce::uint64) info.st_dev;
    version.inode = (juce::uint64) info.st_ino;
    return version;
}

juce::String FileVersion::token() const
{
    if (! exists)
        return "0";

    // The dashes keep neighbouring hex fields from running together.
    return juce::String::toHexString (modifiedNs) + "-" + juce::String::toHexString (changedNs) + "-"
         + juce::String::toHexString (size) + "-" + juce::String::toHexString ((juce::int64) inode);
}
}
