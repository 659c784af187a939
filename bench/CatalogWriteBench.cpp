// Times writing the catalog's plugins.xml text as the catalog saves it
// (catalogcache::writeText: the document of its entries, then its text) for a
// large catalog and for one a tenth of its size, with the document alone
// beside it: the best wall time of the runs for each, with the processor
// time of that run (every thread of the process, as catalog_bench counts
// it), the time per entry, and the ratios of the two totals' wall and
// processor times (about 10 when the work grows with the entries, about 100
// when it grows with their square).

#include "bench/SyntheticPlugins.h"
#include "library/CatalogCache.h"

#include <cstdlib>
#include <iostream>
#include <vector>

#include <sys/resource.h>

namespace
{
/** The best wall time of the runs, and the processor time of that run. */
struct Timed
{
    double wallMs = 1.0e30, processorMs = 0;
};

struct Figures
{
    Timed document, whole;
    size_t bytes = 0;
};

/** Processor time of the whole process, every thread, in ms: on a loaded
    machine the wall time also counts the time spent waiting for a core. */
double processorMs()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
         + (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

template <typename Fn>
void timeRun (Timed& timed, Fn&& fn)
{
    const auto cpuStart = processorMs();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    fn();
    const auto wall = juce::Time::getMillisecondCounterHiRes() - start;

    if (wall < timed.wallMs)
    {
        timed.wallMs = wall;
        timed.processorMs = processorMs() - cpuStart;
    }
}

Figures timeWrite (int count, int runs)
{
    std::vector<juce::PluginDescription> descriptions;
    descriptions.reserve ((size_t) count);

    for (int i = 0; i < count; ++i)
        descriptions.push_back (studio::bench::syntheticDescription (i));

    std::vector<const juce::PluginDescription*> pointers;

    for (const auto& d : descriptions)
        pointers.push_back (&d);

    Figures figures;

    for (int run = 0; run < runs; ++run)
    {
        timeRun (figures.document, [&] { studio::catalogcache::write (pointers); });
        timeRun (figures.whole, [&] { figures.bytes = studio::catalogcache::writeText (pointers).getNumBytesAsUTF8(); });
    }

    return figures;
}
}

int main (int argc, char** argv)
{
    const int count = argc > 1 ? juce::jmax (10, atoi (argv[1])) : 100000;
    const int runs = argc > 2 ? juce::jmax (1, atoi (argv[2])) : 5;

    const auto small = timeWrite (count / 10, runs);
    const auto large = timeWrite (count, runs);

    auto print = [] (int entries, const Figures& f)
    {
        std::cout << entries << " entries: " << f.whole.wallMs << " ms wall, " << f.whole.processorMs << " ms processor (the document alone "
                  << f.document.wallMs << " ms wall, " << f.document.processorMs << " ms processor), "
                  << (f.whole.wallMs * 1000.0 / entries) << " us per entry, " << f.bytes / 1024 << " KiB\n";
    };

    std::cout << "catalog write (catalogcache::writeText: the document, then its text), best of " << runs
              << " runs by wall time, with that run's processor time (all threads)\n";
    print (count / 10, small);
    print (count, large);
    std::cout << "ratio " << count << " / " << count / 10 << " entries: wall " << large.whole.wallMs / small.whole.wallMs
              << ", processor " << large.whole.processorMs / juce::jmax (0.001, small.whole.processorMs) << " (10 when linear)\n";
    return 0;
}
