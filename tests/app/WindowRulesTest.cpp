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
        EXPECT_EQ (file.loadFileAsString(), c.rewrittenByOn ? autostartEntry (exe) : c.entry);
        EXPECT_TRUE ((bool) browserLoginState()["enabled"]);
        EXPECT_EQ (readAutostart (file).program, exe.getFullPathName());

        test::writeBytes (file, c.entry);
        EXPECT_TRUE (setOpenAtLogin (false, exe).wasOk());
        EXPECT_EQ (file.exists(), ! c.removedByOff);
        EXPECT_FALSE ((bool) browserLoginState()["enabled"]);
    }
}

TEST (Autostart, ExecProgramIsTheFirstArgumentUnescaped)
{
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

TEST (Autostart, FailuresGiveTheSystemsSentence)
{
    // The entry's place is taken by a folder: the system's own sentence.
    test::blockWithFolder (autostartFile());
    const auto result = setOpenAtLogin (true, juce::File ("/opt/x"));
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), juce::String (std::strerror (ENOTEMPTY)));
    EXPECT_FALSE ((bool) browserLoginState()["enabled"]);

    // The autostart folder is a file: it cannot be created.
    autostartFile().getParentDirectory().deleteRecursively();
    test::writeBytes (autostartFile().getParentDirectory(), "not a folder");
    EXPECT_EQ (setOpenAtLogin (true, juce::File ("/opt/x")).getErrorMessage(), juce::String (std::strerror (EEXIST)));
    autostartFile().getParentDirectory().deleteFile();

    // No system error behind it: the program's path cannot go on an Exec line.
    EXPECT_EQ (setOpenAtLogin (true, juce::File ("/opt/bad\nname")).getErrorMessage(),
               "The login preference could not be changed.");
    EXPECT_FALSE (autostartFile().exists());
}

TEST (StartupReport, OnlyAnAbsolutePathGetsTheReport)
{
    const auto absolute = test::home().getChildFile ("perf.json");
    test::writeBytes (absolute, "old text that is replaced");

    EXPECT_TRUE (writeStartupReport (absolute.getFullPathName(), 123.25));
    const auto text = test::readBytes (absolute);
    EXPECT_TRUE (text.contains ("\r\n"));

    const auto parsed = juce::JSON::parse (text);
    ASSERT_NE (parsed.getDynamicObject(), nullptr);
    EXPECT_EQ (parsed.getDynamicObject()->getProperties().size(), 1);
    EXPECT_DOUBLE_EQ ((double) parsed["nativeStartupMs"], 123.25);

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    test::home().setAsCurrentWorkingDirectory();
    EXPECT_FALSE (writeStartupReport ("relative.json", 1.0));
    EXPECT_FALSE (writeStartupReport ({}, 1.0));
    EXPECT_FALSE (test::home().getChildFile ("relative.json").exists());
    cwd.setAsCurrentWorkingDirectory();

    const auto blocked = test::home().getChildFile ("blocked.json");
    test::blockWithFolder (blocked);
    EXPECT_FALSE (writeStartupReport (blocked.getFullPathName(), 1.0));
}
}
}
