#include "app/StudioApplication.h"
#include "app/WindowFunctions.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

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

    // Already on: succeeds without rewriting.
    test::writeBytes (file, "[Desktop Entry]\nExec=kept\n");
    EXPECT_TRUE (setOpenAtLogin (true, juce::File ("/other")).wasOk());
    EXPECT_EQ (file.loadFileAsString(), "[Desktop Entry]\nExec=kept\n");

    EXPECT_TRUE (setOpenAtLogin (false, exe).wasOk());
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE ((bool) browserLoginState()["enabled"]);
}

TEST (Autostart, FailuresGiveTheSentence)
{
    test::blockWithFolder (autostartFile());
    const auto result = setOpenAtLogin (true, juce::File ("/opt/x"));
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), "The login preference could not be changed.");

    autostartFile().deleteRecursively();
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
