// Times the catalog's start-up work on a large plugins.xml: loadCache (which
// reads the file and sorts) plus the Markdown export, against a general-purpose
// XML parser (pugixml) that reads the same file, copies each plug-in's texts
// and sorts them by name, and against the framework's parse of the file alone
// (no plug-in read from it). Prints all three and the ratios; their runs alternate.

#include "bench/SyntheticPlugins.h"
#include "parse/GuardedParse.h"
#include "library/PluginCatalog.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <strings.h>
#include <vector>

namespace
{
struct Timer
{
    double best = 1.0e30;

    template <typename Fn>
    void run (Fn&& fn)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        fn();
        best = juce::jmin (best, juce::Time::getMillisecondCounterHiRes() - start);
    }
};

/** What a program with a general-purpose parser would keep of each plug-in. */
struct Record
{
    std::string name, descriptiveName, format, category, manufacturer, version, file;
    unsigned uid = 0, uniqueId = 0;
    bool instrument = false;
};

size_t generalParse (const juce::File& cache)
{
    juce::MemoryBlock data;
    cache.loadFileAsData (data);

    pugi::xml_document document;

    if (! document.load_buffer (data.getData(), data.getSize()))
        return 0;

    std::vector<Record> records;
    records.reserve (10000);

    for (auto plugin : document.child ("KNOWNPLUGINS").children ("PLUGIN"))
    {
        Record r;
        r.name = plugin.attribute ("name").value();
        r.descriptiveName = plugin.attribute ("descriptiveName").as_string (r.name.c_str());
        r.format = plugin.attribute ("format").value();
        r.category = plugin.attribute ("category").value();
        r.manufacturer = plugin.attribute ("manufacturer").value();
        r.version = plugin.attribute ("version").value();
        r.file = plugin.attribute ("file").value();
        r.uid = (unsigned) std::strtoul (plugin.attribute ("uid").value(), nullptr, 16);
        r.uniqueId = (unsigned) std::strtoul (plugin.attribute ("uniqueId").value(), nullptr, 16);
        r.instrument = plugin.attribute ("isInstrument").as_bool();
        records.push_back (std::move (r));
    }

    std::sort (records.begin(), records.end(), [] (const Record& a, const Record& b)
    {
        return strcasecmp (a.name.c_str(), b.name.c_str()) < 0;
    });

    return records.size();
}
}

int main (int argc, char** argv)
{
    const int count = argc > 1 ? juce::jmax (1, atoi (argv[1])) : 10000;
    const int runs = argc > 2 ? juce::jmax (1, atoi (argv[2])) : 7;

    const auto root = juce::File::createTempFile ("kxq-catalog-bench");
    root.createDirectory();
    setenv ("XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8(), 1);

    const auto support = studio::PluginCatalog::supportDir();
    support.createDirectory();
    const auto cache = support.getChildFile ("plugins.xml");

    studio::bench::writeSyntheticCache (cache, count);

    Timer general, framework, catalogTimer;
    size_t records = 0, rawTypes = 0, entries = 0;

    for (int i = 0; i < runs; ++i)
    {
        general.run ([&] { records = generalParse (cache); });

        catalogTimer.run ([&]
        {
            studio::PluginCatalog catalog;
            catalog.loadCache();
            catalog.finishScan();
            entries = catalog.snapshot().size();
        });

        framework.run ([&]
        {
            const auto xml = studio::guarded::parseXmlFile (cache);
            rawTypes = xml != nullptr ? (size_t) xml->getNumChildElements() : 0;
        });
    }

    std::cout << "plugins.xml: " << count << " descriptions, " << cache.getSize() / 1024 << " KiB\n"
              << "general parser (pugixml: read, copy the texts, sort by name): " << general.best << " ms (" << records << " plug-ins)\n"
              << "framework parse alone (guarded::parseXmlFile): " << framework.best << " ms (" << rawTypes << " elements)\n"
              << "catalog (loadCache + sort + Markdown export): " << catalogTimer.best << " ms (" << entries << " entries)\n"
              << "ratio catalog / general parser: " << (catalogTimer.best / general.best) << " (aim: at most 1.5)\n"
              << "ratio catalog / framework parse alone: " << (catalogTimer.best / framework.best) << "\n"
              << "best of " << runs << " alternating runs\n";

    root.deleteRecursively();
    return 0;
}
