// Process and socket facts, read from /proc.

#include "platform/Processes.h"

#include "parse/FolderFiles.h"

#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace studio::platform
{
namespace
{
/** A whole /proc file (their sizes read as 0, so read until the end). */
juce::MemoryBlock readProcFile (const juce::String& path)
{
    // Stays empty when the file cannot be opened, which callers see as a file without content.
    juce::MemoryBlock data;
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return data;

    char buffer[16384];

    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));

        // A read error ends the loop like the end of the file and keeps what was read so far. The
        // size is tested before appending, so the result can pass 4 MiB by at most one buffer.
        if (n <= 0 || data.getSize() > 4 * 1024 * 1024)
            break;

        data.append (buffer, (size_t) n);
    }

    ::close (fd);
    return data;
}

/** NUL-separated strings, up to the first empty one. */
juce::StringArray nulSeparated (const juce::MemoryBlock& data)
{
    juce::StringArray strings;
    const auto* bytes = static_cast<const char*> (data.getData());
    size_t start = 0;

    for (size_t i = 0; i < data.getSize(); ++i)
    {
        if (bytes[i] == 0)
        {
            if (i == start)
                break;

            // For the bytes a, NUL, b, NUL, the first NUL at index 1 adds "a" and moves start to
            // 2, and the one at index 3 adds "b".
            strings.add (juce::String::fromUTF8 (bytes + start, (int) (i - start)));
            start = i + 1;
        }
    }

    // The last string may lack its closing NUL.
    if (start < data.getSize())
        strings.add (juce::String::fromUTF8 (bytes + start, (int) (data.getSize() - start)));

    return strings;
}

/** Socket inodes listening on the port, from one of /proc/net/tcp and tcp6. */
void listeningInodes (const juce::String& table, int port, std::set<juce::String>& inodes)
{
    // A table that cannot be read, such as tcp6 on a system without IPv6, gives no lines and so
    // adds no inodes.
    const auto text = readProcFile (table).toString();
    auto lines = juce::StringArray::fromLines (text);

    for (int i = 1; i < lines.size(); ++i)   // the first line names the columns
    {
        auto fields = juce::StringArray::fromTokens (lines[i].trim(), " ", "");
        // The columns are padded with runs of spaces; the empty tokens these produce would shift
        // the indices used below.
        fields.removeEmptyStrings();

        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        if (fields.size() < 10 || fields[3] != "0A")
            continue;

        // Both numbers are hexadecimal, and only the port after the last colon counts:
        // "0100007F:1F90" gives "1F90", which is 8080. State 0A, tested above, is a listening
        // socket.
        const auto portHex = fields[1].fromLastOccurrenceOf (":", false, false);

        if (portHex.getHexValue32() == port && portHex.isNotEmpty())
            inodes.insert (fields[9]);
    }
}
}

std::vector<pid_t> listeningProcesses (int port)
{
    // The inode joins the two halves of the search: the tables give it for a port, and a process's
    // descriptor links name it.
    std::set<juce::String> inodes;
    listeningInodes ("/proc/net/tcp", port, inodes);
    listeningInodes ("/proc/net/tcp6", port, inodes);

    std::vector<pid_t> pids;

    if (inodes.empty())
        return pids;

    std::vector<guarded::FolderEntry> processes;
    guarded::listFolder (juce::File ("/proc"), processes);

    for (const auto& process : processes)
    {
        const auto name = process.file.getFileName();

        // In /proc the folders with numeric names are the processes.
        if (! name.containsOnly ("0123456789"))
            continue;

        const auto pid = (pid_t) name.getIntValue();
        const auto fdFolder = "/proc/" + name + "/fd";
        std::vector<guarded::FolderEntry> fds;

        // A process may have ended since the listing, or belong to another user whose descriptors
        // cannot be read; it is then left out of the result.
        if (guarded::listFolder (juce::File (fdFolder), fds) != guarded::FolderRead::listed)
            continue;

        bool holds = false;

        for (const auto& fd : fds)
        {
            char target[256];
            const auto path = fd.file.getFullPathName();
            // readlink writes no terminating zero, so one byte is kept free for it.
            const auto n = ::readlink (path.toRawUTF8(), target, sizeof (target) - 1);

            if (n <= 0)
                continue;

            target[n] = 0;
            const juce::String link (target);

            // A link "socket:[12345]" is cut to "12345", the form in which the table gives the
            // inode.
            if (link.startsWith ("socket:[")
                && inodes.count (link.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false)) > 0)
            {
                // One match is enough, so a process is reported once even when it holds several
                // such sockets. The outer loop goes on, as processes can share a socket after a
                // fork.
                holds = true;
                break;
            }
        }

        if (holds)
            pids.push_back (pid);
    }

    return pids;
}

ProcessDetails processDetails (pid_t pid)
{
    ProcessDetails details;

    if (pid <= 0)
        return details;

    const auto folder = "/proc/" + juce::String (pid);

    char target[4096];
    const auto n = ::readlink ((folder + "/exe").toRawUTF8(), target, sizeof (target) - 1);

    // Without a readable exe link, as for kernel threads, the details stay at their defaults with
    // found false.
    if (n <= 0)
        return details;

    target[n] = 0;
    details.executable = juce::File (juce::String::fromUTF8 (target, (int) n));

    // The line lists the real, effective, saved and file-system ids in that order; parsing stops
    // after the first number, the real id.
    for (const auto& line : juce::StringArray::fromLines (readProcFile (folder + "/status").toString()))
        if (line.startsWith ("Uid:"))
            details.owner = (uid_t) line.substring (4).trim().getLargeIntValue();

    details.arguments = nulSeparated (readProcFile (folder + "/cmdline"));
    details.environment = nulSeparated (readProcFile (folder + "/environ"));
    // Only the owner decides this from here on: arguments or environment may be empty while found
    // is true.
    details.found = details.owner != (uid_t) -1;
    return details;
}
}
