// Accessibility walks over the desktop's accessibility bus (AT-SPI) on GTK
// windows of realistic size: the Live Settings stand-in and the Logic
// stand-in (tests/daw/fake_*_app.py, Logic's with 40 tracks in a list that
// manages its descendants) with tools ahead of the controls the walk looks
// for, drop-downs of 40 entries among them. For each window size it prints
// the time of the first walk over the fresh window ("cold"), then of whole
// walks (with a clock that stands still, so no budget cuts it) and per
// element, read element by element ("before") and through one snapshot
// ("now"), their ratio, and how many runs with the real clock read the whole
// window and found the controls inside the budget (220 ms for Live's
// Settings, 260 ms for Logic's first pass): the headline. Only walks that
// read the whole window are timed (a read the busy application left
// unanswered means a walk that did not); how many did not is printed, and
// a column where none did shows their count, not a time. Last, the Logic
// inspection as the worker tries it from a cold start (its budget grows
// after a try cut short): at which try it read Logic whole, and the
// longest single inspection.
//
// usage (an X display and a D-Bus session of its own):
//   xvfb-run -a dbus-run-session -- ./build/bench/walk_bench [runs] [sizes...]

#include "daw/AccessibleReads.h"
#include "daw/LiveSetup.h"
#include "daw/LogicAccess.h"
#include "platform/testing/FakeServices.h"

#include "tests/daw/EndToEndDesktop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace studio;
using platform::AccessibleRef;
using platform::AccessibleValue;

namespace
{
/** Forwards everything but the snapshot: the walk then reads element by element. */
struct Unsnapped final : platform::AccessibleElement
{
    explicit Unsnapped (AccessibleRef e) : inner (std::move (e)) {}

    int attribute (const juce::String& n, AccessibleValue& v) override { return inner->attribute (n, v); }
    int actionNames (juce::StringArray& names) override { return inner->actionNames (names); }
    int performAction (const juce::String& n) override { return inner->performAction (n); }
    void setMessagingTimeout (float s) override { inner->setMessagingTimeout (s); }
    bool isSameElement (const AccessibleElement& o) const override { return inner->isSameElement (o); }
    int processId() const override { return inner->processId(); }

    AccessibleRef inner;
};

struct UnsnappedAccessibility final : platform::Accessibility
{
    std::shared_ptr<platform::Accessibility> inner = platform::makeAccessibility();

