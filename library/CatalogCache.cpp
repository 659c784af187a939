#include "library/CatalogCache.h"

#include "parse/FlatXml.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace studio::catalogcache
{
namespace
{
/** Adds like KnownPluginList::addType: a duplicate (the same file and both
    ids, as PluginDescription::isDuplicateOf compares) replaces the earlier
    description in place; a new one goes in front. Here "in front" is the
    back of the vector, which is reversed at the end. */
struct Collector
{
    std::vector<juce::PluginDescription> types;
    std::vector<int> slots; // open addressing: an index into types plus one, 0 when free

    static bool duplicates (const juce::PluginDescription& a, const juce::PluginDescription& b)
    {
        return a.fileOrIdentifier == b.fileOrIdentifier && a.deprecatedUid == b.deprecatedUid && a.uniqueId == b.uniqueId;
    }

    static size_t hashOf (const juce::PluginDescription& d)
    {
        return std::hash<std::string_view>() (std::string_view (d.fileOrIdentifier.toRawUTF8()))
             ^ ((size_t) (juce::uint32) d.uniqueId * 0x9e3779b97f4a7c15ull) ^ (size_t) (juce::uint32) d.deprecatedUid;
    }

    void grow()
    {
        std::vector<int> bigger (std::max ((size_t) 64, slots.size() * 2), 0);
        const auto mask = bigger.size() - 1;

        for (auto slot : slots)
            if (slot != 0)
                for (auto h = hashOf (types[(size_t) slot - 1]) & mask;; h = (h + 1) & mask)
                    if (bigger[h] == 0)
                    {
                        bigger[h] = slot;
                        break;
                    }

        slots = std::move (bigger);
    }

    void add (juce::PluginDescription&& d)
    {
        if ((types.size() + 1) * 2 > slots.size())
            grow();

        const auto mask = slots.size() - 1;

        for (auto h = hashOf (d) & mask;; h = (h + 1) & mask)
        {
            if (slots[h] == 0)
            {
                types.push_back (std::move (d));
                slots[h] = (int) types.size();
                return;
            }

            auto& known = types[(size_t) slots[h] - 1];

            if (duplicates (known, d))
            {
                known = std::move (d);
                return;
            }
        }
    }

    void add (const juce::PluginDescription& d)
    {
        add (juce::PluginDescription (d));
    }

    std::vector<juce::PluginDescription> newestFirst()
    {
        std::reverse (types.begin(), types.end());
        return std::move (types);
    }
};

/** The attributes PluginDescription::loadFromXml reads, in its order. */
enum Field { name, descriptiveName, format, category, manufacturer, version, file, isInstrument, fileTime,
             infoUpdateTime, numInputs, numOutputs, isShell, hasARAExtension, uid, uniqueId, fieldCount };

int fieldOf (std::string_view attribute)
{
    static const std::string_view names[fieldCount] = {
        "name", "descriptiveName", "format", "category", "manufacturer", "version", "file", "isInstrument", "fileTime",
        "infoUpdateTime", "numInputs", "numOutputs", "isShell", "hasARAExtension", "uid", "uniqueId"
    };

    for (int f = 0; f < fieldCount; ++f)
        if (names[f] == attribute)
            return f;

    return -1;
}

/** A value as a nul-terminated UTF-8 text for the framework's number readers. */
class Terminated
{
public:
    explicit Terminated (std::string_view value)
    {
        if (value.size() < sizeof (small))
        {
            std::memcpy (small, value.data(), value.size());
            small[value.size()] = 0;
        }
        else
        {
            large = juce::String::fromUTF8 (value.data(), (int) value.size());
        }
    }

    juce::CharPointer_UTF8 text() const { return large.isEmpty() ? juce::CharPointer_UTF8 (small) : large.getCharPointer(); }

private:
    char small[64];
    juce::String large;
};

/** The text of bytes that readFlatXml has found to be UTF-8 with no nul: copied as
    they are, since the framework's reader would only check them and write the
    same bytes again. */
juce::String checkedUtf8 (std::string_view value)
{
    if (value.empty())
        return {};

    juce::String s;
    s.preallocateBytes (value.size());
    auto* const bytes = s.getCharPointer().getAddress();
    std::memcpy (bytes, value.data(), value.size());
    bytes[value.size()] = 0;
    return s;
}

/** The texts that many plug-ins of a library share (format, category, maker,
    version), each made once and shared by every description that holds it. */
class SharedTexts
{
public:
    juce::String get (std::string_view value)
    {
        if (value.empty())
            return {};

        if (const auto found = known.find (value); found != known.end())
            return found->second;

        if (known.size() >= limit)
            return checkedUtf8 (value);

        auto text = checkedUtf8 (value);
        // The key looks at the stored text's own bytes, which stay where they are.
        known.emplace (std::string_view (text.toRawUTF8(), value.size()), text);
        return text;
    }

private:
    static constexpr size_t limit = 4096;
    std::unordered_map<std::string_view, juce::String> known;
};

/** PluginDescription::loadFromXml on a PLUGIN element's attributes. */
juce::PluginDescription describe (const std::vector<guarded::XmlAttribute>& attributes, SharedTexts& shared)
{
    const std::string_view* values[fieldCount] = {};

    // The framework reads the first attribute of a name.
    for (const auto& attribute : attributes)
    {
        const auto f = fieldOf (attribute.name);

        if (f >= 0 && values[f] == nullptr)
            values[f] = &attribute.value;
    }

    auto text = [&] (Field f)
    {
        return values[f] == nullptr ? juce::String() : checkedUtf8 (*values[f]);
    };

    auto sharedText = [&] (Field f) { return values[f] == nullptr ? juce::String() : shared.get (*values[f]); };

    auto flag = [&] (Field f)
    {
        if (values[f] == nullptr)
            return false;

        const auto c = *Terminated (*values[f]).text().findEndOfWhitespace();
        return c == '1' || c == 't' || c == 'y' || c == 'T' || c == 'Y';
    };

    auto integer = [&] (Field f) { return values[f] == nullptr ? 0 : Terminated (*values[f]).text().getIntValue32(); };

    auto hex32 = [&] (Field f)
    {
        return values[f] == nullptr ? 0 : (int) juce::CharacterFunctions::HexParser<juce::uint32>::parse (Terminated (*values[f]).text());
    };

    auto hex64 = [&] (Field f)
    {
        return values[f] == nullptr ? (juce::int64) 0
                                    : (juce::int64) juce::CharacterFunctions::HexParser<juce::uint64>::parse (Terminated (*values[f]).text());
    };

    juce::PluginDescription d;
    d.name               = text (name);
    d.descriptiveName    = values[descriptiveName] != nullptr ? text (descriptiveName) : d.name;
    d.pluginFormatName   = sharedText (format);
    d.category           = sharedText (category);
    d.manufacturerName   = sharedText (manufacturer);
    d.version            = sharedText (version);
    d.fileOrIdentifier   = text (file);
    d.isInstrument       = flag (isInstrument);
    d.lastFileModTime    = juce::Time (hex64 (fileTime));
    d.lastInfoUpdateTime = juce::Time (hex64 (infoUpdateTime));
    d.numInputChannels   = integer (numInputs);
    d.numOutputChannels  = integer (numOutputs);
    d.hasSharedContainer = flag (isShell);
    d.hasARAExtension    = flag (hasARAExtension);
    d.deprecatedUid      = hex32 (uid);
    d.uniqueId           = hex32 (uniqueId);
    return d;
}
}

std::vector<juce::PluginDescription> read (const juce::XmlElement& document)
{
    Collector collector;

    if (document.hasTagName ("KNOWNPLUGINS"))
    {
        collector.types.reserve ((size_t) document.getNumChildElements());

        for (auto* element : document.getChildIterator())
        {
            juce::PluginDescription d;

            if (! element->hasTagName ("BLACKLISTED") && d.loadFromXml (*element))
                collector.add (std::move (d));
        }
    }

    return collector.newestFirst();
}

namespace
{
/** The descriptions of one piece of a flat plugins.xml, in its order. */
struct Piece
{
    std::vector<juce::PluginDescription> types;
    bool read = false;

    void run (const char* text, size_t from, size_t to, bool last)
    {
        SharedTexts shared;
        bool plain = true;

        read = guarded::readFlatXmlPiece (text, from, to, last, "KNOWNPLUGINS",
                                          [&] (std::string_view tag, const std::vector<guarded::XmlAttribute>& attributes)
        {
            if (tag == "PLUGIN")
                types.push_back (describe (attributes, shared));
            else if (juce::String::fromUTF8 (tag.data(), (int) tag.size()).equalsIgnoreCase ("PLUGIN"))
                plain = false; // the framework takes tag names in any letter case
        });

        read = read && plain;
    }
};

size_t piecesFor (size_t length)
{
    constexpr size_t minimumPiece = 128 * 1024, most = 4;
    const auto cores = (size_t) std::max (1u, std::thread::hardware_concurrency());
    return std::max ((size_t) 1, std::min ({ most, cores, length / minimumPiece }));
}
}

bool readText (const char* text, size_t length, std::vector<juce::PluginDescription>& result)
{
    return readText (text, length, result, piecesFor (length));
}

bool readText (const char* text, size_t length, std::vector<juce::PluginDescription>& result, size_t pieces)
{
    // A large file is read in pieces split at children, each on its own thread,
    // and joined in the file's order; it is read only if every piece is.
    const auto splits = guarded::flatXmlSplits (text, length, std::max ((size_t) 1, pieces));
    std::vector<Piece> read (splits.size() + 1);
    std::vector<std::thread> helpers;

    auto from = [&] (size_t k) { return k == 0 ? (size_t) 0 : splits[k - 1]; };
    auto to = [&] (size_t k) { return k == splits.size() ? length : splits[k]; };

    for (size_t k = 1; k < read.size(); ++k)
        helpers.emplace_back ([&, k] { read[k].run (text, from (k), to (k), k == splits.size()); });

    read[0].run (text, 0, to (0), splits.empty());

    for (auto& helper : helpers)
        helper.join();

    size_t count = 0;

    for (const auto& piece : read)
    {
        if (! piece.read)
            return false;

        count += piece.types.size();
    }

    Collector collector;
    collector.types.reserve (count);

    for (auto& piece : read)
        for (auto& type : piece.types)
            collector.add (std::move (type));

    result = collector.newestFirst();
    return true;
}

std::unique_ptr<juce::XmlElement> write (const std::vector<const juce::PluginDescription*>& descriptions)
{
    Collector collector;
    collector.types.reserve (descriptions.size());

    for (const auto* d : descriptions)
        collector.add (*d);

    auto document = std::make_unique<juce::XmlElement> ("KNOWNPLUGINS");

    // The document lists the newest first. Adding at the end walks the whole
    // child list each time; adding at the front does not, so the children go
    // in oldest first, each in front of the others.
    for (const auto& d : collector.types)
        document->prependChildElement (d.createXml().release());

    return document;
}

juce::String writeText (const std::vector<const juce::PluginDescription*>& descriptions)
{
    const auto document = write (descriptions);

    // The framework's memory stream grows by at most 1 MiB at a time, each
    // time copying what it holds: a text of tens of MiB is sized once from
    // its texts instead (about 320 bytes of names and numbers besides them).
    size_t estimate = 4096;

    for (const auto* d : descriptions)
        estimate += 320 + d->name.getNumBytesAsUTF8() + d->descriptiveName.getNumBytesAsUTF8()
                  + d->pluginFormatName.getNumBytesAsUTF8() + d->category.getNumBytesAsUTF8()
                  + d->manufacturerName.getNumBytesAsUTF8() + d->version.getNumBytesAsUTF8()
                  + d->fileOrIdentifier.getNumBytesAsUTF8();

    juce::MemoryOutputStream text (estimate);
    document->writeTo (text);
    return text.toUTF8();
}
}
