// What a user waits for while typing in the search: real key presses
// (XTest) to the real program's page, timed on the screen. Starts the
// program in a home of its own with a plugins.xml of the size asked for,
// waits for its page, then types queries letter by letter into the search
// (the field that has the keyboard once the page is ready) and, for every
// key, reads the X server's damage reports of the window:
//   letter shown   the first drawing in the window's header band (the
//                  search field) after the key
//   grid settled   the first moment the window below the header shows
//                  what it shows once the drawing stays still for 300 ms
//                  (its pixels are read after each drawing: a drawing
//                  that repeats the same pixels changes nothing a user
//                  sees); the scroll bar's strip is left out
// Prints p50 and p95 of both, and the grid-settled p95 against its aim
// (60 ms on a quiet machine, 100 ms beside a load of twice the cores).
// It types only once the window shows the drawn page and a key is seen to
// reach the search field (the first-run setup, which keeps the keyboard,
// put away); a run in which a key drew nothing in the search field is a
// failed run: it prints no figures and ends with 1.
// With --load it starts stress-ng with twice the cores' workers beside the
// typing. Needs a display; bench/desktop.sh runs it on a desktop of
// its own with a window manager.
//
//   typing_bench <path of the KXQ Studio program> [entries=5000] [rounds=2] [--load]

// The framework before the X headers, whose KeyPress macro it would trip on.
#include "bench/SyntheticPlugins.h"
#include "bench/ScreenWatch.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

