/*
 * Checks the rules behind the window and the login entry, mostly as tables of inputs with exact
 * results, and needs no native window. The geometry tests cover size, placement and the pixel rows
 * that take the mouse. The login tests all work on the one file autostartFile() names:
 * setOpenAtLogin writes or deletes it, browserLoginState reads it back, and execQuoted and
 * execProgram are the two directions of its Exec line. EnableDisableAndUnchanged expects no entry
 * at its start, and each test that writes one ends with it gone. The last test covers the startup
 * report, a small JSON file.
 */
#include "app/StudioApplication.h"
#include "app/WindowFunctions.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace studio
{
namespace
{
using namespace windowrules;

TEST (WindowRules, FullWindowSizeFollowsTheUserArea)
{
    struct Case { std::optional<juce::Rectangle<int>> area; int w, h; };

    // The results fit a margin of 24 taken off each side length, then limits of 850 to 1432 for
    // the width and 560 to 820 for the height. So 1440 x 875 gives 1416 and, from 851, 820. The
    // lower limits win even when the display is smaller, and no display at all gives the upper
    // ones.
    const Case cases[] = {
        { juce::Rectangle<int> (0, 25, 1440, 875), 1416, 820 },
        { juce::Rectangle<int> (0, 0, 800, 600), 850, 576 },
        { juce::Rectangle<int> (0, 0, 3840, 2160), 1432, 820 },
        { juce::Rectangle<int> (0, 0, 500, 400), 850, 560 },
        { std::nullopt, 1432, 820 },
    };

    for (const auto& c : cases)
    {
        const auto size = fullWindowSize (c.area);
        EXPECT_EQ (size, juce::Point<int> (c.w, c.h));
    }
}

TEST (WindowRules, PlacementCentresAndKeepsTheWindowInside)
{
    struct Case { const char* what; juce::Rectangle<float> area; juce::Point<int> mouse; juce::Point<int> size; const char* mode; juce::Point<int> expected; };

    const juce::Rectangle<float> screen (0, 0, 1920, 1080);
    // Full mode centres on the area and ignores the pointer: (1920 - 1432) / 2 is 244. The other
    // modes centre on the pointer and are then pushed inside: the wheel wants x = 1910 - 325 =
    // 1585 but stops at 1920 - 650 = 1270. A window larger than the area goes to its top-left
    // corner. The fractional area grows to x 0 to 1001 and y 10 to 711, which gives 450 and 310.
    const Case cases[] = {
        { "full window centred on the display", screen, { 10, 10 }, { 1432, 820 }, "full", { 244, 130 } },
        { "full window on a second display", { 1920, 0, 1280, 800 }, { 2000, 100 }, { 850, 560 }, "full", { 2135, 120 } },
        { "wheel near the right edge", screen, { 1910, 500 }, { 650, 650 }, "wheel", { 1270, 175 } },
        { "mini centred on the pointer", screen, { 900, 500 }, { 400, 300 }, "mini", { 700, 350 } },
        { "mini near the top-left corner", screen, { 5, 5 }, { 400, 300 }, "mini", { 0, 0 } },
        { "larger than the area", { 0, 0, 800, 600 }, { 400, 300 }, { 850, 700 }, "full", { 0, 0 } },
        { "fractional area rounds outwards", { 0.5f, 10.5f, 1000.0f, 700.0f }, { 0, 0 }, { 100, 100 }, "full", { 450, 310 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (placement (c.area, c.mouse, c.size, c.mode), c.expected);
    }
}

TEST (WindowRules, InputRowsCoverTheCircleAndTheRectangles)
{
    // A circle of 10 at the origin, scale 1: symmetrical rows, none wider
    // than the circle, the middle rows full width, the corners left out.
    const auto circle = inputRows ({ { { 0, 0, 10, 10 }, true } }, 1.0, { 100, 100 });
    ASSERT_EQ (circle.size(), 10u);

    // Rows come back from top to bottom, one pixel high each, and every row must match the one
    // equally far from the other end.
    for (size_t i = 0; i < circle.size(); ++i)
    {
        SCOPED_TRACE ((int) i);
        const auto& row = circle[i];
        const auto& mirror = circle[circle.size() - 1 - i];
        EXPECT_EQ (row.getY(), (int) i);
        EXPECT_EQ (row.getHeight(), 1);
        EXPECT_EQ (row.getX(), mirror.getX());
        EXPECT_EQ (row.getWidth(), mirror.getWidth());
        EXPECT_EQ (row.getX() + row.getRight(), 10);   // centred
    }

    // Row 4 has its centre half a pixel from the circle's middle, where the half-width is about
    // 4.97, so even the outermost pixel centres, 4.5 away, are in.
    EXPECT_EQ (circle[4], juce::Rectangle<int> (0, 4, 10, 1));
    // Row 0 is 4.5 from the middle, which leaves a half-width of about 2.18. Pixel 2 is 2.5 away
    // and out, pixel 3 is 1.5 away and in.
    EXPECT_GT (circle[0].getX(), 2);

    // Each pixel is in exactly when its centre is inside the circle.
    const auto wheel = inputRows ({ { { 40, 20, 560, 560 }, true } }, 1.0, { 650, 650 });
    ASSERT_EQ (wheel.size(), 560u);

    // Tests the pixels on both sides of each row end, where an error of one would show. On row 20,
    // pixel 302 is out, as 17.5² + 279.5² is 78426.5 against 280² = 78400, and pixel 303 is in
    // with 78392.5.
    for (const auto& row : wheel)
        for (int x : { row.getX() - 1, row.getX(), row.getRight() - 1, row.getRight() })
        {
            const auto dx = x + 0.5 - 320.0, dy = row.getY() + 0.5 - 300.0;
            const bool inside = dx * dx + dy * dy < 280.0 * 280.0;
            EXPECT_EQ (inside, x >= row.getX() && x < row.getRight()) << x << ", " << row.getY();
        }

    struct Case { const char* what; std::vector<InputShape> shapes; double scale; juce::Point<int> window; std::vector<juce::Rectangle<int>> rows; };

    // A rectangle stays one block instead of being split into rows. Scaling comes before clipping,
    // and the window size is in native pixels, as the 1300 x 1300 case shows. Clipping cuts x -10
    // to 90 down to 0 to 90 and y 600 to 700 down to 600 to 650. Whatever has no area left adds
    // nothing, and a scale of 0 gives an empty list.
    const Case cases[] = {
        { "a rectangle is one row", { { { 5, 6, 70, 80 }, false } }, 1.0, { 650, 650 }, { { 5, 6, 70, 80 } } },
        { "scaled to native pixels", { { { 5, 6, 70, 80 }, false } }, 2.0, { 1300, 1300 }, { { 10, 12, 140, 160 } } },
        { "clipped to the window", { { { -10, 600, 100, 100 }, false } }, 1.0, { 650, 650 }, { { 0, 600, 90, 50 } } },
        { "outside the window: nothing", { { { 700, 700, 10, 10 }, false } }, 1.0, { 650, 650 }, {} },
        { "empty shapes: nothing", { { { 5, 5, 0, 10 }, true }, { { 5, 5, 10, 0 }, false } }, 1.0, { 650, 650 }, {} },
        { "no scale: nothing", { { { 5, 6, 70, 80 }, false } }, 0.0, { 650, 650 }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (inputRows (c.shapes, c.scale, c.window), c.rows);
    }

    // A circle cut by the window's edge keeps only its rows inside.
    const auto cut = inputRows ({ { { -5, -5, 10, 10 }, true } }, 1.0, { 100, 100 });
    // The circle's centre sits on the window's corner, so of its ten rows only 0 to 4 lie inside.
    ASSERT_EQ (cut.size(), 5u);

    for (const auto& row : cut)
        EXPECT_TRUE (juce::Rectangle<int> (0, 0, 100, 100).contains (row));
}

TEST (WindowRules, WindowModeDefaultsToFull)
{
    juce::Component c;
    EXPECT_EQ (windowMode (c), "full");
    c.getProperties().set ("kxqWindowMode", "wheel");
    EXPECT_EQ (windowMode (c), "wheel");
}

TEST (Autostart, ExecLineIsQuotedAndEscaped)
{
    struct Case { const char* path; const char* exec; };

    // Two layers of escaping apply. Quoting puts a backslash before a quote, dollar, backtick or
    // backslash, and the desktop file's string rules then double every backslash. So a quote ends
    // up behind two backslashes, and a single backslash becomes four. A percent sign is doubled
    // because a single one starts a field code. A path with a line break can't be written on one
    // line and gives an empty string.
    const Case cases[] = {
        { "/opt/KXQ Studio/bin/KXQ Studio", R"("/opt/KXQ Studio/bin/KXQ Studio")" },
        { "/a/b\"c", R"("/a/b\\"c")" },
        { "/a/$HOME/`x`", R"("/a/\\$HOME/\\`x\\`")" },
        { "/a\\b", R"("/a\\\\b")" },
        { "/a/100%/x", R"("/a/100%%/x")" },
        { "/a/it's;&|<>", R"("/a/it's;&|<>")" },
        { "/a/new\nline", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (execQuoted (c.path), juce::String (c.exec));
    }
}

TEST (Autostart, EnableDisableAndUnchanged)
{
    const juce::File exe ("/opt/KXQ Studio/KXQ Studio");
    const auto file = autostartFile();
    EXPECT_EQ (file, test::home().getChildFile (".config/autostart/kxq-studio.desktop"));
    EXPECT_FALSE ((bool) browserLoginState()["enabled"]);
    EXPECT_TRUE ((bool) browserLoginState()["available"]);

    // Turning off what was never on succeeds and leaves no file behind.
    EXPECT_TRUE (setOpenAtLogin (false, exe).wasOk());
    EXPECT_FALSE (file.exists());

    EXPECT_TRUE (setOpenAtLogin (true, exe).wasOk());
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("[Desktop Entry]\n"));
    EXPECT_TRUE (text.contains ("\nType=Application\n"));
    EXPECT_TRUE (text.contains ("\nExec=\"/opt/KXQ Studio/KXQ Studio\"\n"));
    EXPECT_TRUE ((bool) browserLoginState()["enabled"]);
    EXPECT_FALSE ((bool) browserLoginState()["needsApproval"]);

    // Already on and starting this executable: succeeds without rewriting.
    const auto entry = "[Desktop Entry]\nName=Mine\nExec=\"/opt/KXQ Studio/KXQ Studio\" --quiet\n";
    test::writeBytes (file, entry);
    EXPECT_TRUE (setOpenAtLogin (true, exe).wasOk());
    EXPECT_EQ (file.loadFileAsString(), entry);

    EXPECT_TRUE (setOpenAtLogin (false, exe).wasOk());
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE ((bool) browserLoginState()["enabled"]);
}

TEST (Autostart, TheDesktopsOwnSwitchAndAMovedProgramCount)
{
    const juce::File exe ("/opt/KXQ Studio/KXQ Studio");
    const auto file = autostartFile();
    const juce::String ours ("Exec=\"/opt/KXQ Studio/KXQ Studio\"\n");

    struct Case
    {
        const char* what;
        juce::String entry;
        bool enabled;         // what the login state reads
        bool rewrittenByOn;   // turning it on writes our entry again
        bool removedByOff;    // turning it off deletes it
    };

    // An entry the desktop has switched off reads as off, so turning it off leaves the file alone,
    // while turning it on writes a new one. The switches count only inside the [Desktop Entry]
    // group. An entry for a moved program, or with no Exec line, still reads as on, yet turning it
    // on rewrites it so that it starts the present executable.
    const Case cases[] = {
        { "ours", "[Desktop Entry]\nType=Application\n" + ours, true, false, true },
        { "hidden by the desktop", "[Desktop Entry]\n" + ours + "Hidden=true\n", false, true, false },
        { "switched off in GNOME", "[Desktop Entry]\n" + ours + "X-GNOME-Autostart-enabled=false\n", false, true, false },
        { "GNOME switch on", "[Desktop Entry]\n" + ours + "X-GNOME-Autostart-enabled=true\n", true, false, true },
        { "hidden=false", "[Desktop Entry]\n" + ours + "Hidden=false\n", true, false, true },
        { "the switch in another group", "[Desktop Entry]\n" + ours + "[Desktop Action quiet]\nHidden=true\n", true, false, true },
        { "program moved", "[Desktop Entry]\nExec=\"/old/place/KXQ Studio\"\n", true, true, true },
        { "program moved, unquoted", "[Desktop Entry]\nExec=/old/KXQStudio %u\n", true, true, true },
        { "no Exec line", "[Desktop Entry]\nType=Application\n", true, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        test::writeBytes (file, c.entry);
        EXPECT_EQ ((bool) browserLoginState()["enabled"], c.enabled);

        EXPECT_TRUE (setOpenAtLogin (true, exe).wasOk());
        // An entry that needs no change must stay exactly as it was, byte for byte; a rewritten
        // one must equal what autostartEntry produces.
        EXPECT_EQ (file.loadFileAsString(), c.rewrittenByOn ? autostartEntry (exe) : c.entry);
        EXPECT_TRUE ((bool) browserLoginState()["enabled"]);
        EXPECT_EQ (readAutostart (file).program, exe.getFullPathName());

        // Puts the case's entry back, since turning it on may have replaced it and turning it off
        // must be judged from the same start.
        test::writeBytes (file, c.entry);
        EXPECT_TRUE (setOpenAtLogin (false, exe).wasOk());
        // An entry left in place still has to read as off, which the next check confirms.
        EXPECT_EQ (file.exists(), ! c.removedByOff);
        EXPECT_FALSE ((bool) browserLoginState()["enabled"]);
    }
}

TEST (Autostart, ExecProgramIsTheFirstArgumentUnescaped)
{
    // The layers come off in reverse: first the string escapes, then the split into arguments with
    // their quoting. The \s case shows the order, because it becomes a space early enough to end
    // the program's name. Field codes and flags after the first argument are dropped, and an empty
    // line gives an empty program.
    const std::pair<const char*, const char*> cases[] = {
        { R"("/opt/KXQ Studio/bin/KXQ Studio")", "/opt/KXQ Studio/bin/KXQ Studio" },
        { R"("/a/\\$HOME/\\`x\\`" --flag)", "/a/$HOME/`x`" },
        { R"("/a\\\\b")", "/a\\b" },
        { R"("/a/100%%/x" %u)", "/a/100%/x" },
        { R"(/usr/bin/kxq --quiet)", "/usr/bin/kxq" },
        { R"(/usr/bin/kxq\s--quiet)", "/usr/bin/kxq" },
        { "", "" },
    };

    for (const auto& [exec, program] : cases)
        EXPECT_EQ (execProgram (exec), juce::String (program)) << exec;

    // What the entry writer quotes, the reader gives back.
    for (const auto* path : { "/opt/KXQ Studio/KXQ Studio", "/a/b\"c", "/a/$HOME/`x`", "/a\\b", "/a/100%/x" })
        EXPECT_EQ (execProgram (execQuoted (path)), juce::String (path)) << path;
}

TEST (Autostart, FailuresSayWhatFailedWithTheSystemsReason)
{
    // Builds the expected text from the same strerror table the system uses, so the test doesn't
    // depend on its exact wording.
    const auto because = [] (int code) { return "The login preference could not be changed: " + juce::String (std::strerror (code)) + "."; };

    // The entry's place is taken by a folder: our sentence, the system's reason after it.
    test::blockWithFolder (autostartFile());
    const auto result = setOpenAtLogin (true, juce::File ("/opt/x"));
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), because (ENOTEMPTY));
    EXPECT_FALSE ((bool) browserLoginState()["enabled"]);

    // The autostart folder is a file: it cannot be created.
    autostartFile().getParentDirectory().deleteRecursively();
    // The blocked folder from the step above has to go first, so that a plain file can take the
    // autostart folder's name.
    test::writeBytes (autostartFile().getParentDirectory(), "not a folder");
    EXPECT_EQ (setOpenAtLogin (true, juce::File ("/opt/x")).getErrorMessage(), because (EEXIST));
    // Clears the way again; otherwise the last case could fail because of the folder and not
    // because of the path.
    autostartFile().getParentDirectory().deleteFile();

    // No system error behind it: the program's path cannot go on an Exec line.
    EXPECT_EQ (setOpenAtLogin (true, juce::File ("/opt/bad\nname")).getErrorMessage(),
               "The login preference could not be changed.");
    EXPECT_FALSE (autostartFile().exists());
}

TEST (StartupReport, OnlyAnAbsolutePathGetsTheReport)
{
    const auto absolute = test::home().getChildFile ("perf.json");
    // A longer text than nothing has to disappear completely: leftovers after the new JSON would
    // upset the parse below.
    test::writeBytes (absolute, "old text that is replaced");

    EXPECT_TRUE (writeStartupReport (absolute.getFullPathName(), 123.25));
    const auto text = test::readBytes (absolute);
    EXPECT_TRUE (text.contains ("\r\n"));

    const auto parsed = juce::JSON::parse (text);
    ASSERT_NE (parsed.getDynamicObject(), nullptr);
    // Exactly one property, so a value added to the report has to be added here too.
    EXPECT_EQ (parsed.getDynamicObject()->getProperties().size(), 1);
    EXPECT_DOUBLE_EQ ((double) parsed["nativeStartupMs"], 123.25);

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // A relative path wrongly accepted would now land in the test's home, where the check below
    // looks for it. The working directory belongs to the whole process, so it is put back
    // afterwards.
    test::home().setAsCurrentWorkingDirectory();
    EXPECT_FALSE (writeStartupReport ("relative.json", 1.0));
    EXPECT_FALSE (writeStartupReport ({}, 1.0));
    EXPECT_FALSE (test::home().getChildFile ("relative.json").exists());
    cwd.setAsCurrentWorkingDirectory();

    // An absolute path alone isn't enough: when the file can't be written, the result is false as
    // well.
    const auto blocked = test::home().getChildFile ("blocked.json");
    test::blockWithFolder (blocked);
    EXPECT_FALSE (writeStartupReport (blocked.getFullPathName(), 1.0));
}
}
}
