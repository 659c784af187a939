#pragma once

// Shared between the knowledge files: the catalog's search texts made once
// per call and only where needed, and a ranking that sorts only as far as it
// is read, so a chain of ten steps over a large catalog does not sort every
// fitting plug-in ten times.

#include "assistant/PluginKnowledge.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace studio::knowledge
{
/** The catalog with what the rules read of each entry made on first use: the
    lower-cased "name category" text, the eligibility for the call's format and
    the first entry of each id. */
class SearchTexts
{
public:
    SearchTexts (const std::vector<CatalogEntry>& c, const juce::String& f)
        : catalog (c), format (f), texts (c.size()), made (c.size(), 0) {}

    /** The entry's text, lower-cased, as UTF-8. */
    const std::string& operator[] (size_t i);

    /** eligible (entry, format) of the entry, worked out once. */
    bool isEligible (size_t i);

    /** The index of the first entry with that id, or -1. */
    int firstWithId (const juce::String& id);

    const std::vector<CatalogEntry>& catalog;
    const juce::String format;

private:
    enum : unsigned char { textMade = 1, eligibilityMade = 2, eligibleFlag = 4 };
    std::vector<std::string> texts;
    std::vector<unsigned char> made;
    std::unordered_map<std::string_view, int> firstIndex;
};

/** normalName as UTF-8 bytes. */
std::string normalUtf8 (const juce::String& name);

/** Whether a UTF-8 text contains a word. */
inline bool has (const std::string& text, const char* word)
{
    return text.find (word) != std::string::npos;
}

/** The fitting entries of a request, best first, sorted lazily as they are read. */
class Ranking
{
public:
    Ranking (const juce::String& request, SearchTexts& texts);

    size_t size() const { return items.size(); }

    /** The catalog index of the entry at a rank (0 is the best). */
    size_t indexAt (size_t rank);

    /** The first `limit` suggestions (all when limit <= 0). */
    std::vector<PluginSuggestion> first (int limit);

private:
    enum class Advice : unsigned char { plain, brightPlate, brightHall };

    struct Item
    {
        size_t index;
        int score;
        Advice advice;
    };

    const std::vector<CatalogEntry>& catalog;
    std::vector<Item> items;
    size_t sorted = 0;
};

/** The leading words removed once each, in the order given, when the text starts with them. */
juce::String dropLeading (juce::String text, std::initializer_list<const char*> words);
}
