#include "library/TextFiles.h"

#include <cerrno>
#include <cstring>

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
