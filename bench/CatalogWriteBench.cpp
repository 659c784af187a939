// Times writing the catalog's plugins.xml text as the catalog saves it
// (catalogcache::writeText: the document of its entries, then its text) for a
// large catalog and for one a tenth of its size, with the document alone
// beside it: best of the runs for each (wall and processor time), the time
// per entry, and the ratio of the two totals (about 10 when the work grows
// with the entries, about 100 when it grows with their square).

#include "bench/SyntheticPlugins.h"
#include "library/CatalogCache.h"

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <vector>

namespace
{
struct Figures
{
    double documentMs = 1.0e30, wholeMs = 1.0e30, wholeCpuMs = 1.0e30;
    size_t bytes = 0;
};

/** Processor time of this thread, in ms: on a loaded machine the wall time
    also counts the time the thread waited for a core. */
double threadCpuMs()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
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
        auto start = juce::Time::getMillisecondCounterHiRes();
        const auto document = studio::catalogcache::write (pointers);
        figures.documentMs = juce::jmin (figures.documentMs, juce::Time::getMillisecondCounterHiRes() - start);

        const auto cpuStart = threadCpuMs();
        start = juce::Time::getMillisecondCounterHiRes();
        const auto text = studio::catalogcache::writeText (pointers);
        figures.wholeMs = juce::jmin (figures.wholeMs, juce::Time::getMillisecondCounterHiRes() - start);
        figures.wholeCpuMs = juce::jmin (figures.wholeCpuMs, threadCpuMs() - cpuStart);
        figures.bytes = text.getNumBytesAsUTF8();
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
        std::cout << entries << " entries: " << f.wholeMs << " ms (processor time " << f.wholeCpuMs << " ms; the document alone "
                  << f.documentMs << " ms), " << (f.wholeMs * 1000.0 / entries) << " us per entry, " << f.bytes / 1024 << " KiB\n";
    };

    std::cout << "catalog write (catalogcache::writeText: the document, then its text), best of " << runs << " runs\n";
    print (count / 10, small);
    print (count, large);
    std::cout << "ratio " << count << " / " << count / 10 << " entries: " << large.wholeMs / small.wholeMs << " (10 when linear)\n";
    return 0;
}