    AccessibleRef application (int pid) override
    {
        auto app = inner->application (pid);
        return app != nullptr ? std::make_shared<Unsnapped> (app) : nullptr;
    }
};

double nowMs()
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

juce::String loadAverage()
{
    return juce::File ("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf (" ", false, false)
         + " " + juce::File ("/proc/loadavg").loadFileAsString().fromFirstOccurrenceOf (" ", false, false)
                     .upToFirstOccurrenceOf (" ", false, false);
}

/** One stand-in application with a window of about `size` elements. */
struct StandIn
{
    std::unique_ptr<test::Child> app;
    juce::File state;
    int elements = 0;

    bool start (const juce::File& folder, const char* script, const juce::String& config, int size)
    {
        state = folder.getChildFile (juce::String (script) + "-state.json");
        state.deleteFile();
        const auto file = folder.getChildFile (juce::String (script) + ".json");
        file.replaceWithText ("{\"state\": \"" + state.getFullPathName() + "\", \"filler\": " + juce::String (size)
                              + ", \"entries\": 40, " + config + "}");
        app = std::make_unique<test::Child> (std::vector<std::string> { test::python,
                                                                        KXQ_BENCH_DAW_DIR "/" + std::string (script),
                                                                        file.getFullPathName().toStdString() });
        auto ax = platform::makeAccessibility();
        return test::eventually ([&]
        {
            elements = (int) juce::JSON::parse (state.loadFileAsString())["elements"];
            AccessibleValue windows;
            auto root = elements > 0 ? ax->application (app->pid) : nullptr;
            return root != nullptr && root->attribute ("AXWindows", windows) == platform::accessibility::success
                && ! windows.elements.empty();
        }, 60000);
    }
};

struct Figures
{
    double cold = 0, before = 0, now = 0;
    bool coldWhole = false;
    int inBudget = 0, runs = 0, partial = 0; ///< partial: timed walks that did not read the whole window
    int beforeWhole = 0, nowWhole = 0;       ///< walks that read the whole window, of runs
};

/** A time cell: the median of the walks that read the whole window, or,
    where none did, how many walks were incomplete (no time to give). */
juce::String timeCell (double ms, int whole, int walks)
{
    return whole > 0 ? juce::String (ms, 1) + "ms" : juce::String (walks) + " incompl";
}

juce::String ratioCell (const Figures& f)
{
    return f.beforeWhole > 0 && f.nowWhole > 0 ? juce::String (f.before / std::max (0.01, f.now), 1) : juce::String ("-");
}

juce::String perElementCell (const Figures& f, int elements)
{
    return f.nowWhole > 0 && elements > 0 ? juce::String (1000.0 * f.now / elements, 1) : juce::String ("-");
}

/** What one walk gave: the controls found, and whether it read the whole window. */
struct Walked
{
    bool found = false, whole = false;
};

/** The Live setup's reading of the Settings window: every pop-up's texts
    and the value of a Control Surface pop-up. */
Walked liveWalk (platform::Accessibility& ax, int pid, const std::shared_ptr<platform::Clock>& clock, bool unsnapped)
{
    auto app = ax.application (pid);

    if (app == nullptr)
        return {};

    const auto unansweredBefore = accessible::unansweredReads();
    app->setMessagingTimeout (0.04f);
    AccessibleRef settings;
    AccessibleValue windows;
    accessible::read (app, "AXWindows", windows);

    for (const auto& w : windows.elements)
        if (live::attribute (w, "AXTitle").contains ("Settings"))
            settings = w;

    if (unsnapped && settings != nullptr)
        settings = std::make_shared<Unsnapped> (settings);

    Walked result;
    bool complete = false;
    live::Services services { {}, {}, {}, clock, {} };
    live::visit (services, settings, [&] (const AccessibleRef& e)
    {
        if (live::attribute (e, "AXRole") != "AXPopUpButton")
            return;

        const auto text = live::attribute (e, "AXDescription") + " " + live::attribute (e, "AXTitle") + " "
                        + live::attribute (e, "AXHelp");

        if (text.containsIgnoreCase ("Control Surface") && ! text.containsIgnoreCase ("Input")
            && ! text.containsIgnoreCase ("Output") && live::attribute (e, "AXValue") == "None")
            result.found = true;
    }, &complete);
    result.whole = settings != nullptr && complete && accessible::unansweredReads() == unansweredBefore;
    return result;
}

Walked logicInspection (const std::shared_ptr<platform::Accessibility>& ax, int pid, const std::shared_ptr<platform::Clock>& clock)
{
    logic::Services services;
    services.accessibility = ax;
    services.permissions = std::make_shared<platform::FakePermissions>();
    services.clock = clock;
    logic::Session session { services, [] (int, bool) { return true; } };
    const auto seen = logic::inspect (session, pid);
    return { seen.valid, seen.complete };
}

struct RealClock final : platform::Clock
{
    double millisecondCounter() override { return juce::Time::getMillisecondCounterHiRes(); }
    juce::Time now() override { return juce::Time::getCurrentTime(); }
};

/** The Logic inspection as the worker tries it, with the real clock: one
    session from a cold start, whose budget grows after a try cut short, up
    to 4 tries a run. */
struct Tries
{
    juce::StringArray atTry; ///< per run: the try that read Logic whole, or "-"
    int read = 0, runs = 0;
    double longest = 0;      ///< the longest single inspection, ms
};

Tries logicTries (const std::shared_ptr<platform::Accessibility>& ax, int pid, int runs)
{
    Tries t;
    logic::Services services;
    services.accessibility = ax;
    services.permissions = std::make_shared<platform::FakePermissions>();
    services.clock = std::make_shared<RealClock>();

    for (int r = 0; r < runs; ++r)
    {
        logic::Session session { services, [] (int, bool) { return true; } };
        juce::String at ("-");

        for (int attempt = 1; attempt <= 4; ++attempt)
        {
            const auto start = nowMs();
            const auto seen = logic::inspect (session, pid);
            t.longest = std::max (t.longest, nowMs() - start);

            if (seen.valid)
            {
                at = juce::String (attempt);
                ++t.read;
                break;
            }

            juce::Thread::sleep (650); // the worker's wait while Studio is in front
        }

        t.atTry.add (at);
        ++t.runs;
    }

    return t;
}

/** The first walk over the window (cold: no walk over it before), then
    runs of the walks read element by element and through a snapshot, and
    the walk with the real clock against the budget. */
template <typename Walk>
Figures measure (int runs, double budgetMs, Walk&& walk)
{
    Figures f;
    std::vector<double> before, now;
    const auto still = std::make_shared<platform::FakeClock>();
    const auto real = std::make_shared<RealClock>();

    auto t = nowMs();
    f.coldWhole = walk (false, still).whole;
    f.cold = nowMs() - t;

    for (int r = 0; r < runs; ++r)
    {
        t = nowMs();
        const auto b = walk (true, still);
        const auto tb = nowMs() - t;

        t = nowMs();
        const auto n = walk (false, still);
        const auto tn = nowMs() - t;

        if (b.whole)
            before.push_back (tb);

        if (n.whole)
            now.push_back (tn);

        f.partial += (b.whole ? 0 : 1) + (n.whole ? 0 : 1);

        t = nowMs();
        const auto timed = walk (false, real);
        const auto elapsed = nowMs() - t;
        f.inBudget += timed.found && timed.whole && elapsed <= budgetMs ? 1 : 0;
        ++f.runs;
    }

    f.before = median (before);
    f.now = median (now);
    f.beforeWhole = (int) before.size();
    f.nowWhole = (int) now.size();
    return f;
}
}

int main (int argc, char** argv)
{
    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    std::vector<int> sizes;

    for (int i = 2; i < argc; ++i)
        sizes.push_back (std::atoi (argv[i]));

    if (sizes.empty())
        sizes = { 50, 200, 500, 1000 };

    if (std::getenv ("DISPLAY") == nullptr || std::getenv ("DBUS_SESSION_BUS_ADDRESS") == nullptr)
    {
        std::fprintf (stderr, "needs an X display and a D-Bus session: xvfb-run -a dbus-run-session -- %s\n", argv[0]);
        return 2;
    }

    // the stand-ins announce themselves under a home of their own
    const auto home = juce::File::createTempFile ("walk-bench");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    const auto snapped = platform::makeAccessibility();
    const auto unsnapped = std::make_shared<UnsnappedAccessibility>();

    std::printf ("accessibility walks, median of %d runs; load average %s on %d cores\n", runs,
                 loadAverage().toRawUTF8(), juce::SystemStats::getNumCpus());
    std::printf ("%-6s %9s | %-56s | %-56s\n", "window", "elements", "Live Settings walk (budget 220 ms)",
                 "Logic inspection, 40 tracks (budget 260 ms)");
    std::printf ("%-6s %9s | %10s %10s %10s %6s %6s %5s %9s | %10s %10s %10s %6s %6s %5s %9s\n", "", "", "cold", "before", "now",
                 "ratio", "us/el", "part", "in budget", "cold", "before", "now", "ratio", "us/el", "part", "in budget");

    // forty audio tracks, the first selected
    juce::String tracks ("\"tracks\": [{\"name\": \"Audio 1\", \"kind\": \"audio\", \"format\": \"Stereo\", \"effects\": [\"Channel EQ\"]}");

    for (int i = 2; i <= 40; ++i)
        tracks << ", {\"name\": \"Audio " << i << "\", \"kind\": \"audio\", \"format\": \"Stereo\", \"effects\": []}";

    tracks << "]";

    juce::StringArray headline, retries;
    int liveFits = 0, logicFits = 0, partial = 0;
    double livePerElement = 0, logicPerElement = 0;

    for (const auto size : sizes)
    {
        StandIn live, logicApp;

        if (! live.start (home, "fake_live_app.py",
                          "\"settingsOpen\": true, \"tab\": \"Link, Tempo & MIDI\", \"slots\": [\"Push2\", \"None\"]", size))
        {
            std::fprintf (stderr, "the Live stand-in of %d elements did not come up\n", size);
            return 1;
        }

        const auto l = measure (runs, 220.0, [&] (bool before, const std::shared_ptr<platform::Clock>& clock)
        {
            return liveWalk (*snapped, live.app->pid, clock, before);
        });
        live.app.reset();

        if (! logicApp.start (home, "fake_logic_app.py", tracks, size))
        {
            std::fprintf (stderr, "the Logic stand-in of %d elements did not come up\n", size);
            return 1;
        }

        const auto g = measure (runs, 260.0, [&] (bool before, const std::shared_ptr<platform::Clock>& clock)
        {
            return logicInspection (before ? std::shared_ptr<platform::Accessibility> (unsnapped) : snapped,
                                    logicApp.app->pid, clock);
        });
        const auto tried = logicTries (snapped, logicApp.app->pid, runs);
        logicApp.app.reset();
        retries.add (juce::String (logicApp.elements) + ": read at try " + tried.atTry.joinIntoString (",") + " ("
                     + juce::String (tried.read) + "/" + juce::String (tried.runs) + "), longest "
                     + juce::String (juce::roundToInt (tried.longest)) + " ms");

        const auto cold = [] (const Figures& f) { return timeCell (f.cold, f.coldWhole ? 1 : 0, 1); };
        std::printf ("%-6d %4d/%-4d | %10s %10s %10s %6s %6s %5d %6d/%-2d | %10s %10s %10s %6s %6s %5d %6d/%-2d\n",
                     size, live.elements, logicApp.elements, cold (l).toRawUTF8(), timeCell (l.before, l.beforeWhole, l.runs).toRawUTF8(),
                     timeCell (l.now, l.nowWhole, l.runs).toRawUTF8(), ratioCell (l).toRawUTF8(),
                     perElementCell (l, live.elements).toRawUTF8(), l.partial, l.inBudget, l.runs,
                     cold (g).toRawUTF8(), timeCell (g.before, g.beforeWhole, g.runs).toRawUTF8(),
                     timeCell (g.now, g.nowWhole, g.runs).toRawUTF8(), ratioCell (g).toRawUTF8(),
                     perElementCell (g, logicApp.elements).toRawUTF8(), g.partial, g.inBudget, g.runs);
        headline.add (juce::String (size) + ": Live " + juce::String (l.inBudget) + "/" + juce::String (l.runs) + ", Logic "
                      + juce::String (g.inBudget) + "/" + juce::String (g.runs));
        partial += l.partial + g.partial + (l.coldWhole ? 0 : 1) + (g.coldWhole ? 0 : 1);

        if (l.inBudget == l.runs)
            liveFits = std::max (liveFits, live.elements);

        if (g.inBudget == g.runs)
            logicFits = std::max (logicFits, logicApp.elements);

        if (l.nowWhole > 0)
            livePerElement = std::max (livePerElement, l.now / live.elements);

        if (g.nowWhole > 0)
            logicPerElement = std::max (logicPerElement, g.now / logicApp.elements);
    }

    std::printf ("\nruns within budget (whole window read, controls found in time): %s\n",
                 headline.joinIntoString ("; ").toRawUTF8());
    std::printf ("walks that did not read the whole window (left out of the times): %d\n", partial);
    std::printf ("Logic inspection as the worker tries it (budget 260 ms, growing to 520 and 1040 ms after tries cut short;"
                 " at most 4 tries): %s\n", retries.joinIntoString ("; ").toRawUTF8());
    // A size none of whose runs all fitted is no largest size: say that none did.
    const auto fitted = [] (int elements)
    {
        return elements > 0 ? juce::String (elements) + " elements" : juce::String ("none of the sizes measured fitted");
    };
    const auto perElement = [] (double msPerElement, double budget)
    {
        return msPerElement > 0 ? "about " + juce::String ((int) (budget / msPerElement)) + " elements in "
                                      + juce::String ((int) budget) + " ms"
                                : juce::String ("not known (no walk read the whole window)");
    };
    std::printf ("largest window with every run inside the budget: Live Settings %s, Logic %s\n",
                 fitted (liveFits).toRawUTF8(), fitted (logicFits).toRawUTF8());
    std::printf ("at the slowest time per element measured: Live Settings %s, Logic %s\n",
                 perElement (livePerElement, 220.0).toRawUTF8(), perElement (logicPerElement, 260.0).toRawUTF8());
    home.deleteRecursively();
    return 0;
}
