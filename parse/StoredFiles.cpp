#include "parse/StoredFiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

namespace studio::guarded
{
namespace
{
bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skipSpaces (const std::string& s, size_t i)
{
    while (i < s.size() && isSpace (s[i]))
        ++i;

    return i;
}

/** The index just past the string that opens at i, or npos when it never closes. */
size_t endOfString (const std::string& s, size_t i)
{
    for (++i; i < s.size(); ++i)
    {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }

    return std::string::npos;
}

/** The index just past the value that starts at i, or npos when it is cut off. */
size_t endOfValue (const std::string& s, size_t i)
{
    if (i >= s.size())
        return std::string::npos;

    if (s[i] == '"')
        return endOfString (s, i);

    if (s[i] == '[' || s[i] == '{')
    {
        int depth = 0;

        for (; i < s.size(); ++i)
        {
            const char c = s[i];

            if (c == '"')
            {
                i = endOfString (s, i);

                if (i == std::string::npos)
                    return i;

                --i;
            }
            else if (c == '[' || c == '{')
                ++depth;
            else if ((c == ']' || c == '}') && --depth == 0)
                return i + 1;
        }

        return std::string::npos;
    }

    // A number, true, false or null: ends at a separator, which must be there.
    for (; i < s.size(); ++i)
        if (s[i] == ',' || s[i] == '}' || s[i] == ']' || isSpace (s[i]))
            return i;

    return std::string::npos;
}

juce::String fromUtf8 (const std::string& s, size_t start, size_t end)
{
    return juce::String::fromUTF8 (s.data() + start, (int) (end - start));
}

/** Reads the value that starts at i into value; the index past it, or npos. */
size_t readValue (const std::string& s, size_t i, juce::var& value)
{
    const auto end = endOfValue (s, i);

    if (end == std::string::npos)
        return end;

    const auto text = fromUtf8 (s, i, end);

    if (jsonTooDeep (text))
        return std::string::npos;

    value = juce::JSON::fromString (text);

    // fromString gives void for anything it cannot read; "null" is void too.
    if (value.isVoid() && text.trim() != "null")
        return std::string::npos;

    return end;
}

juce::String stamp()
{
    return juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
}

juce::var empty (Shape shape)
{
    return shape == Shape::object ? juce::var (new juce::DynamicObject()) : juce::var (juce::Array<juce::var>());
}

bool hasShape (const juce::var& value, Shape shape)
{
    return shape == Shape::object ? value.getDynamicObject() != nullptr && ! value.isArray() : value.isArray();
}
}

juce::var readableMembers (const juce::String& text)
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);

    const std::string s (text.toRawUTF8(), text.getNumBytesAsUTF8());
    auto i = skipSpaces (s, 0);

    if (i >= s.size() || s[i] != '{')
        return result;

    for (i = skipSpaces (s, i + 1); i < s.size() && s[i] == '"';)
    {
        const auto keyEnd = endOfString (s, i);

        if (keyEnd == std::string::npos)
            break;

        auto keyText = fromUtf8 (s, i, keyEnd);
        auto keyPointer = keyText.getCharPointer();
        juce::var key;

        if (juce::JSON::parseQuotedString (keyPointer, key).failed())
            break;

        auto at = skipSpaces (s, keyEnd);

        if (at >= s.size() || s[at] != ':')
            break;

        juce::var value;
        const auto valueEnd = readValue (s, skipSpaces (s, at + 1), value);

        if (valueEnd == std::string::npos)
            break;

        object->setProperty (key.toString(), value);

        i = skipSpaces (s, valueEnd);

        if (i >= s.size() || s[i] != ',')
            break;

        i = skipSpaces (s, i + 1);
    }

    return result;
}

juce::var readableElements (const juce::String& text)
{
    juce::Array<juce::var> elements;

    const std::string s (text.toRawUTF8(), text.getNumBytesAsUTF8());
    auto i = skipSpaces (s, 0);

    if (i < s.size() && s[i] == '[')
    {
        for (i = skipSpaces (s, i + 1); i < s.size() && s[i] != ']';)
        {
            juce::var value;
            const auto end = readValue (s, i, value);

            if (end == std::string::npos)
                break;

            elements.add (value);
            i = skipSpaces (s, end);

            if (i >= s.size() || s[i] != ',')
                break;

            i = skipSpaces (s, i + 1);
        }
    }

    return juce::var (elements);
}

