#include "library/TextFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace studio
{
namespace
{
/** The system's sentence for the last failed call, or empty when it left none. */
juce::String systemError()
{
    const auto code = errno;
    return code != 0 ? juce::String (std::strerror (code)) : juce::String();
}

/** Writes through a temporary file beside the target that is then moved over it. */
template <typename Write>
bool writeThroughTemporary (const juce::File& file, juce::String* error, Write&& write)
{
    const auto fail = [error] (const juce::String& sentence)
    {
        if (error != nullptr)
            *error = sentence;

        return false;
    };

    errno = 0;
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temp.getFile());

        if (out.failedToOpen())
            return fail (out.getStatus().getErrorMessage());

        if (! write (out))
            return fail (systemError());

        out.flush();

        if (out.getStatus().failed())
            return fail (out.getStatus().getErrorMessage());
    }

    errno = 0;

    if (! temp.overwriteTargetFileWithTemporary())
        return fail (systemError());

    return true;
}
}

bool writeFileText (const juce::File& file, const juce::String& text, const char* lineEnd, juce::String* error)
{
    return writeThroughTemporary (file, error, [&] (juce::OutputStream& out)
    {
        return out.writeText (text, false, false, lineEnd);
    });
}

bool writeFileWith (const juce::File& file, const std::function<bool (juce::OutputStream&)>& write)
{
    return writeThroughTemporary (file, nullptr, write);
}

bool fileHoldsBytes (const juce::File& file, const char* data, size_t size)
{
    if (! file.existsAsFile() || file.getSize() != (juce::int64) size)
        return false;

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return false;

    std::vector<char> piece ((size_t) 1 << 16);
    size_t at = 0;

    while (at < size)
    {
        const auto want = std::min (piece.size(), size - at);
        const auto got = in.read (piece.data(), (int) want);

        if (got <= 0 || std::memcmp (piece.data(), data + at, (size_t) got) != 0)
            return false;

        at += (size_t) got;
    }

    // The file may have grown since its size was looked at.
    char extra;
    return in.read (&extra, 1) == 0;
}

bool replaceFileText (const juce::File& file, const juce::String& text)
{
    return writeFileText (file, text, "\r\n");
}

juce::String toJsonText (const juce::var& value)
{
    return juce::JSON::toString (value, false, 15);
}

bool replaceFileJson (const juce::File& file, const juce::var& value)
{
    return replaceFileText (file, toJsonText (value));
}
}
