#pragma once

// Quick forms of the framework's case-insensitive text tests for the common
// case of plain ASCII texts. Each gives exactly the framework's answer: a text
// with any other character is handed to the framework's own function, since
// its case rules reach beyond ASCII.

#include <juce_core/juce_core.h>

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

/** Appends text.toLowerCase() of an ASCII text as UTF-8. */
inline void appendLower (std::string& out, std::string_view asciiText)
{
    const auto& lower = tables().lower;

    for (auto c : asciiText)
        out += (char) lower[(unsigned char) c];
}
}
