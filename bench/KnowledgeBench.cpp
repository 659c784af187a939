// Plug-in knowledge over a large catalog: intent ranking, a chain
// recommendation and a load command, each timed per request.
//
//     knowledge_bench [count] [runs]

#include "assistant/PluginKnowledge.h"
#include "bench/SyntheticPlugins.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
double medianMs (int runs, const std::function<void()>& work)
{
    std::vector<double> times;

    for (int i = 0; i < runs; ++i)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        work();
        times.push_back (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1000.0);
    }

    std::sort (times.begin(), times.end());
    return times[times.size() / 2];
}
}

int main (int argc, char** argv)
{
    const int count = argc > 1 ? juce::jmax (1, juce::String (argv[1]).getIntValue()) : 10000;
    const int runs = argc > 2 ? juce::jmax (1, juce::String (argv[2]).getIntValue()) : 25;
    constexpr double aimMs = 5.0;

    std::vector<studio::CatalogEntry> catalog;

    for (int i = 0; i < count; ++i)
        catalog.push_back (studio::toEntry (studio::bench::syntheticDescription (i)));

    juce::var history;
    size_t sink = 0;

    const struct
    {
        const char* what;
        std::function<void()> work;
    } cases[] = {
        { "intent ranking (\"my vocal sounds muddy\")",
          [&] { sink += studio::recommendPlugins ("my vocal sounds muddy", catalog, "VST3", 12).size(); } },
        { "intent ranking, no limit (\"more reverb\")",
          [&] { sink += studio::recommendPlugins ("more reverb", catalog, "VST3", 0).size(); } },
        { "chain recommendation (\"give me a vocal chain\")",
          [&] { sink += studio::recommendPluginChain ("give me a vocal chain", catalog, "VST3", &history).steps.size(); } },
        { "chain recommendation (\"heavy synth chain\")",
          [&] { sink += studio::recommendPluginChain ("heavy synth chain", catalog, "VST3", &history).steps.size(); } },
        { "load command (\"load vintage echo 12 on insert 4\")",
          [&] { sink += studio::resolvePluginCommand ("load vintage echo 12 on insert 4", catalog, "VST3").steps.size(); } },
    };

    std::printf ("plug-in knowledge over %d catalog entries, median of %d runs (aim: under %.0f ms per request)\n",
                 count, runs, aimMs);

    for (auto& c : cases)
    {
        c.work(); // warm
        const auto ms = medianMs (runs, c.work);
        std::printf ("  %-52s %8.2f ms   ratio to aim %.2f\n", c.what, ms, ms / aimMs);
    }

    return sink == 0 ? 1 : 0;
}
