// The page's shortcut actions against the real shortcut manager, with real
// key grabs and presses (xdotool) on an X server of the test's own: recording swallows the show/hide key and
// ends with the page (whose state tells of the swallowed press), and a key another X client holds is refused with the
// manager's sentence while the old key keeps working.

#include "app/BrowserHotkeys.h"
#include "platform/HotKeys.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TestDisplay.h"
#include "tests/window/WindowFixtures.h"

#include <X11/Xlib.h>

namespace studio::test
{
namespace
{
struct ShortcutPage : WindowFixture
{
    PrivateDisplay keys;
    std::unique_ptr<BrowserHotkeys> hotkeys;
    juce::StringArray actions;

    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || ! juce::File ("/usr/bin/xdotool").existsAsFile())
            GTEST_SKIP() << "needs an X display and xdotool";

        ASSERT_TRUE (keys.name.isNotEmpty());
        supportFolder().getChildFile ("key-bindings.json").deleteFile();
        WindowFixture::SetUp();
        hotkeys = std::make_unique<BrowserHotkeys> ([this] (juce::String id) { actions.add (id); },
                                                    platform::makeHotKeyRegistrar (keys.name));
    }

    void TearDown() override
    {
        hotkeys.reset();
        WindowFixture::TearDown();
    }

    void press (const char* combination)
    {
        EXPECT_TRUE (keys.pressKeys (combination));
        runMessagesFor (300);
    }

    void send (const juce::String& payload)
    {
        page->send (("{\"type\":\"event\",\"event\":\"studioAction\",\"payload\":" + payload + "}").toStdString());
    }
};

TEST_F (ShortcutPage, RecordingSwallowsTheKeyAndEndsWithThePage)
{
    pageReady();

    send (R"({"action": "recordKeyBinding", "enabled": true})");
    ASSERT_TRUE (runMessagesUntil ([&] { return hotkeys->recording; }));
    press ("ctrl+alt+s");
    EXPECT_TRUE (actions.isEmpty());
    // The page never sees the key: its state tells of the press, for the recorder to refuse.
    const auto status = editor->pageState()["shortcutStatus"];
    EXPECT_EQ ((int) status["recordedPresses"], 1);
    EXPECT_EQ (status["recordedPress"]["code"].toString(), "KeyS");
    EXPECT_EQ (editor->pageState()["keyLabels"]["KeyS"].toString(), "S");

    // The page goes away while it records: the key works again.
    page.reset();
    ASSERT_TRUE (runMessagesUntil ([&] { return ! hotkeys->recording; }));
    press ("ctrl+alt+s");
    EXPECT_EQ (actions, juce::StringArray ("toggle"));

    // A page that reloads while it records says ready again: the same.
    connectPage();
    send (R"({"action": "recordKeyBinding", "enabled": true})");
    ASSERT_TRUE (runMessagesUntil ([&] { return hotkeys->recording; }));
    sendAction ("ready");
    ASSERT_TRUE (runMessagesUntil ([&] { return ! hotkeys->recording; }));
    press ("ctrl+alt+s");
    EXPECT_EQ (actions, juce::StringArray ({ "toggle", "toggle" }));
}

TEST_F (ShortcutPage, AKeyAnotherClientHoldsIsRefusedAndTheOldKeyStillWorks)
{
    ::Display* other = test::openTestDisplay (keys.name.toRawUTF8());
    ASSERT_NE (other, nullptr);
    XGrabKey (other, XKeysymToKeycode (other, XStringToKeysym ("k")), ControlMask | Mod1Mask,
              DefaultRootWindow (other), False, GrabModeAsync, GrabModeAsync);
    XSync (other, False);

    pageReady();
    drain();
    send (R"({"action": "setKeyBinding", "id": "toggle", "code": "KeyK", "modifiers": 6144, "label": "Ctrl+Option+K"})");

    juce::StringArray notices;

    for (auto& m : drain (800))
        if (m["event"].toString() == "studioNotice")
            notices.add (m["payload"].toString());

    const auto state = editor->pageState();

    EXPECT_EQ (notices, juce::StringArray (shortcutAlreadyUsedMessage()));
    EXPECT_TRUE (shortcutAlreadyUsedMessage().startsWith ("This shortcut is already used by "));
    ASSERT_EQ (state["keyBindings"].size(), 1);
    EXPECT_EQ (state["keyBindings"][0]["code"].toString(), "KeyS");
    EXPECT_EQ ((int) state["pluginShortcutModifier"], 4096);

    press ("ctrl+alt+s");
    EXPECT_EQ (actions, juce::StringArray ("toggle"));

    // Once the other client lets go, the same change goes through.
    XCloseDisplay (other);
    send (R"({"action": "setKeyBinding", "id": "toggle", "code": "KeyK", "modifiers": 6144, "label": "Ctrl+Option+K"})");
    drain (800);
    press ("ctrl+alt+k");
    press ("ctrl+alt+s");
    EXPECT_EQ (actions, juce::StringArray ({ "toggle", "toggle" }));
}
}
}
