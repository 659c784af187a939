// Times the catalog's start-up work on a large plugins.xml: loadCache (which
// reads the file and sorts) plus the Markdown export, against a general-purpose
// XML parser (pugixml) that reads the same file, copies each plug-in's texts
// and sorts them by name, and against the framework's parse of the file alone
// (no plug-in read from it). The catalog is timed twice: with an export that
// already holds what it writes (a start with the same plug-ins) and with one
// that differs (a start or rescan after a change). Prints all of them and the
// ratios; their runs alternate.

#include "bench/SyntheticPlugins.h"
#include "parse/GuardedParse.h"
#include "library/PluginCatalog.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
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

    const auto exportFile = support.getChildFile ("Plugin Library.md");
    const bool profileCatalog = getenv ("KXQ_BENCH_CATALOG_ONLY") != nullptr; // for a profiler: the catalog's runs alone

    Timer general, framework, unchanged, changed;
    size_t records = 0, rawTypes = 0, entries = 0;

    // A user's start or a rescan: the catalog read, sorted and exported. The
    // catalog lives as long as the app, so letting it go is not timed.
    std::unique_ptr<studio::PluginCatalog> catalog;

    auto catalogRun = [&]
    {
        catalog = std::make_unique<studio::PluginCatalog>();
        catalog->loadCache();
        catalog->finishScan();
        entries = catalog->snapshot().size();
    };

    for (int i = 0; i < runs; ++i)
    {
        if (! profileCatalog)
            general.run ([&] { records = generalParse (cache); });

        // The export already holds what the catalog would write (every start
        // after the first with the same plug-ins).
        unchanged.run (catalogRun);
        catalog.reset();

        // The export differs (plug-ins were added or removed): it is written.
        exportFile.replaceWithText ("an export of other plug-ins\r\n");
        changed.run (catalogRun);
        catalog.reset();

        if (! profileCatalog)
            framework.run ([&]
            {
                const auto xml = studio::guarded::parseXmlFile (cache);
                rawTypes = xml != nullptr ? (size_t) xml->getNumChildElements() : 0;
            });
    }

    std::cout << "plugins.xml: " << count << " descriptions, " << cache.getSize() / 1024 << " KiB; export "
              << exportFile.getSize() / 1024 << " KiB\n"
              << "general parser (pugixml: read, copy the texts, sort by name): " << general.best << " ms (" << records << " plug-ins)\n"
              << "framework parse alone (guarded::parseXmlFile): " << framework.best << " ms (" << rawTypes << " elements)\n"
              << "catalog, export unchanged (loadCache + sort + Markdown export): " << unchanged.best << " ms (" << entries << " entries)\n"
              << "catalog, export changed (loadCache + sort + Markdown export written): " << changed.best << " ms\n"
              << "ratio catalog / general parser: " << (unchanged.best / general.best) << " export unchanged, "
              << (changed.best / general.best) << " export changed (aim: at most 1.5)\n"
              << "ratio catalog / framework parse alone: " << (unchanged.best / framework.best) << " export unchanged, "
              << (changed.best / framework.best) << " export changed\n"
              << "best of " << runs << " alternating runs\n";

    root.deleteRecursively();
    return 0;
}
