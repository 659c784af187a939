#pragma once

// The name every save of ours gives its temporary file beside the file it
// replaces: ".kxq-saving-" and 32 random hexadecimal digits, then ".tmp". No
// user and no other program makes such a name, so the clean-up of saves cut
// short can take exactly this form and nothing else, even in a folder the
// user chose. Header only: the lean helper programs use it too.

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace studio::guarded
{
inline const char* const temporaryPrefix = ".kxq-saving-";
inline const char* const temporarySuffix = ".tmp";
inline constexpr int temporaryDigits = 32;

/** A new name of the form above (128 bits from the system's random source). */
inline juce::String newTemporaryName()
{
    unsigned char bytes[temporaryDigits / 2] {};
    size_t have = 0;

    while (have < sizeof (bytes))
    {
        const auto n = ::getrandom (bytes + have, sizeof (bytes) - have, 0);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        have += (size_t) n;
    }

    // Without the system's source the name is still unlikely to be taken,
    // and taking it is refused (see openTemporaryBeside).
    for (; have < sizeof (bytes); ++have)
        bytes[have] = (unsigned char) juce::Random::getSystemRandom().nextInt (256);

    return juce::String (temporaryPrefix) + juce::String::toHexString (bytes, (int) sizeof (bytes), 0) + temporarySuffix;
}

/** True only for a name of exactly that form. */
inline bool isOwnTemporaryName (const juce::String& name)
{
    const auto prefix = juce::String (temporaryPrefix), suffix = juce::String (temporarySuffix);

    if (name.length() != prefix.length() + temporaryDigits + suffix.length() || ! name.startsWith (prefix)
        || ! name.endsWith (suffix))
        return false;

    return name.substring (prefix.length(), prefix.length() + temporaryDigits).containsOnly ("0123456789abcdef");
}

/** The variable naming the record of the folders saves of ours write to. */
inline const char* const saveFoldersVariable = "KXQ_STUDIO_SAVE_FOLDERS";

/** The most of the record looked through for a line already there: far
    more than one line a folder takes; a longer record is made small again
    at the next start. */
inline constexpr size_t recordLookLimit = 4 * 1024 * 1024;

/** Whether the record open at fd (a regular file) holds this line already. */
inline bool recordHolds (int fd, const std::string& line)
{
    std::string text;
    char piece[65536];

    while (text.size() < recordLookLimit)
    {
        const auto n = ::pread (fd, piece, sizeof (piece), (off_t) text.size());

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        text.append (piece, (size_t) n);
    }

    return text.compare (0, line.size(), line) == 0 || text.find ("\n" + line) != std::string::npos;
}

/** Adds the folder to the record the variable names (one full path a line),
    before a save makes its temporary file there, unless the record holds it
    already (each of our programs, a scanner run per plug-in too, would
    otherwise add it again): so the start's clean-up of saves cut short knows
    every folder a save of ours, of any of our programs, wrote to, and no
    list of them is kept by hand. Nothing when the variable is not set. */
inline void recordSaveFolder (const juce::File& folder)
{
    static std::mutex lock;
    static std::set<std::string> recorded;
    const char* record = std::getenv (saveFoldersVariable);

    if (record == nullptr || *record != '/')
        return;

    const auto path = folder.getFullPathName().toStdString() + "\n";
    const std::lock_guard<std::mutex> held (lock);

    if (! recorded.insert (path).second)
        return;

    const int fd = ::open (record, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);

    if (fd < 0)
        return;

    struct stat info {};

    // One write per line (O_APPEND): lines of two programs never mix.
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && ! recordHolds (fd, path)
        && ::write (fd, path.data(), path.size()) < 0)
        recorded.erase (path); // told again with the next save there

    ::close (fd);
}

/** Creates a new empty temporary file beside target and opens it for writing:
    made afresh (never an existing file, never through a link) with mode, less
    the umask. Returns the descriptor and sets made, or returns -1 with errno
    set when no file could be made. */
inline int openTemporaryBeside (const juce::File& target, mode_t mode, juce::File& made)
{
    recordSaveFolder (target.getParentDirectory());

    for (int tries = 0; tries < 8; ++tries)
    {
        const auto file = target.getSiblingFile (newTemporaryName());
        int fd;

        do
            fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        while (fd < 0 && errno == EINTR);

        if (fd >= 0)
        {
            made = file;
            return fd;
        }

        if (errno != EEXIST)
            return -1;
    }

    return -1;
}

/** openTemporaryBeside with the mode the framework gives new files (0644),
    closed again: the file to write and then move over target, or an empty
    file with errno set when none could be made. */
inline juce::File makeTemporaryBeside (const juce::File& target)
{
    juce::File made;
    const int fd = openTemporaryBeside (target, 0644, made);

    if (fd < 0)
        return {};

    ::close (fd);
    return made;
}
}
