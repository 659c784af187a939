#pragma once

// Shared between the knowledge files: what the rules read of each catalog
// entry, made once per catalog, and a ranking that sorts only as far as it
// is read, so a chain of ten steps over a large catalog does not sort every
// fitting plug-in ten times.

#include "assistant/PluginKnowledge.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace studio::knowledge
{
/** What the rules read of each catalog entry, worked out once per catalog: the
    lower-cased "name category" text, the reduced name and maker, the product
    bonus, the maker's naming rule of the eligibility, the first entry of each
    id, and on first use the entries of each name in any letter case and each
    entry's intent category.

    It keeps a copy of the catalog it was made from; the framework's texts share
    their storage between copies, so a catalog that did not change is
    recognised by its texts' storage without reading them. */
class CatalogFacts
{
public:
    explicit CatalogFacts (const std::vector<CatalogEntry>& catalog);

    /** True when the catalog holds the same entries, as far as these facts go. */
    bool describes (const std::vector<CatalogEntry>& catalog) const;

    const std::string& text (size_t i) const        { return facts[i].text; }
    const std::string& normalName (size_t i) const  { return facts[i].normalName; }
    const std::string& normalMaker (size_t i) const { return facts[i].normalMaker; }
    int bonus (size_t i) const                      { return facts[i].bonus; }

    /** The code of a format name: one of the three the catalog knows, or -1. */
    static int formatCode (const juce::String& format);

    /** eligible (entry, format) of the entry, for the format and its code. */
    bool isEligible (size_t i, const juce::String& format, int code) const;

    /** The index of the first entry with that id, or -1. */
    int firstWithId (const juce::String& id) const;

    /** The indices, in catalog order, of the entries whose name equals the text ignoring case. */
    const std::vector<int>& namedIgnoringCase (const juce::String& name) const;

    /** libraryIntentForPlugin (entry).category. */
    const juce::String& intentCategory (size_t i) const;

private:
    struct Facts
    {
        std::string text, normalName, normalMaker;
        int bonus = 0;
        bool wavesRule = false; ///< the maker's naming decides eligibility
        bool wavesPass = false; ///< and lets this name through
        int format = -1;        ///< formatCode of the entry's format
    };

    std::vector<CatalogEntry> held;
    std::vector<Facts> facts;
    std::unordered_map<std::string_view, int> firstIndex;

    mutable std::once_flag namesMade, intentsMade;
    mutable std::unordered_map<std::string, std::vector<int>> byUpperName;
    mutable std::vector<juce::String> intents;
};

/** The facts of this catalog: those of the last catalog asked about when it is
    the same, else new ones (which are then kept). Safe from any thread. */
std::shared_ptr<const CatalogFacts> catalogFacts (const std::vector<CatalogEntry>& catalog);

/** A call's view of the catalog: its facts and the format the call wants. */
class SearchTexts
{
public:
    SearchTexts (const std::vector<CatalogEntry>& c, const juce::String& f)
        : catalog (c), format (f), all (catalogFacts (c)), code (CatalogFacts::formatCode (f)) {}

    /** The entry's text, lower-cased, as UTF-8. */
    const std::string& operator[] (size_t i) const { return all->text (i); }

    /** eligible (entry, format) of the entry. */
    bool isEligible (size_t i) const { return all->isEligible (i, format, code); }

    /** The index of the first entry with that id, or -1. */
    int firstWithId (const juce::String& id) const { return all->firstWithId (id); }

    const CatalogFacts& facts() const { return *all; }

    const std::vector<CatalogEntry>& catalog;
    const juce::String format;

private:
    std::shared_ptr<const CatalogFacts> all;
    int code;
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