Stored readStored (const juce::File& file, Shape shape, size_t limit)
{
    Stored stored { empty (shape), false };
    juce::String text;
    const auto read = readFileText (file, text, limit);

    if (read == FileRead::missing)
        return stored;

    // A directory, FIFO, device or socket in a stored file's place, a file
    // too long or one that cannot be read is damaged, and nothing of it is read.
    stored.damaged = true;

    if (read != FileRead::read)
        return stored;

    const auto parsed = parseJson (text);

    if (hasShape (parsed, shape))
    {
        stored.value = parsed;
        stored.damaged = false;
        return stored;
    }

    stored.value = shape == Shape::object ? readableMembers (text) : readableElements (text);
    return stored;
}

juce::File keepAside (const juce::File& file)
{
    const auto base = file.getFileNameWithoutExtension() + ".damaged-" + stamp();

    for (int n = 1; n < 1000; ++n)
    {
        const auto aside = file.getSiblingFile (base + (n > 1 ? "-" + juce::String (n) : juce::String())
                                                + file.getFileExtension());

        if (aside.exists())
            continue;

        // rename() would replace a file that appeared in between; link() never does.
        if (::link (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0)
        {
            ::unlink (file.getFullPathName().toRawUTF8());
            return aside;
        }

        // A drive without links: a rename that never replaces (never a
        // copy, which would read a FIFO or a device in the file's place).
        if (errno != EEXIST)
            return ::renameat2 (AT_FDCWD, file.getFullPathName().toRawUTF8(), AT_FDCWD, aside.getFullPathName().toRawUTF8(),
                                RENAME_NOREPLACE) == 0
                     ? aside
                     : juce::File();
    }

    return {};
}

bool readForChange (const juce::File& file, Shape shape, juce::var& value, size_t limit)
{
    const auto stored = readStored (file, shape, limit);
    value = stored.value;

    // A folder in its place is not ours to move: nothing is written. A FIFO,
    // socket or device (or a link to one) is moved aside as it stands, a link
    // as the link, so the rewrite replaces nothing.
    struct stat info {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode))
        return false;

    return ! stored.damaged || keepAside (file) != juce::File();
}

bool makePrivate (const juce::File& file)
{
    struct stat info {};
    const auto path = file.getFullPathName().toRawUTF8();
    return ::lstat (path, &info) == 0 && S_ISREG (info.st_mode) && ::chmod (path, 0600) == 0;
}

bool isOlderTemporaryName (const juce::String& fileName)
{
    // ".<name>_temp<hex>[<number>]<.ext>", the framework's temporary file beside
    // its target; ".<name>.json.<hex>[.tmp]", the private writes' own.
    static const std::regex framework (R"(^\..+_temp[0-9a-f]{1,8}(_?[0-9]{1,4})?(\.[^.]+)?$)");
    static const std::regex privately (R"(^\..+\.json\.[0-9a-f]{1,16}(\.tmp)?$)");
    const auto name = fileName.toStdString();
    return std::regex_match (name, framework) || std::regex_match (name, privately);
}

bool isTemporaryName (const juce::String& fileName)
{
    return isOwnTemporaryName (fileName) || isOlderTemporaryName (fileName);
}

int removeCutShortSaves (const juce::File& folder, FolderUse use, FolderRead* read, int timeoutMs)
{
    int removed = 0;
    const auto user = ::geteuid();
    std::vector<FolderEntry> entries;
    const auto listed = listFolder (folder, entries, timeoutMs);

    if (read != nullptr)
        *read = listed;

    for (const auto& entry : entries)
    {
        const auto& file = entry.file;
        const auto name = file.getFileName();

        if (! isOwnTemporaryName (name) && ! (use == FolderUse::oursAlone && isOlderTemporaryName (name)))
            continue;

        // Only a regular file of ours: never a link, a folder or anything
        // else, looked at again right before it goes.
        struct stat info {};

        if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_uid != user)
            continue;

        if (::unlink (file.getFullPathName().toRawUTF8()) == 0)
            ++removed;
    }

    return removed;
}

bool syncFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return false;

    const bool synced = ::fsync (fd) == 0;
    ::close (fd);
    return synced;
}
}
