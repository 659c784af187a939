#include "library/CatalogCache.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace studio::catalogcache
{
namespace
{
/** The fields PluginDescription::isDuplicateOf compares. */
std::string duplicateKey (const juce::PluginDescription& d)
{
    return d.fileOrIdentifier.toStdString() + '\n' + std::to_string (d.deprecatedUid) + '\n' + std::to_string (d.uniqueId);
}

/** Adds like KnownPluginList::addType: a duplicate replaces the earlier
    description in place; a new one goes in front. Here "in front" is the
    back of the vector, which is reversed at the end. */
struct Collector
{
    std::vector<juce::PluginDescription> types;
    std::unordered_map<std::string, size_t> positions;

    void add (const juce::PluginDescription& d)
    {
        const auto [it, inserted] = positions.try_emplace (duplicateKey (d), types.size());

        if (inserted)
            types.push_back (d);
        else
            types[it->second] = d;
    }

    std::vector<juce::PluginDescription> newestFirst()
    {
        std::reverse (types.begin(), types.end());
        return std::move (types);
    }
};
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
                collector.add (d);
        }
    }

    return collector.newestFirst();
}

std::unique_ptr<juce::XmlElement> write (const std::vector<const juce::PluginDescription*>& descriptions)
{
    Collector collector;
    collector.types.reserve (descriptions.size());

    for (const auto* d : descriptions)
        collector.add (*d);

    auto document = std::make_unique<juce::XmlElement> ("KNOWNPLUGINS");

    for (const auto& d : collector.newestFirst())
        document->addChildElement (d.createXml().release());

    return document;
}
}
