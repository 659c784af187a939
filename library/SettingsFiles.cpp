#include "library/SettingsFiles.h"

#include "library/GuardedParse.h"
#include "library/TextFiles.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace studio::settingsfiles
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

juce::String stamp()
{
    return juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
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

        at = skipSpaces (s, at + 1);
        const auto valueEnd = endOfValue (s, at);

        if (valueEnd == std::string::npos)
            break;

        const auto valueText = fromUtf8 (s, at, valueEnd);

        if (guarded::jsonTooDeep (valueText))
            break;

        const auto value = juce::JSON::fromString (valueText);

        // fromString gives void for anything it cannot read; "null" is void too.
        if (value.isVoid() && valueText.trim() != "null")
            break;

        object->setProperty (key.toString(), value);

        i = skipSpaces (s, valueEnd);

        if (i >= s.size() || s[i] != ',')
            break;

        i = skipSpaces (s, i + 1);
    }

    return result;
}

Contents read (const juce::File& file)
{
    Contents contents { juce::var (new juce::DynamicObject()), false };

    if (! file.exists())
        return contents;

    juce::FileInputStream in (file);

    if (! file.existsAsFile() || in.failedToOpen())
    {
        contents.damaged = true;
        return contents;
    }

    const auto text = in.readEntireStreamAsString();
    const auto parsed = guarded::parseJson (text);

    if (parsed.getDynamicObject() != nullptr)
    {
        contents.object = parsed;
        return contents;
    }

    contents.damaged = true;
    contents.object = readableMembers (text);
    return contents;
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

        if (errno != EEXIST)
            return file.moveFileTo (aside) ? aside : juce::File();
    }

    return {};
}

bool readForChange (const juce::File& file, juce::var& object)
{
    auto contents = read (file);
    object = contents.object;

    // Something other than a file in its place is not ours to move.
    if (file.exists() && ! file.existsAsFile())
        return false;

    return ! contents.damaged || keepAside (file) != juce::File();
}

bool write (const juce::File& file, const juce::var& object)
{
    juce::var unused;
    return readForChange (file, unused) && replaceFileJson (file, object);
}

bool setMember (const juce::File& file, const juce::String& key, const juce::var& value)
{
    juce::var object;

    if (! readForChange (file, object))
        return false;

    object.getDynamicObject()->setProperty (key, value);
    return replaceFileJson (file, object);
}
}
