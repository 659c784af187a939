// Accessibility walks over the desktop's accessibility bus (AT-SPI) on GTK
// windows of realistic size: the Live Settings stand-in and the Logic
// stand-in (tests/daw/fake_*_app.py) with tools ahead of the controls the
// walk looks for, drop-downs of 40 entries among them. For each window size
// it prints the time of a whole walk (with a clock that stands still, so
// no budget cuts it) and per element, read element by element ("before")
// and through one snapshot ("now"), their ratio, and whether the walk with
// the real clock finds the controls inside its budget (220 ms for Live's
// Settings, 260 ms for Logic's first pass). Then the largest window that
// fits each budget.
//
// usage (an X display and a D-Bus session of its own):
//   xvfb-run -a dbus-run-session -- ./build/bench/walk_bench [runs] [sizes...]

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
    double before = 0, now = 0;
    int foundInBudget = 0, runs = 0;
};

/** The Live setup's reading of the Settings window: every pop-up's texts
    and the value of a Control Surface pop-up. */
bool liveWalk (platform::Accessibility& ax, int pid, const std::shared_ptr<platform::Clock>& clock, bool unsnapped)
{
    auto app = ax.application (pid);

    if (app == nullptr)
        return false;

    app->setMessagingTimeout (0.04f);
    AccessibleRef settings;
    AccessibleValue windows;
    app->attribute ("AXWindows", windows);

    for (const auto& w : windows.elements)
        if (live::attribute (w, "AXTitle").contains ("Settings"))
            settings = w;

    if (unsnapped && settings != nullptr)
        settings = std::make_shared<Unsnapped> (settings);

    bool free = false;
    live::Services services { {}, {}, {}, clock, {} };
    live::visit (services, settings, [&] (const AccessibleRef& e)
    {
        if (live::attribute (e, "AXRole") != "AXPopUpButton")
            return;

        const auto text = live::attribute (e, "AXDescription") + " " + live::attribute (e, "AXTitle") + " "
                        + live::attribute (e, "AXHelp");

        if (text.containsIgnoreCase ("Control Surface") && ! text.containsIgnoreCase ("Input")
            && ! text.containsIgnoreCase ("Output") && live::attribute (e, "AXValue") == "None")
            free = true;
    });
    return free;
}

bool logicInspection (const std::shared_ptr<platform::Accessibility>& ax, int pid, const std::shared_ptr<platform::Clock>& clock)
{
    logic::Services services;
    services.accessibility = ax;
    services.permissions = std::make_shared<platform::FakePermissions>();
    services.clock = clock;
    logic::Session session { services, [] (int, bool) { return true; } };
    return logic::inspect (session, pid).valid;
}

struct RealClock final : platform::Clock
{
    double millisecondCounter() override { return juce::Time::getMillisecondCounterHiRes(); }
    juce::Time now() override { return juce::Time::getCurrentTime(); }
};

template <typename Walk>
Figures measure (int runs, Walk&& walk)
{
    Figures f;
    std::vector<double> before, now;
    const auto still = std::make_shared<platform::FakeClock>();
    const auto real = std::make_shared<RealClock>();

    for (int r = 0; r < runs; ++r)
    {
        auto t = nowMs();
        walk (true, still);
        before.push_back (nowMs() - t);

        t = nowMs();
        walk (false, still);
        now.push_back (nowMs() - t);

        f.foundInBudget += walk (false, real) ? 1 : 0;
        ++f.runs;
    }

    f.before = median (before);
    f.now = median (now);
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
    std::printf ("%-6s %8s | %-44s | %-44s\n", "window", "elements", "Live Settings walk (budget 220 ms)",
                 "Logic inspection (budget 260 ms)");
    std::printf ("%-6s %8s | %9s %9s %6s %7s %8s | %9s %9s %6s %7s %8s\n", "", "", "before", "now", "ratio", "us/el",
                 "in time", "before", "now", "ratio", "us/el", "in time");

    int liveFits = 0, logicFits = 0;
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

        const auto l = measure (runs, [&] (bool before, const std::shared_ptr<platform::Clock>& clock)
        {
            return liveWalk (*snapped, live.app->pid, clock, before);
        });
        live.app.reset();

        if (! logicApp.start (home, "fake_logic_app.py", "\"tracks\": [{\"name\": \"Audio 1\", \"kind\": \"audio\", "
                                                         "\"format\": \"Stereo\", \"effects\": [\"Channel EQ\"]}]", size))
        {
            std::fprintf (stderr, "the Logic stand-in of %d elements did not come up\n", size);
            return 1;
        }

        const auto g = measure (runs, [&] (bool before, const std::shared_ptr<platform::Clock>& clock)
        {
            return logicInspection (before ? std::shared_ptr<platform::Accessibility> (unsnapped) : snapped,
                                    logicApp.app->pid, clock);
        });
        logicApp.app.reset();

        std::printf ("%-6d %4d/%-4d| %7.1fms %7.1fms %6.1f %7.1f %5d/%-2d | %7.1fms %7.1fms %6.1f %7.1f %5d/%-2d\n", size,
                     live.elements, logicApp.elements, l.before, l.now, l.before / std::max (0.01, l.now),
                     1000.0 * l.now / live.elements, l.foundInBudget, l.runs, g.before, g.now,
                     g.before / std::max (0.01, g.now), 1000.0 * g.now / logicApp.elements, g.foundInBudget, g.runs);

        if (l.now <= 220.0 && l.foundInBudget == l.runs)
            liveFits = std::max (liveFits, live.elements);

        if (g.now <= 260.0 && g.foundInBudget == g.runs)
            logicFits = std::max (logicFits, logicApp.elements);

        livePerElement = std::max (livePerElement, l.now / live.elements);
        logicPerElement = std::max (logicPerElement, g.now / logicApp.elements);
    }

    std::printf ("largest window measured inside the budget: Live Settings %d elements, Logic %d elements\n", liveFits, logicFits);
    std::printf ("at the slowest time per element measured: Live Settings about %d elements in 220 ms, Logic about %d in 260 ms\n",
                 (int) (220.0 / std::max (1e-6, livePerElement)), (int) (260.0 / std::max (1e-6, logicPerElement)));
    home.deleteRecursively();
    return 0;
}
