/*
 * Finds the test's home folders and prepares files in the states tests need: exact bytes, a
 * plug-in list, a set time, or a path that cannot be written.
 */
#include "tests/support/TestFiles.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace studio::test
{
juce::File home()
{
    // Read afresh on each call, because the test main points HOME at a new folder after each test.
    return juce::File (juce::String (std::getenv ("HOME")));
}

juce::File supportFolder()
{
    return juce::File (juce::String (std::getenv ("XDG_CONFIG_HOME"))).getChildFile ("KXQ Studio");
}

void writeBytes (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    // appendText adds to what is there, so the old file has to go first.
    file.deleteFile();
    file.appendText (text, false, false, nullptr);
}

juce::String readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block.toString();
}

void writePluginsXml (const juce::Array<juce::PluginDescription>& types)
{
    juce::KnownPluginList list;

    for (const auto& t : types)
        list.addType (t);

    writeBytes (supportFolder().getChildFile ("plugins.xml"), list.createXml()->toString());
}

void setModifiedMs (const juce::File& file, juce::int64 msSinceEpoch)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    // 1500 ms becomes 1 s and 500000000 ns.
    times[1].tv_sec = (time_t) (msSinceEpoch / 1000);
    times[1].tv_nsec = (long) (msSinceEpoch % 1000) * 1000000;
    ::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0);
}

bool overwriteInPlace (const juce::File& file, const juce::String& text)
{
    // Without O_CREAT a missing file fails, and without O_TRUNC any bytes past the text stay.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);

    if (fd < 0)
        return false;

    const auto size = text.getNumBytesAsUTF8();
    const auto written = ::pwrite (fd, text.toRawUTF8(), size, 0);
    ::close (fd);
    return written == (ssize_t) size;
}

void blockWithFolder (const juce::File& file)
{
    file.deleteRecursively();
    file.getChildFile ("keep").create();
}
}
