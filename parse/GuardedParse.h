#pragma once

#include "parse/FileBytes.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace studio::guarded
{
/** The framework's JSON and XML parsers recurse once per level of nesting,
    so a document nested a hundred thousand levels deep overflows the stack.
    Every parse of text that comes from outside (files, the page, the network,
    other processes) goes through these functions, which refuse text longer
    than maxBytes and measure the nesting with a flat scan, refusing anything
    deeper than no real document ever is. Stored files are read through
    StoredFiles.h, which adds the keep-aside rule for damaged files.

    Nothing here depends on more than the framework's core, so every layer
    can use it. */
constexpr int maxDepth = 256;

/** The longest text any parse accepts (32 MiB); a stored file or an answer
    longer than this is refused unread. */
constexpr size_t maxBytes = (size_t) 32 * 1024 * 1024;

/** True when the JSON text nests arrays and objects more than maxDepth deep
    (brackets inside strings do not count). */
inline bool jsonTooDeep (const char* text, size_t length)
{
    int depth = 0;
    bool inString = false;

    for (size_t i = 0; i < length; ++i)
    {
        const char c = text[i];

        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;

            continue;
        }

        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return true;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }

    return false;
}

inline bool jsonTooDeep (const juce::String& text)
{
    return jsonTooDeep (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

/** The parsed value, or void when the text is too deep or does not parse. */
inline juce::var parseJson (const juce::String& text)
{
    if ((size_t) text.getNumBytesAsUTF8() > maxBytes || jsonTooDeep (text))
        return {};

    juce::var result;
    return juce::JSON::parse (text, result).wasOk() ? result : juce::var();
}

/** The text of a file, or nothing when it is missing, not a regular file,
    unreadable or longer than limit (readFileText). */
inline bool loadText (const juce::File& file, juce::String& text, size_t limit = maxBytes)
{
    return readFileText (file, text, limit) == FileRead::read;
}

inline juce::var parseJsonFile (const juce::File& file, size_t limit = maxBytes)
{
    juce::String text;
    return loadText (file, text, limit) ? parseJson (text) : juce::var();
}


namespace detail
{
inline size_t skipPast (const char* text, size_t length, size_t from, const char* end)
{
    const auto endLength = std::strlen (end);

    for (size_t i = from; i + endLength <= length; ++i)
        if (std::memcmp (text + i, end, endLength) == 0)
            return i + endLength;

    return length;
}

inline bool startsAt (const char* text, size_t length, size_t at, const char* what)
{
    const auto n = std::strlen (what);
    return at + n <= length && std::memcmp (text + at, what, n) == 0;
}
}

/** True when the XML text nests elements more than maxDepth deep, or
    declares entities (no document of ours does; the framework expands them
    recursively). Comments, CDATA, processing instructions and quoted
    attribute values are skipped. */
inline bool xmlTooDeep (const char* text, size_t length)
{
    using namespace detail;
    int depth = 0;

    for (size_t i = 0; i < length; ++i)
    {
        if (text[i] != '<')
            continue;

        if (startsAt (text, length, i, "<!--"))
            i = skipPast (text, length, i + 4, "-->") - 1;
        else if (startsAt (text, length, i, "<![CDATA["))
            i = skipPast (text, length, i + 9, "]]>") - 1;
        else if (startsAt (text, length, i, "<?"))
            i = skipPast (text, length, i + 2, "?>") - 1;
        else if (startsAt (text, length, i, "<!ENTITY"))
            return true;
        else if (startsAt (text, length, i, "<!"))
        {
            // A declaration; an internal subset in brackets may hold more of them.
            int brackets = 0;

            for (++i; i < length; ++i)
            {
                if (text[i] == '[') ++brackets;
                else if (text[i] == ']') --brackets;
                else if (brackets > 0 && startsAt (text, length, i, "<!ENTITY")) return true;
                else if (text[i] == '>' && brackets <= 0) break;
            }
        }
        else if (startsAt (text, length, i, "</"))
        {
            if (depth > 0)
                --depth;

            i = skipPast (text, length, i + 2, ">") - 1;
        }
        else
        {
            // An opening tag: find its end outside quoted values.
            char quote = 0;
            size_t end = i + 1;

            for (; end < length; ++end)
            {
                const char c = text[end];

                if (quote != 0) { if (c == quote) quote = 0; }
                else if (c == '"' || c == '\'') quote = c;
                else if (c == '>') break;
            }

            if (end >= length || text[end - 1] != '/')
                if (++depth > maxDepth)
                    return true;

            i = end;
        }
    }

    return false;
}

inline bool xmlTooDeep (const juce::String& text)
{
    return xmlTooDeep (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

/** The document element, or nothing when the text is too deep or does not parse. */
inline std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text)
{
    if ((size_t) text.getNumBytesAsUTF8() > maxBytes || xmlTooDeep (text))
        return {};

    return juce::XmlDocument (text).getDocumentElement();
}

inline std::unique_ptr<juce::XmlElement> parseXmlFile (const juce::File& file, size_t limit = maxBytes)
{
    juce::String text;
    return loadText (file, text, limit) ? parseXml (text) : nullptr;
}

/** True when the bytes are UTF-8 as the standard defines it (no overlong forms, no
    surrogates, nothing above U+10FFFF) and hold no nul. */
inline bool strictUtf8 (const char* text, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    const auto* end = p + length;

    while (p < end)
    {
        // Plain ASCII eight bytes at a time.
        while (end - p >= 8)
        {
            uint64_t word;
            std::memcpy (&word, p, 8);

            // A nul byte or a byte with its top bit set stops the quick path.
            if (((word - 0x0101010101010101ull) | word) & 0x8080808080808080ull)
                break;

            p += 8;
        }

        if (p >= end)
            break;

        const unsigned c = *p;

        if (c == 0)
            return false;

        if (c < 0x80) { ++p; continue; }

        int extra;
        unsigned code, min;

        if ((c & 0xe0) == 0xc0)      { extra = 1; code = c & 0x1f; min = 0x80; }
        else if ((c & 0xf0) == 0xe0) { extra = 2; code = c & 0x0f; min = 0x800; }
        else if ((c & 0xf8) == 0xf0) { extra = 3; code = c & 0x07; min = 0x10000; }
        else return false;

        if (end - p <= extra)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            if ((p[k] & 0xc0) != 0x80)
                return false;

            code = (code << 6) | (p[k] & 0x3f);
        }

        if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        p += extra + 1;
    }

    return true;
}
}
