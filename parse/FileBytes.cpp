/*
 * Reads regular files under a byte limit and reports why a read gave nothing, instead of waiting
 * on or trusting what sits at the path. Each reader first goes through openRegular, which fills a
 * Descriptor and the file's stat data; the Descriptor then closes the file on whichever return is
 * taken. Sizes from stat serve to refuse early or to size buffers, while the whole-file and
 * piecewise readers enforce the limit on bytes that really arrive. Reads cut short by a signal are
 * repeated. No state is kept between calls.
 */
#include "parse/FileBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace studio::guarded
{
namespace
{
// Owns an open descriptor, with -1 for none. It must not be copied: both copies would close the
// same number.
struct Descriptor
{
    int fd = -1;
    ~Descriptor() { if (fd >= 0) ::close (fd); }
};
}

bool isSpecialFile (const juce::File& file)
{
    // stat follows links, so a link is judged by its target. A failed stat also gives false, so
    // false does not mean that a file is there.
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode);
}

namespace
{
/** Opens a regular file for reading: looked at before opening (opening a
    device or a FIFO can itself wait or have effects) and again after (what
    was opened may not be what was looked at). */
FileRead openRegular (const juce::File& file, Descriptor& in, struct stat& info)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return FileRead::missing;

    // ENOTDIR means a part of the path above the name is not a folder, so nothing can be there
    // either.
    if (::stat (path.toRawUTF8(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? FileRead::missing : FileRead::failed;

    if (! S_ISREG (info.st_mode))
        return FileRead::notAFile;

    // O_NONBLOCK keeps the open from waiting if a FIFO took the file's place after the stat above.
    do
        in.fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (in.fd < 0 && errno == EINTR);

    if (in.fd < 0)
        return errno == ENOENT ? FileRead::missing : FileRead::failed;

    // Overwrites info with the data of the file really opened, so callers size and limit by that
    // one.
    if (::fstat (in.fd, &info) != 0)
        return FileRead::failed;

    return S_ISREG (info.st_mode) ? FileRead::read : FileRead::notAFile;
}

/** Reads what is left into buffer from have on, growing it up to limit + 1 bytes. */
FileRead readUpTo (int fd, std::string& buffer, size_t& have, size_t limit)
{
    for (;;)
    {
        if (have == buffer.size())
        {
            if (have > limit)
                return FileRead::tooLong;

            // With a limit of 10000 and a full buffer of 4096, the size goes to 8192, then to
            // 10001. It always grows here, since a zero-length read would pass for the end of the
            // file.
            buffer.resize (std::min (limit + 1, std::max (have * 2, (size_t) 4096)));
        }

        const auto n = ::read (fd, buffer.data() + have, buffer.size() - have);

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
            return FileRead::failed;

        if (n == 0)
            return have > limit ? FileRead::tooLong : FileRead::read;

        have += (size_t) n;
    }
}
}

FileRead readFileBytes (const juce::File& file, std::string& bytes, size_t limit)
{
    bytes.clear();
    Descriptor in;
    struct stat info {};

    if (const auto opened = openRegular (file, in, info); opened != FileRead::read)
        return opened;

    if (info.st_size > 0 && (unsigned long long) info.st_size > (unsigned long long) limit)
        return FileRead::tooLong;

    // The reported size is only a hint: the bytes are counted as they come,
    // one past the limit at most.
    std::string read;
    // The extra byte lets a file of 100 bytes meet its end in a buffer of 101 without growing it;
    // at the limit, it is the byte that proves the file too long.
    read.resize (std::min ((size_t) info.st_size, limit) + 1);
    size_t have = 0;
    const auto result = readUpTo (in.fd, read, have, limit);

    if (result == FileRead::read)
    {
        read.resize (have);
        bytes = std::move (read);
    }

    return result;
}

// Pieces are handed over before the outcome is known, so on tooLong or failed the caller may
// already hold a part and must drop it. An empty file gives read without a call to piece.
FileRead readFilePieces (const juce::File& file, size_t limit, const std::function<bool (const char*, size_t)>& piece)
{
    Descriptor in;
    struct stat info {};

    if (const auto opened = openRegular (file, in, info); opened != FileRead::read)
        return opened;

    if (info.st_size > 0 && (unsigned long long) info.st_size > (unsigned long long) limit)
        return FileRead::tooLong;

    std::vector<char> buffer ((size_t) 1 << 16);
    size_t total = 0;

    for (;;)
    {
        const auto n = ::read (in.fd, buffer.data(), buffer.size());

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
            return FileRead::failed;

        if (n == 0)
            return FileRead::read;

        total += (size_t) n;

        // Checked before the hand-over, so piece never gets more than limit bytes in total;
        // fileHoldsBytes relies on this to compare within its data.
        if (total > limit)
            return FileRead::tooLong;

        if (! piece (buffer.data(), (size_t) n))
            return FileRead::read;
    }
}

FileRead readFileStart (const juce::File& file, size_t count, std::string& bytes)
{
    bytes.clear();
    std::string read;

    // The largest size_t as limit switches the length check off; the callback ends the reading
    // instead.
    const auto result = readFilePieces (file, (size_t) -1, [&] (const char* piece, size_t size)
    {
        // The subtraction cannot wrap, because reading stops once count is reached. For a count of
        // 100000 after a piece of 65536, at most 34464 more are taken.
        read.append (piece, std::min (size, count - read.size()));
        return read.size() < count;
    });

    if (result == FileRead::read)
        bytes = std::move (read);

    return result;
}

FileRead readFileEnd (const juce::File& file, size_t count, std::string& bytes)
{
    bytes.clear();
    Descriptor in;
    struct stat info {};

    if (const auto opened = openRegular (file, in, info); opened != FileRead::read)
        return opened;

    const auto size = (size_t) std::max ((off_t) 0, info.st_size);
    // For a size of 10 and a count of 4 this is 6; a count above the size gives 0, the whole file.
    const auto from = size - std::min (size, count);
    std::string read (size - from, '\0');
    size_t have = 0;

    while (have < read.size())
    {
        const auto n = ::pread (in.fd, read.data() + have, read.size() - have, (off_t) (from + have));

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
            return FileRead::failed;

        // The file shrank after its size was taken; what was read so far is kept.
        if (n == 0)
            break;

        have += (size_t) n;
    }

    read.resize (have);
    bytes = std::move (read);
    return FileRead::read;
}

FileRead readFileText (const juce::File& file, juce::String& text, size_t limit)
{
    text.clear();
    std::string bytes;
    const auto result = readFileBytes (file, bytes, limit);

    // An empty file gives empty text with read, and failures leave the text empty too, so only the
    // result tells them apart.
    if (result == FileRead::read && ! bytes.empty())
        text = juce::String::createStringFromData (bytes.data(), (int) bytes.size());

    return result;
}

bool sameFileBytes (const juce::File& a, const juce::File& b, size_t limit)
{
    Descriptor inA, inB;
    struct stat infoA {}, infoB {};

    if (openRegular (a, inA, infoA) != FileRead::read || openRegular (b, inB, infoB) != FileRead::read
        || infoA.st_size != infoB.st_size || (unsigned long long) infoA.st_size > (unsigned long long) limit)
        return false;

    std::vector<char> pieceA ((size_t) 1 << 16), pieceB (pieceA.size());
    size_t total = 0;

    for (;;)
    {
        // Fills the piece unless the file ends, as single reads may come back short at different
        // places in the two files. Unequal counts then mean unequal lengths.
        const auto readAll = [] (int fd, std::vector<char>& piece) -> ssize_t
        {
            size_t have = 0;

            while (have < piece.size())
            {
                const auto n = ::read (fd, piece.data() + have, piece.size() - have);

                if (n < 0 && errno == EINTR)
                    continue;

                if (n < 0)
                    return -1;

                if (n == 0)
                    break;

                have += (size_t) n;
            }

            return (ssize_t) have;
        };

        const auto nA = readAll (inA.fd, pieceA), nB = readAll (inB.fd, pieceB);

        if (nA < 0 || nB < 0 || nA != nB || std::memcmp (pieceA.data(), pieceB.data(), (size_t) nA) != 0)
            return false;

        if (nA == 0)
            return true;

        // Counted again because both files may have grown since their sizes were compared.
        total += (size_t) nA;

        if (total > limit)
            return false;
    }
}
}
