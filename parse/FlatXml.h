#pragma once

#include "parse/GuardedParse.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace studio::guarded
{
/** One attribute of an element read by readFlatXml: its name and its decoded value, as
    UTF-8 views that stay valid only during the call that hands them over. */
struct XmlAttribute
{
    std::string_view name;
    std::string_view value;
};

namespace detail
{
inline bool xmlSpace (char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

/** The characters the framework's parser takes into a tag or attribute name (ASCII only here). */
inline bool xmlNameChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '_' || c == '-' || c == ':' || c == '.';
}

inline void appendUtf8 (std::string& out, unsigned code)
{
    if (code < 0x80)
    {
        out += (char) code;
    }
    else if (code < 0x800)
    {
        out += (char) (0xc0 | (code >> 6));
        out += (char) (0x80 | (code & 0x3f));
    }
    else if (code < 0x10000)
    {
        out += (char) (0xe0 | (code >> 12));
        out += (char) (0x80 | ((code >> 6) & 0x3f));
        out += (char) (0x80 | (code & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (code >> 18));
        out += (char) (0x80 | ((code >> 12) & 0x3f));
        out += (char) (0x80 | ((code >> 6) & 0x3f));
        out += (char) (0x80 | (code & 0x3f));
    }
}

/** Decodes the entities of an attribute value into out: the five named ones as the
    writer spells them and decimal or hexadecimal character references. False for
    anything else (other spellings, a reference to nul, a surrogate or beyond
    U+10FFFF), which is left to the framework's parser. */
inline bool decodeXmlValue (std::string_view raw, std::string& out)
{
    for (size_t i = 0; i < raw.size();)
    {
        const auto amp = raw.find ('&', i);
        out.append (raw.data() + i, (amp == std::string_view::npos ? raw.size() : amp) - i);

        if (amp == std::string_view::npos)
            break;

        const auto semi = raw.find (';', amp);

        if (semi == std::string_view::npos)
            return false;

        const auto name = raw.substr (amp + 1, semi - amp - 1);
        i = semi + 1;

        if (name == "amp")       out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name == "lt")   out += '<';
        else if (name == "gt")   out += '>';
        else if (name.size() >= 2 && name[0] == '#')
        {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const auto digits = name.substr (hex ? 2 : 1);

            if (digits.empty() || digits.size() > (hex ? 6u : 7u))
                return false;

            unsigned code = 0;

            for (auto c : digits)
            {
                int value;

                if (c >= '0' && c <= '9')                 value = c - '0';
                else if (hex && c >= 'a' && c <= 'f')     value = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')     value = c - 'A' + 10;
                else return false;

                code = code * (hex ? 16u : 10u) + (unsigned) value;
            }

            if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return false;

            appendUtf8 (out, code);
        }
        else
        {
            return false;
        }
    }

    return true;
}
}

/** Reads, in one pass and without building a tree, a document of the flat shape the
    plug-in cache has: an optional XML declaration, then one root element named rootTag
    that holds nothing but empty elements with double-quoted attributes, and white
    space. visit (tag, attributes) is called for each child in order, with a
    std::vector<XmlAttribute> whose values are decoded.

    Returns false as soon as the text has any other shape, or holds anything the
    framework's parser might read differently: comments, other processing
    instructions, a document type, text, nested or unclosed children, other closing
    tags, single quotes, other entities, bytes that are not UTF-8 or a nul. The caller
    then throws away what it was handed and reads the text with parseXml, which keeps
    every guard; a flat document is two levels deep, so it needs no depth check. */
template <typename Visit>
bool readFlatXml (const char* text, size_t length, std::string_view rootTag, Visit&& visit);

/** readFlatXml on the bytes [from, to) of a flat document: the first piece (from 0)
    holds the start up to and including the root's opening tag, the last (to the end)
    the root's closing tag and what follows it; the others only whole children. */
template <typename Visit>
bool readFlatXmlPiece (const char* text, size_t from, size_t to, bool last, std::string_view rootTag, Visit&& visit)
{
    using namespace detail;
    const size_t length = to;
    const bool first = from == 0;

    if (! strictUtf8 (text + from, to - from))
        return false;

    size_t i = from;

    if (first && startsAt (text, length, 0, "\xef\xbb\xbf"))
        i = 3;

    auto skipSpace = [&] { while (i < length && xmlSpace (text[i])) ++i; };

    auto readName = [&]
    {
        const auto start = i;

        while (i < length && xmlNameChar (text[i]))
            ++i;

        return std::string_view (text + start, i - start);
    };

    struct Place { size_t attribute, offset, length; };
    std::vector<XmlAttribute> attributes;
    std::vector<Place> places;
    std::string decoded;

    // The attributes of the tag at i, up to and including "/>" (empty = true) or ">".
    auto readAttributes = [&] (bool& empty)
    {
        attributes.clear();
        places.clear();
        decoded.clear();

        for (;;)
        {
            skipSpace();

            if (i >= length)
                return false;

            if (text[i] == '>')
            {
                ++i;
                empty = false;
                return true;
            }

            if (text[i] == '/')
            {
                if (i + 1 >= length || text[i + 1] != '>')
                    return false;

                i += 2;
                empty = true;
                return true;
            }

            const auto name = readName();

            if (name.empty())
                return false;

            skipSpace();

            if (i >= length || text[i] != '=')
                return false;

            ++i;
            skipSpace();

            if (i >= length || text[i] != '"')
                return false;

            const auto start = ++i;
            bool escaped = false;

            for (; i < length && text[i] != '"'; ++i)
            {
                if (text[i] == '<')
                    return false;

                escaped = escaped || text[i] == '&';
            }

            if (i >= length)
                return false;

            std::string_view value (text + start, i - start);
            ++i;

            if (escaped)
            {
                // Decoded values go to one buffer that may still move: they are
                // marked by their place in it and pointed at once the tag is read.
                const auto at = decoded.size();

                if (! decodeXmlValue (value, decoded))
                    return false;

                places.push_back ({ attributes.size(), at, decoded.size() - at });
            }

            attributes.push_back ({ name, value });
        }
    };

    auto pointAtDecoded = [&]
    {
        for (const auto& place : places)
            attributes[place.attribute].value = std::string_view (decoded.data() + place.offset, place.length);
    };

    bool rootEmpty = false;

    if (first)
    {
        skipSpace();

        if (startsAt (text, length, i, "<?xml"))
        {
            i = skipPast (text, length, i + 5, "?>");

            if (i >= length)
                return false;

            skipSpace();
        }

        if (i >= length || text[i] != '<')
            return false;

        ++i;

        if (readName() != rootTag)
            return false;

        if (! readAttributes (rootEmpty))
            return false;

        if (rootEmpty && ! last)
            return false;
    }

    if (! rootEmpty)
    {
        for (;;)
        {
            skipSpace();

            if (! last && i == length)
                return true; // the next piece goes on with the children

            if (i + 1 >= length || text[i] != '<')
                return false;

            ++i;

            if (text[i] == '/')
            {
                ++i;

                if (! last || readName() != rootTag)
                    return false;

                skipSpace();

                if (i >= length || text[i] != '>')
                    return false;

                ++i;
                break;
            }

            const auto tag = readName();
            bool empty = false;

            if (tag.empty() || ! readAttributes (empty) || ! empty)
                return false;

            pointAtDecoded();
            visit (tag, attributes);
        }
    }

    skipSpace();
    return i == length;
}

template <typename Visit>
bool readFlatXml (const char* text, size_t length, std::string_view rootTag, Visit&& visit)
{
    return readFlatXmlPiece (text, 0, length, true, rootTag, visit);
}

/** Where readFlatXmlPiece may split a document for reading its pieces apart: up to
    pieces - 1 places, each the first '<' at or after an even share of the bytes, in
    rising order. In a flat document every '<' starts a tag (a value holds "&lt;"),
    so each piece but the first and last holds whole children only; a document of
    any other shape fails in one of its pieces, as it fails read whole. */
inline std::vector<size_t> flatXmlSplits (const char* text, size_t length, size_t pieces)
{
    using namespace detail;
    std::vector<size_t> splits;

    // Only past the root's opening tag: its start (declaration, root name and
    // attributes) stays in the first piece.
    size_t start = 0;

    if (startsAt (text, length, 0, "\xef\xbb\xbf"))
        start = 3;

    while (start < length && xmlSpace (text[start]))
        ++start;

    if (startsAt (text, length, start, "<?xml"))
        start = skipPast (text, length, start + 5, "?>");

    start = std::min (length, start);

    if (const auto* root = static_cast<const char*> (std::memchr (text + start, '<', length - start)))
    {
        bool quoted = false;

        for (start = (size_t) (root - text) + 1; start < length && (quoted || text[start] != '>'); ++start)
            quoted = quoted != (text[start] == '"');

        ++start;
    }

    for (size_t k = 1; k < pieces; ++k)
    {
        auto from = std::max ({ length / pieces * k, start, splits.empty() ? (size_t) 1 : splits.back() + 1 });

        if (from >= length)
            break;

        const auto* found = static_cast<const char*> (std::memchr (text + from, '<', length - from));

        if (found == nullptr)
            break;

        splits.push_back ((size_t) (found - text));
    }

    return splits;
}
}
