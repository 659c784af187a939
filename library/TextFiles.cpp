#include "library/TextFiles.h"

#include "parse/FileBytes.h"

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
    const auto made = guarded::makeTemporaryBeside (file);

    if (made == juce::File())
        return fail (systemError());

    juce::TemporaryFile temp (file, made);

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

    // The stream's flush has made the bytes durable (fsync) before the swap;
    // after it the folder's entry is made durable too, so a power cut leaves
    // the old file or the new one, never an empty one.
    errno = 0;

    if (! temp.overwriteTargetFileWithTemporary())
        return fail (systemError());

    guarded::syncFolder (file.getParentDirectory());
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
    if (file.getSize() != (juce::int64) size)
        return false;

    // Read past size bytes, the file (which may have grown since its size was
    // looked at) is too long: not the same.
    size_t at = 0;
    bool same = true;

    const auto read = guarded::readFilePieces (file, size, [&] (const char* piece, size_t got)
    {
        same = std::memcmp (piece, data + at, got) == 0;
        at += got;
        return same;
    });

    return read == guarded::FileRead::read && same && at == size;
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

bool replaceStoredJson (const juce::File& file, guarded::Shape shape, const juce::var& value)
{
    juce::var unused;
    return guarded::readForChange (file, shape, unused) && replaceFileJson (file, value);
}

bool setStoredMember (const juce::File& file, const juce::String& key, const juce::var& value)
{
    juce::var object;

    if (! guarded::readForChange (file, guarded::Shape::object, object))
        return false;

    object.getDynamicObject()->setProperty (key, value);
    return replaceFileJson (file, object);
}
}
