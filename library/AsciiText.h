#pragma once

// Quick forms of the framework's case-insensitive text tests for the common
// case of plain ASCII texts. Each gives exactly the framework's answer: a text
// with any other character is handed to the framework's own function, since
// its case rules reach beyond ASCII.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace studio::ascii
{
/** The framework's upper- and lower-case forms of each ASCII character. */
struct CaseTables
{
    unsigned char upper[128];
    unsigned char lower[128];

    CaseTables()
    {
        for (int c = 0; c < 128; ++c)
        {
            upper[c] = (unsigned char) juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) c);
            lower[c] = (unsigned char) juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) c);
        }
    }
};

inline const CaseTables& tables()
{
    static const CaseTables t;
    return t;
}

inline bool isAscii (std::string_view text)
{
    for (auto c : text)
        if ((unsigned char) c >= 0x80)
            return false;

    return true;
}

/** The text's UTF-8 bytes (the framework counts them character by character). */
inline std::string_view view (const juce::String& text)
{
    return std::string_view (text.toRawUTF8());
}

/** text.containsIgnoreCase (word), for an ASCII word. */
inline bool containsIgnoreCase (const juce::String& text, std::string_view word)
{
    const auto t = view (text);

    if (! isAscii (t))
        return text.containsIgnoreCase (juce::String (word.data(), word.size()));

    const auto& upper = tables().upper;

    if (word.size() > t.size())
        return false;

    for (size_t i = 0; i + word.size() <= t.size(); ++i)
    {
        size_t k = 0;

        while (k < word.size() && upper[(unsigned char) t[i + k]] == upper[(unsigned char) word[k]])
            ++k;

        if (k == word.size())
            return true;
    }

    return false;
}

/** text.equalsIgnoreCase (word), for an ASCII word. */
inline bool equalsIgnoreCase (const juce::String& text, std::string_view word)
{
    const auto t = view (text);

    if (! isAscii (t))
        return text.equalsIgnoreCase (juce::String (word.data(), word.size()));

    if (t.size() != word.size())
        return false;

    const auto& upper = tables().upper;

    for (size_t i = 0; i < t.size(); ++i)
        if (upper[(unsigned char) t[i]] != upper[(unsigned char) word[i]])
            return false;

    return true;
}

/** Appends a character value so that byte strings compare as their values do:
    UTF-8's scheme, taken up to 31 bits, keeps the order of the values. */
inline void appendOrdered (std::string& out, uint32_t c)
{
    if (c < 0x80)
    {
        out += (char) c;
        return;
    }

    int extra = c < 0x800 ? 1 : c < 0x10000 ? 2 : c < 0x200000 ? 3 : c < 0x4000000 ? 4 : 5;
    static const unsigned char leads[] = { 0, 0xc0, 0xe0, 0xf0, 0xf8, 0xfc };
    out += (char) (leads[extra] | (c >> (6 * extra)));

    while (--extra >= 0)
        out += (char) (0x80 | ((c >> (6 * extra)) & 0x3f));
}

/** The framework's upper-case forms of a text's characters, as bytes that compare
    as the framework's compareIgnoreCase compares texts: two texts' keys are equal
    exactly when equalsIgnoreCase holds, and order as compareIgnoreCase does. */
inline std::string upperKey (const juce::String& text)
{
    const auto t = view (text);
    const auto& upper = tables().upper;
    std::string key;

    if (isAscii (t))
    {
        key.resize (t.size());

        for (size_t k = 0; k < t.size(); ++k)
            key[k] = (char) upper[(unsigned char) t[k]];

        return key;
    }

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        appendOrdered (key, (uint32_t) (c >= 0 && c < 128 ? (juce::juce_wchar) upper[c] : juce::CharacterFunctions::toUpperCase (c)));
    }

    return key;
}

/** Appends text.toLowerCase() of an ASCII text as UTF-8. */
inline void appendLower (std::string& out, std::string_view asciiText)
{
    const auto& lower = tables().lower;

    for (auto c : asciiText)
        out += (char) lower[(unsigned char) c];
}
}