namespace
{
/** The band at the top of the window that holds the search field. */
constexpr int headerBand = 64;
constexpr double quietMs = 300.0;

struct Watched
{
    ::Display* d = nullptr;
    ::Window window = 0;
    Damage damage = 0;
    int damageEvent = 0;
};

/** The strip at the window's right edge that holds the grid's scroll bar. */
constexpr int scrollBarStrip = 24;

struct Picture
{
    double atMs;
    size_t hash;
};

/** A hash of the window's pixels below the header, but for the scroll bar
    (or, for the header, of the header band). */
size_t pictureHash (Watched& s, bool header = false)
{
    XWindowAttributes a {};

    if (! XGetWindowAttributes (s.d, s.window, &a) || a.width <= scrollBarStrip || a.height <= headerBand)
        return 0;

    auto* image = header ? XGetImage (s.d, s.window, 0, 0, (unsigned) a.width, (unsigned) headerBand, AllPlanes, ZPixmap)
                         : XGetImage (s.d, s.window, 0, headerBand, (unsigned) (a.width - scrollBarStrip), (unsigned) (a.height - headerBand),
                                      AllPlanes, ZPixmap);

    if (image == nullptr)
        return 0;

    const auto hash = std::hash<std::string_view>() (std::string_view (image->data, (size_t) image->bytes_per_line * (size_t) image->height));
    XDestroyImage (image);
    return hash;
}

struct Drawing
{
    double atMs;
    int y;
};

/** Every damage report of the window until it stays still for `quiet` ms
    (or `limit` ms pass), each with the time it arrived. */
std::vector<Drawing> collect (Watched& s, double quiet, double limit, std::vector<Picture>* pictures = nullptr)
{
    std::vector<Drawing> found;
    const auto start = studio::bench::nowMs();
    auto last = start;

    for (;;)
    {
        while (XPending (s.d) > 0)
        {
            XEvent event {};
            XNextEvent (s.d, &event);

            if (event.type == s.damageEvent + XDamageNotify)
            {
                const auto& notify = reinterpret_cast<const XDamageNotifyEvent&> (event);
                last = studio::bench::nowMs();
                found.push_back ({ last, notify.area.y });
            }
        }

        // Damage accumulates in the server until it is taken away.
        XDamageSubtract (s.d, s.damage, None, None);
        XFlush (s.d);

        if (pictures != nullptr && ! found.empty() && (pictures->empty() || pictures->back().atMs < last))
            pictures->push_back ({ last, pictureHash (s) });

        const auto now = studio::bench::nowMs();

        if (now - last >= quiet || now - start >= limit)
            return found;

        pollfd p { ConnectionNumber (s.d), POLLIN, 0 };
        ::poll (&p, 1, 2);
    }
}

void press (::Display* d, KeySym sym)
{
    const auto code = XKeysymToKeycode (d, sym);
    XTestFakeKeyEvent (d, code, True, CurrentTime);
    XTestFakeKeyEvent (d, code, False, CurrentTime);
    XFlush (d);
}

KeySym symFor (char c)
{
    return c == ' ' ? XK_space : (KeySym) (XK_a + (c - 'a'));
}

double percentile (std::vector<double> v, double p)
{
    if (v.empty())
        return -1;

    std::sort (v.begin(), v.end());
    return v[std::min (v.size() - 1, (size_t) (p * (double) v.size()))];
}
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: typing_bench <path of the KXQ Studio program> [entries=5000] [rounds=2] [--load]\n";
        return 2;
    }

    std::vector<juce::String> positional;
    bool load = false;

    for (int i = 1; i < argc; ++i)
    {
        if (juce::String (argv[i]) == "--load")
            load = true;
        else
            positional.push_back (argv[i]);
    }

    Watched s;
    s.d = XOpenDisplay (nullptr);
    int damageError = 0, xtestEvent = 0, xtestError = 0, major = 0, minor = 0;

    if (s.d == nullptr || ! XDamageQueryExtension (s.d, &s.damageEvent, &damageError)
        || ! XTestQueryExtension (s.d, &xtestEvent, &xtestError, &major, &minor))
    {
        std::cerr << "typing_bench needs a display with the DAMAGE and XTEST extensions: run it through bench/desktop.sh\n";
        return 2;
    }

    studio::bench::ignoreXErrors();
    const juce::File app (juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]));
    const int count = positional.size() > 1 ? juce::jmax (1, positional[1].getIntValue()) : 5000;
    const int rounds = positional.size() > 2 ? juce::jmax (1, positional[2].getIntValue()) : 2;

    const auto root = studio::bench::usePrivateHome ("kxq-typing-bench");
    const auto support = root.getChildFile (".config/KXQ Studio");
    studio::bench::writeSyntheticCache (support.getChildFile ("plugins.xml"), count);

    const auto pid = ::fork();

    if (pid == 0)
    {
        ::execl (app.getFullPathName().toRawUTF8(), app.getFullPathName().toRawUTF8(), (char*) nullptr);
        ::_exit (127);
    }

    pid_t stress = 0;
    int status = 1;

    const auto finish = [&]
    {
        if (stress > 0)
        {
            ::kill (stress, SIGTERM);
            ::waitpid (stress, nullptr, 0);
        }

        ::kill (pid, SIGINT);
        ::waitpid (pid, nullptr, 0);
        root.deleteRecursively();
        XCloseDisplay (s.d);
        return status;
    };

    // The window, then its page drawn, then the page settled (the first
    // scan and the pictures it asks for make the window draw for a while).
    for (const auto start = studio::bench::nowMs(); s.window == 0 && studio::bench::nowMs() - start < 60000.0;)
    {
        s.window = studio::bench::findProgramWindow (s.d, DefaultRootWindow (s.d), pid);
        ::usleep (20000);
    }

    if (s.window == 0)
    {
        std::cerr << "the program's window did not show\n";
        return finish();
    }

    // The window may show before its page has drawn (what stands in for it
    // then has a handful of colours): the page first.
    bool painted = false;

    for (const auto start = studio::bench::nowMs(); ! painted && studio::bench::nowMs() - start < 120000.0;)
    {
        int x = 0, y = 0, width = 0, height = 0;
        painted = studio::bench::screenArea (s.d, s.window, x, y, width, height)
               && studio::bench::coloursShown (s.d, x, y, width, height) >= studio::bench::drawnPageColours;

        if (! painted)
            ::usleep (50000);
    }

    if (! painted)
    {
        std::cerr << "the program's page was not drawn within 2 minutes\n";
        return finish();
    }

    s.damage = XDamageCreate (s.d, s.window, XDamageReportRawRectangles);
    collect (s, 3000.0, 60000.0);

    // A first start shows the setup, which keeps the keyboard: Return on its
    // first control ("Set up later") puts it away, Escape closes what may
    // follow it (the offer card); the search has the keyboard again. A key
    // typed then must show in the search field (the header band changes)
    // and Escape must take it away again (the band as it was): until both
    // hold, nothing is typed.
    bool searchTakesKeys = false;

    for (int attempt = 0; attempt < 5 && ! searchTakesKeys; ++attempt)
    {
        press (s.d, XK_Return);
        collect (s, 1500.0, 10000.0);
        press (s.d, XK_Escape);
        collect (s, 1500.0, 10000.0);

        const auto before = pictureHash (s, true);
        press (s.d, XK_q);
        collect (s, 1000.0, 10000.0);
        const auto typed = pictureHash (s, true);
        press (s.d, XK_Escape);
        collect (s, 1000.0, 10000.0);
        searchTakesKeys = typed != before && pictureHash (s, true) == before;
    }

    if (! searchTakesKeys)
    {
        std::cerr << "no key reached the search field after five tries to put the setup away: nothing typed, no figures\n";
        return finish();
    }

    if (load)
    {
        stress = ::fork();

        if (stress == 0)
        {
            const auto workers = std::to_string (2 * juce::SystemStats::getNumCpus());
            ::execlp ("stress-ng", "stress-ng", "--cpu", workers.c_str(), "--timeout", "0", "--quiet", (char*) nullptr);
            ::_exit (127);
        }

        juce::Thread::sleep (2000);
    }

    // Names of the made-up catalog are two of these words and a number.
    const std::vector<std::string> queries { "comp", "tape verb", "space bus", "maker 4", "vintage echo" };
    std::vector<double> letters, grids;
    int keys = 0, unseen = 0;

    for (int round = 0; round < rounds; ++round)
    {
        for (const auto& query : queries)
        {
            for (const char c : query)
            {
                const auto sent = studio::bench::nowMs();
                press (s.d, symFor (c));
                std::vector<Picture> pictures;
                const auto drawn = collect (s, quietMs, 5000.0, &pictures);
                ++keys;

                const auto letter = std::find_if (drawn.begin(), drawn.end(), [] (const Drawing& x) { return x.y < headerBand; });

                if (letter == drawn.end())
                {
                    ++unseen;
                    continue;
                }

                letters.push_back (letter->atMs - sent);
                // The grid settled when the window first showed its last picture.
                auto settled = letter->atMs;

                for (auto p = pictures.rbegin(); p != pictures.rend() && p->hash == pictures.back().hash; ++p)
                    settled = std::max (letter->atMs, p->atMs);

                grids.push_back (settled - sent);
            }

            // The field's Escape empties the search.
            press (s.d, XK_Escape);
            collect (s, quietMs, 5000.0);
        }
    }

    // A key that drew nothing went somewhere else (a dialog, another
    // window): the figures would be of the keys that happened to arrive.
    if (unseen > 0 || letters.empty())
    {
        std::cerr << unseen << " of " << keys << " keys drew nothing in the search field: a failed run, no figures\n";
        return finish();
    }

    const double aim = load ? 100.0 : 60.0;
    std::cout << "typing in the search with " << count << " catalog entries" << (load ? ", beside a load of twice the cores" : "")
              << ", " << letters.size() << " keys:\n"
              << "  letter shown   p50 " << juce::String (percentile (letters, 0.5), 1) << " ms, p95 "
              << juce::String (percentile (letters, 0.95), 1) << " ms\n"
              << "  grid settled   p50 " << juce::String (percentile (grids, 0.5), 1) << " ms, p95 "
              << juce::String (percentile (grids, 0.95), 1) << " ms\n"
              << "  grid settled p95 against its aim of " << juce::String (juce::roundToInt (aim)) << " ms: "
              << juce::String (percentile (grids, 0.95) / aim, 2) << " (under 1 meets it)\n";

    status = 0;
    return finish();
}
