// Times the catalog's start-up work on a large plugins.xml: loadCache (which
// reads the file and sorts) plus the Markdown export, against a general-purpose
// XML parser (pugixml) that reads the same file, copies each plug-in's texts
// and sorts them by name, and against the framework's parse of the file alone
// (no plug-in read from it). The catalog is timed twice: with an export that
// already holds what it writes (a start with the same plug-ins) and with one
// that differs (a start or rescan after a change). Prints all of them and the
// ratios; their runs alternate. Every side reads the same file, for two
// catalogs: the synthetic one (ASCII names, 97 makers, 2 categories) and a
// real-looking one (names in many scripts, 300 makers, every category). Each
// side's processor time (all its threads) is printed beside its wall time,
// with the threads it uses.

#include "bench/RealisticCatalog.h"
#include "bench/SyntheticPlugins.h"
#include "parse/GuardedParse.h"
#include "library/PluginCatalog.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <strings.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace
{
/** Processor time of the whole process, every thread, in ms. */
double processorMs()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
         + (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

/** The best wall time of the runs, and the processor time of that run. */
struct Timer
{
    double best = 1.0e30, processor = 0;

    template <typename Fn>
    void run (Fn&& fn)
    {
        const auto cpuStart = processorMs();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        fn();
        const auto wall = juce::Time::getMillisecondCounterHiRes() - start;

        if (wall < best)
        {
            best = wall;
            processor = processorMs() - cpuStart;
        }
    }

    std::string text() const
    {
        return juce::String (best, 1).toStdString() + " ms (processor " + juce::String (processor, 1).toStdString() + " ms)";
    }
};

/** Writes a plugins.xml of these descriptions, as the catalog writes one. */
bool writeCache (const juce::File& file, const std::vector<juce::PluginDescription>& descriptions)
{
    juce::XmlElement root ("KNOWNPLUGINS");

    for (auto& d : descriptions)
        root.addChildElement (d.createXml().release());

    return file.replaceWithText (root.toString());
}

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
    const auto exportFile = support.getChildFile ("Plugin Library.md");
    const bool profileCatalog = getenv ("KXQ_BENCH_CATALOG_ONLY") != nullptr; // for a profiler: the catalog's runs alone

    // The threads each side uses, as the catalog works them out: a file over
    // 256 KiB is read in pieces of at least 128 KiB, at most four and no more
    // than the cores, each on its own thread; the entries of a list of 4,000
    // or more are made in ranges of at least 2,000 on up to four threads; the
    // sort and the export run on one. The general parser and the framework's
    // parse run on one thread.
    const auto cores = (size_t) juce::jmax (1u, std::thread::hardware_concurrency());
    std::cout << "Cores: " << cores << "; best of " << runs << " alternating runs. Threads: the general parser and the framework's parse 1;"
              << " the catalog up to min(4, cores, file size / 128 KiB) to read the file, up to min(4, cores, entries / 2000)"
              << " to make its entries, 1 to sort and export.\n";

    struct Kind
    {
        const char* what;
        std::vector<juce::PluginDescription> descriptions;
    };

    std::vector<Kind> kinds;
    kinds.push_back ({ "synthetic catalog (ASCII names, 97 makers, 2 categories)", {} });
    kinds.push_back ({ "real-looking catalog (names in many scripts, hundreds of makers, every category)", studio::bench::realisticDescriptions (count) });

    for (int i = 0; i < count; ++i)
        kinds[0].descriptions.push_back (studio::bench::syntheticDescription (i));

    for (auto& kind : kinds)
    {
        if (! writeCache (cache, kind.descriptions))
        {
            std::cerr << "could not write " << cache.getFullPathName() << "\n";
            return 1;
        }

        std::set<juce::String> makers, categories;

        for (auto& d : kind.descriptions)
        {
            makers.insert (d.manufacturerName);
            categories.insert (d.category);
        }

        const auto size = (size_t) cache.getSize();
        const auto readThreads = juce::jmax ((size_t) 1, std::min ({ (size_t) 4, cores, size / (128 * 1024) }));
        const auto entryThreads = juce::jmax ((size_t) 1, std::min ({ (size_t) 4, cores, kind.descriptions.size() / 2000 }));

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

        exportFile.deleteFile();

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

        std::cout << "\n" << kind.what << ": plugins.xml of " << count << " descriptions, " << size / 1024 << " KiB, "
                  << makers.size() << " makers, " << categories.size() << " categories; export " << exportFile.getSize() / 1024 << " KiB\n"
                  << "  general parser (pugixml: read, copy the texts, sort by name; 1 thread): " << general.text() << " (" << records << " plug-ins)\n"
                  << "  framework parse alone (guarded::parseXmlFile; 1 thread): " << framework.text() << " (" << rawTypes << " elements)\n"
                  << "  catalog, export unchanged (loadCache + sort + Markdown export; " << readThreads << " threads to read, "
                  << entryThreads << " to make entries): " << unchanged.text() << " (" << entries << " entries)\n"
                  << "  catalog, export changed (loadCache + sort + Markdown export written): " << changed.text() << "\n"
                  << "  ratio catalog / general parser: " << (unchanged.best / general.best) << " export unchanged, "
                  << (changed.best / general.best) << " export changed (aim: at most 1.5); in processor time "
                  << (unchanged.processor / juce::jmax (0.001, general.processor)) << " and "
                  << (changed.processor / juce::jmax (0.001, general.processor)) << "\n"
                  << "  ratio catalog / framework parse alone: " << (unchanged.best / framework.best) << " export unchanged, "
                  << (changed.best / framework.best) << " export changed\n";
    }

    root.deleteRecursively();
    return 0;
}
