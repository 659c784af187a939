// Plug-in knowledge over a large catalog: intent ranking, a chain
// recommendation, a load command and a placement command, each timed per
// request, over a real-looking catalog and over the stress catalog (mostly
// compressors). The first requests after a catalog change are request kinds
// too: the catalog changes, the application prepares the knowledge of the new
// catalog off the message thread (prepareForCatalog, on a thread of its own
// here) and the request comes after it, or while it still runs (and waits for
// it): both count in the headline. The preparation itself and a first request
// that finds nothing prepared and nothing running are printed beside them.
//
//     knowledge_bench [count] [runs]

#include "assistant/PluginKnowledge.h"
#include "bench/RealisticCatalog.h"
#include "bench/SyntheticPlugins.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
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

    std::vector<studio::CatalogEntry> stress;

    for (int i = 0; i < count; ++i)
        stress.push_back (studio::toEntry (studio::bench::syntheticDescription (i)));

    const struct
    {
        const char* what;
        std::vector<studio::CatalogEntry> catalog;
    } catalogs[] = {
        { "real-looking catalog", studio::bench::realisticCatalog (count) },
        { "stress catalog", std::move (stress) },
    };

    size_t sink = 0;
    double worst = 0;

    std::printf ("plug-in knowledge over %d catalog entries, median of %d runs (aim: under %.0f ms per request)\n",
                 count, runs, aimMs);

    for (auto& c : catalogs)
    {
        const auto& catalog = c.catalog;
        juce::var history;

        const char* const firstWhat[] { "first request after a catalog change: intent ranking",
                                        "first request after a catalog change: placement" };
        const char* const duringWhat[] { "request while the change is being prepared: intent ranking",
                                         "request while the change is being prepared: placement" };
        auto firstRequest = [&] (int k, const std::vector<studio::CatalogEntry>& on)
        {
            if (k == 0)
                sink += studio::recommendPlugins ("my vocal sounds muddy", on, "VST3", 12).size();
            else
                sink += (size_t) studio::resolvePluginCommand ("put a compressor before the reverb and delay", on, "VST3").beforeNames.size();
        };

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
            { "load command (\"build me a vocal chain\")",
              [&] { sink += studio::resolvePluginCommand ("build me a vocal chain", catalog, "VST3").steps.size(); } },
            { "placement (\"put a compressor before the reverb and delay\")",
              [&] { sink += (size_t) studio::resolvePluginCommand ("put a compressor before the reverb and delay", catalog, "VST3").beforeNames.size(); } },
        };

        // The first requests after a catalog change. The catalog alternates
        // between the whole list and the list less its last entry, so each
        // run is a change.
        auto changed = catalog;
        changed.pop_back();
        int change = 0;
        auto nextCatalog = [&]() -> const std::vector<studio::CatalogEntry>& { return ++change % 2 == 1 ? changed : catalog; };

        std::vector<double> prepared[2], during[2], unprepared[2], preparing;

        for (int i = 0; i < runs; ++i)
        {
            for (int k = 0; k < 2; ++k)
            {
                const auto& now = nextCatalog();
                const auto start = juce::Time::getHighResolutionTicks();
                std::thread ([&] { studio::prepareForCatalog (now); }).join();
                preparing.push_back (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1000.0);
                prepared[k].push_back (medianMs (1, [&] { firstRequest (k, now); }));

                // The request a user makes right after the catalog changed,
                // while the preparation runs.
                const auto& changing = nextCatalog();
                std::thread preparation ([&] { studio::prepareForCatalog (changing); });
                during[k].push_back (medianMs (1, [&] { firstRequest (k, changing); }));
                preparation.join();

                const auto& unready = nextCatalog();
                unprepared[k].push_back (medianMs (1, [&] { firstRequest (k, unready); }));
            }
        }

        auto median = [] (std::vector<double> v) { std::sort (v.begin(), v.end()); return v[v.size() / 2]; };

        std::printf ("%s\n", c.what);

        for (int k = 0; k < 2; ++k)
        {
            const auto ms = median (prepared[k]);
            worst = std::max (worst, ms);
            std::printf ("  %-62s %8.2f ms   ratio to aim %.2f\n", firstWhat[k], ms, ms / aimMs);
        }

        for (int k = 0; k < 2; ++k)
        {
            const auto ms = median (during[k]);
            worst = std::max (worst, ms);
            std::printf ("  %-62s %8.2f ms   ratio to aim %.2f\n", duringWhat[k], ms, ms / aimMs);
        }

        std::printf ("    (the preparation when the catalog changed, off the message thread: %.1f ms; the first ranking and\n"
                     "     placement with nothing prepared and no preparation running: %.1f ms and %.1f ms)\n",
                     median (preparing), median (unprepared[0]), median (unprepared[1]));

        for (auto& k : cases)
        {
            k.work(); // warm
            const auto ms = medianMs (runs, k.work);
            worst = std::max (worst, ms);
            std::printf ("  %-62s %8.2f ms   ratio to aim %.2f\n", k.what, ms, ms / aimMs);
        }
    }

    std::printf ("slowest request kind: %.2f ms, ratio to aim %.2f\n", worst, worst / aimMs);
    return sink == 0 ? 1 : 0;
}
