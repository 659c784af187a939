// Times the catalog's start-up work on a large plugins.xml: loadCache (which
// parses the file and sorts) plus the Markdown export, against the bare
// framework parse of the same file. Prints both and their ratio.

#include "bench/SyntheticPlugins.h"
#include "library/PluginCatalog.h"

#include <cstdlib>
#include <iostream>

namespace
{
template <typename Fn>
double bestOf (int runs, Fn&& fn)
{
    double best = 1.0e30;

    for (int i = 0; i < runs; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        fn();
        best = juce::jmin (best, juce::Time::getMillisecondCounterHiRes() - start);
    }

    return best;
}
}

int main (int argc, char** argv)
{
    const int count = argc > 1 ? juce::jmax (1, atoi (argv[1])) : 10000;
    const int runs = 5;

    const auto root = juce::File::createTempFile ("kxq-catalog-bench");
    root.createDirectory();
    setenv ("XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8(), 1);

    const auto support = studio::PluginCatalog::supportDir();
    support.createDirectory();
    const auto cache = support.getChildFile ("plugins.xml");

    studio::bench::writeSyntheticCache (cache, count);

    size_t rawTypes = 0;
    const auto raw = bestOf (runs, [&]
    {
        const auto xml = juce::XmlDocument (cache).getDocumentElement();
        juce::KnownPluginList list;
        list.recreateFromXml (*xml);
        rawTypes = (size_t) list.getNumTypes();
    });

    size_t entries = 0;
    const auto catalogTime = bestOf (runs, [&]
    {
        studio::PluginCatalog catalog;
        catalog.loadCache();
        catalog.finishScan();
        entries = catalog.snapshot().size();
    });

    std::cout << "plugins.xml: " << count << " descriptions, " << cache.getSize() / 1024 << " KiB\n"
              << "raw parse (XmlDocument + KnownPluginList::recreateFromXml): " << raw << " ms (" << rawTypes << " types)\n"
              << "catalog (loadCache + sort + Markdown export): " << catalogTime << " ms (" << entries << " entries)\n"
              << "catalog's own work on top of the parse: " << (catalogTime - raw) << " ms\n"
              << "ratio catalog / raw: " << (catalogTime / raw) << "\n"
              << "best of " << runs << " runs each\n";

    root.deleteRecursively();
    return 0;
}
