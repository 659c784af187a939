// The shortcut manager over a fake registrar: the rules of a list, changes,
// the two files, the fallback at start, presses and the page's functions.

#include "app/BrowserHotkeys.h"
#include "app/BrowserTray.h"
#include "library/TextFiles.h"
#include "platform/testing/FakeHotKeys.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

namespace studio
{
namespace
{
// Drives the shortcut manager with a fake key registrar and real files in the test support folder.
// A test usually writes the stored files, calls start() to build a manager that reads them, makes
// changes or presses keys, and then compares three things: the list in memory, the keys the fake
// holds and the bytes on disk. The page's free functions take no manager argument and find the
// live one themselves, so their results depend on whether one exists. Starting again stands for a
// restart of the application, because the files stay while the manager is replaced.
constexpr int cmd = 256, shift = 512, opt = 2048, ctrl = 4096;

const juce::String unsupported ("Choose a supported key. Studio actions need Command, Option, or Control.");
const juce::String conflict ("This shortcut conflicts with another shortcut or its queue modifier. Choose a different key.");

// The returned var shares ownership of the new object, so nothing has to delete it. An omitted
// label is stored as an empty string.
juce::var binding (const juce::String& id, const juce::String& code, int modifiers, juce::String label = {})
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", id);
    o->setProperty ("code", code);
    o->setProperty ("modifiers", modifiers);
    o->setProperty ("label", label);
    return juce::var (o);
}

// Copying a var that holds an object copies the reference, so the property is set on the caller's
// object too. Pass a fresh binding(), as the tests here do, and not one that is used again.
juce::var with (juce::var b, const char* key, const juce::var& value)
{
    b.getDynamicObject()->setProperty (key, value);
    return b;
}

juce::File bindingsFile() { return test::supportFolder().getChildFile ("key-bindings.json"); }
juce::File settingsFile() { return test::supportFolder().getChildFile ("shortcut-settings.json"); }

// A list moved aside gets a varying part in its name, hence the wildcard. Tests count the matches,
// so copies left by earlier tests must be deleted first.
juce::Array<juce::File> damagedBindings()
{
    return test::supportFolder().findChildFiles (juce::File::findFiles, false, "key-bindings.damaged-*.json");
}

juce::StringArray ids (const juce::Array<juce::var>& list)
{
    juce::StringArray out;

    for (auto& b : list)
        out.add (b["id"].toString());

    return out;
}

// Reads the disk and not the manager, so a test can tell what was saved from what is in force. A
// missing file or one that holds no array gives an empty list.
juce::StringArray storedIds()
{
    const auto parsed = juce::JSON::parse (bindingsFile());
    return parsed.isArray() ? ids (*parsed.getArray()) : juce::StringArray();
}

struct Hotkeys : ::testing::Test
{
    // Points into the registrar that the manager owns. It dangles once the manager is reset, until
    // start() sets it again.
    platform::FakeHotKeys* keys = nullptr;
    // Collects the id of each action the manager passes on. start() does not clear it.
    juce::StringArray actions;
    std::unique_ptr<BrowserHotkeys> manager;

    // Deletes recursively because a test may have put a folder where a file belongs, and a plain
    // delete would fail on a folder with content.
    void SetUp() override
    {
        bindingsFile().deleteRecursively();
        settingsFile().deleteRecursively();

        // lists an earlier test's start moved aside
        for (auto& f : damagedBindings())
            f.deleteFile();

        test::supportFolder().createDirectory(); // as the application has it once it runs
    }

    // Builds a manager from whatever the two files hold now; the fake refuses the keys in taken.
    // Write the files before this call.
    void start (std::set<platform::FakeHotKeys::Key> taken = {})
    {
        // The old manager has to go first, so that two are never alive at once and its end cannot
        // disturb the new one.
        manager.reset();
        auto fake = std::make_unique<platform::FakeHotKeys>();
        fake->taken = std::move (taken);
        // The pointer is taken before the move below leaves fake empty.
        keys = fake.get();
        manager = std::make_unique<BrowserHotkeys> ([this] (juce::String id) { actions.add (id); }, std::move (fake));
    }
};

TEST (KeyTable, SixtyNamesWithTheirCodes)
{
    // The code is -1 for a name outside the table. Names match by case and in full: "KeyS" gives
    // 1, while "keyS" gives -1.
    const std::pair<const char*, int> rows[] { { "KeyA", 0 }, { "KeyS", 1 }, { "KeyB", 11 }, { "Digit1", 18 },
                                               { "Digit0", 29 }, { "Space", 49 }, { "Backquote", 50 }, { "F5", 96 },
                                               { "F1", 122 }, { "keys", -1 }, { "keyS", -1 }, { "F13", -1 },
                                               { "Enter", -1 }, { "", -1 } };

    for (auto& [name, code] : rows)
        EXPECT_EQ (browserKeyCode (name), code) << name;

    const char* punctuation[] { "Equal", "Minus", "BracketRight", "BracketLeft", "Quote", "Semicolon", "Backslash",
                                "Comma", "Slash", "Period", "Backquote", "Space" };
    // Each comparison adds 0 or 1, so the total is 26 letters, 10 digits, 12 function keys and 12
    // others: 60.
    int accepted = 0;

    for (int i = 0; i < 26; ++i)
        accepted += browserKeyCode ("Key" + juce::String::charToString ((juce::juce_wchar) ('A' + i))) >= 0;

    for (int i = 0; i < 10; ++i)
        accepted += browserKeyCode ("Digit" + juce::String (i)) >= 0;

    for (int i = 1; i <= 12; ++i)
        accepted += browserKeyCode ("F" + juce::String (i)) >= 0;

    for (auto* p : punctuation)
        accepted += browserKeyCode (p) >= 0;

    EXPECT_EQ (accepted, 60);

    // Every accepted name has a key on the desktop too.
    for (int i = 0; i < 12; ++i)
        EXPECT_NE (platform::keySymbolForKeyName (punctuation[i]), 0u) << punctuation[i];
}

TEST (Validation, RulesOfAList)
{
    struct Case
    {
        const char* what;
        juce::Array<juce::var> list;
        int queueModifier;
        juce::String expected;   // empty: accepted
    };

    // A plug-in's shortcut also reserves its key with the queue modifier added. With Control, p1
    // on KeyP with 0 reserves KeyP with 4096, which is what p2 asks for. In the last case Option
    // plus Control is 2048 + 4096 = 6144, the default show/hide shortcut. A queue modifier of 0
    // reserves nothing, and the order of the two entries makes no difference.
    const Case cases[] {
        { "default", { defaultBrowserBinding() }, ctrl, {} },
        { "unknown queue modifier", { defaultBrowserBinding() }, 1024, "Choose a supported queue modifier." },
        { "queue modifier of two keys", {}, ctrl | shift, "Choose a supported queue modifier." },
        { "plug-in on Shift alone", { binding ("p1", "KeyP", shift) }, ctrl, {} },
        { "plug-in with no modifier", { binding ("p1", "KeyP", 0) }, ctrl, {} },
        { "studio action on Shift alone", { binding ("toggle", "KeyP", shift) }, ctrl, unsupported },
        { "studio action with no modifier", { binding ("voiceSearch", "KeyP", 0) }, 0, unsupported },
        { "studio action with Command", { binding ("assistant", "KeyP", cmd) }, ctrl, {} },
        { "studio action with Option and Shift", { binding ("toggle", "KeyP", opt | shift) }, ctrl, {} },
        { "unknown key", { binding ("p1", "Enter", ctrl) }, ctrl, unsupported },
        { "foreign modifier bit", { binding ("p1", "KeyP", ctrl | 1) }, ctrl, unsupported },
        { "two ids on one key", { binding ("p1", "KeyP", ctrl), binding ("p2", "KeyP", ctrl) }, 0, conflict },
        { "same id twice on one key", { binding ("p1", "KeyP", ctrl), binding ("p1", "KeyP", ctrl) }, ctrl, {} },
        { "plug-in then a key its queue modifier reserves",
          { binding ("p1", "KeyP", 0), binding ("p2", "KeyP", ctrl) }, ctrl, conflict },
        { "a key then a plug-in whose queue modifier reserves it",
          { binding ("p2", "KeyP", ctrl), binding ("p1", "KeyP", 0) }, ctrl, conflict },
        { "the same pair with the queue modifier off",
          { binding ("p1", "KeyP", 0), binding ("p2", "KeyP", ctrl) }, 0, {} },
        { "studio action on a key a plug-in reserves",
          { binding ("p1", "KeyS", opt), defaultBrowserBinding() }, ctrl, conflict },
    };

    for (const auto& c : cases)
    {
        // An accepted list gives a result with an empty message, which equals the empty expected
        // text, so one comparison serves both outcomes.
        const auto result = validateBrowserShortcuts (c.list, c.queueModifier);
        EXPECT_EQ (result.getErrorMessage(), c.expected) << c.what;
    }
}

TEST_F (Hotkeys, FirstStartRegistersTheDefaultAsNumberOne)
{
    start();
    ASSERT_EQ (manager->bindings.size(), 1);
    // Compared as text because two vars holding separate objects are unequal even when their
    // properties match.
    EXPECT_EQ (juce::JSON::toString (manager->bindings[0], true), juce::JSON::toString (defaultBrowserBinding(), true));
    // A shortcut is registered under its position in the list, counted from one.
    EXPECT_EQ (manager->registered, std::set<int> { 1 });
    EXPECT_EQ (keys->held.at (1).name, "KeyS");
    // Control and Option together: 4096 + 2048 = 6144.
    EXPECT_EQ (keys->held.at (1).modifiers, 6144);
    EXPECT_EQ (browserShortcutModifier(), 4096);
    // Starting on the defaults writes neither file; they appear with the first change that is
    // saved.
    EXPECT_FALSE (bindingsFile().exists());
    EXPECT_FALSE (settingsFile().exists());

    ASSERT_TRUE (browserHotkeysState().isArray());
    EXPECT_EQ (browserHotkeysState().size(), 1);
}

TEST_F (Hotkeys, ChangesAreCheckedRegisteredAndWritten)
{
    start();
    // The steps build on each other and must stay in this order. p1 on KeyP with no modifier makes
    // p2 on Control+KeyP fail, and p1 then moves to KeyQ. Removing an id that is not in the list
    // succeeds and changes nothing.
    const std::pair<juce::var, juce::String> steps[] {
        { binding ("", "KeyP", ctrl), "Choose a plugin for this shortcut." },
        { binding (juce::String::repeatedString ("x", 257), "KeyP", ctrl), "Choose a plugin for this shortcut." },
        { binding ("toggle", "KeyP", shift), unsupported },
        { with (binding ("toggle", {}, 0), "remove", true), "The show/hide shortcut cannot be removed." },
        { binding ("p1", "KeyP", 0, "P"), {} },
        { binding ("p2", "KeyP", ctrl), conflict },                          // p1's queue key
        { binding ("voiceSearch", "KeyV", ctrl | opt), {} },
        { binding ("p1", "KeyQ", shift, "Shift+Q"), {} },                    // replaces p1, now last
        { with (binding ("nobody", {}, 0), "remove", true), {} },
    };

    for (const auto& [change, expected] : steps)
        EXPECT_EQ (manager->update (change).getErrorMessage(), expected) << juce::JSON::toString (change, true);

    // A replaced shortcut is taken out and added at the end, so p1 now stands behind voiceSearch
    // although it was saved first.
    EXPECT_EQ (ids (manager->bindings), juce::StringArray ({ "toggle", "voiceSearch", "p1" }));
    EXPECT_EQ (storedIds(), ids (manager->bindings));
    EXPECT_EQ (manager->registered, (std::set<int> { 1, 2 }));   // plug-in shortcuts stay with the page
    EXPECT_EQ (keys->held.at (2).name, "KeyV");

    // replaceKey moves plug-in shortcuts off the key, never a studio action.
    EXPECT_TRUE (manager->update (binding ("p2", "KeyQ", shift)).failed());
    // p1 held Shift+KeyQ, so it drops out of the list and p2 takes its place.
    EXPECT_TRUE (manager->update (with (binding ("p2", "KeyQ", shift), "replaceKey", true)).wasOk());
    EXPECT_EQ (ids (manager->bindings), juce::StringArray ({ "toggle", "voiceSearch", "p2" }));
    // KeyV belongs to voiceSearch, a studio action, so replaceKey does not help here.
    EXPECT_TRUE (manager->update (with (binding ("p3", "KeyV", ctrl | opt), "replaceKey", true)).failed());

    // The file is the framework's multi-line JSON with CR LF line ends, and keeps extra keys.
    EXPECT_TRUE (test::readBytes (bindingsFile()).contains ("\r\n"));
}

TEST_F (Hotkeys, ARefusedKeyKeepsTheOldKeysAndFiles)
{
    start ({ { "KeyK", ctrl | opt } });
    // Saves one change first, so that there is a file whose bytes can be compared after the
    // refusal.
    ASSERT_TRUE (manager->update (binding ("p1", "KeyP", shift)).wasOk());
    const auto before = test::readBytes (bindingsFile());

    const auto refused = manager->update (binding ("toggle", "KeyK", ctrl | opt));
    EXPECT_EQ (refused.getErrorMessage(),
               "This shortcut is already used by " + platform::desktopName() + " or another app. Choose another.");
    EXPECT_EQ (test::readBytes (bindingsFile()), before);
    EXPECT_EQ (manager->bindings[0]["code"].toString(), "KeyS");
    EXPECT_EQ (manager->registered, std::set<int> { 1 });

    // The old key still works.
    EXPECT_TRUE (keys->press ("KeyS", ctrl | opt));
    EXPECT_EQ (actions, juce::StringArray ("toggle"));
}

TEST_F (Hotkeys, OneHundredShortcutsAtMost)
{
    // The show/hide key and 99 plug-ins on distinct keys, queue modifier off.
    juce::Array<juce::var> list { defaultBrowserBinding() };
    // Each modifier serves 26 letters. The loop adds 99 entries, i from 0 to 98, so i / 26 runs
    // from 0 to 3 and stays inside the array; the last is KeyU with Option. None has Control and
    // Option together, so none meets the show/hide key.
    const int mods[] { 0, shift, cmd, opt };

    for (int i = 0; list.size() < 100; ++i)
        list.add (binding ("q" + juce::String (i), "Key" + juce::String::charToString ((juce::juce_wchar) ('A' + i % 26)),
                           mods[i / 26]));

    // With Control as queue modifier the list would break the rules: the entry on Option+KeyS
    // would reserve KeyS with 6144, the show/hide shortcut.
    test::writeBytes (settingsFile(), R"({"queueModifier": 0})");
    test::writeBytes (bindingsFile(), juce::JSON::toString (juce::var (list)));
    start();
    ASSERT_EQ (manager->bindings.size(), 100);

    // Replacing q0 removes one entry and adds one, so the limit is checked on the resulting list.
    // An entry with a new id would make 101.
    EXPECT_EQ (manager->update (binding ("q0", "Digit1", 0)).getErrorMessage(), "");   // a change of one stays at 100
    EXPECT_EQ (manager->update (binding ("extra", "Digit2", 0)).getErrorMessage(), "You can save up to 100 shortcuts.");
    EXPECT_EQ (manager->bindings.size(), 100);
    EXPECT_EQ (storedIds().size(), 100);
    EXPECT_FALSE (storedIds().contains ("extra"));
}

TEST_F (Hotkeys, AFolderInPlaceOfTheFilesIsAFailureThatChangesNothing)
{
    start();
    // A folder at the file's path makes the write fail while the rest of the support folder stays
    // usable.
    test::blockWithFolder (bindingsFile());
    test::blockWithFolder (settingsFile());

    EXPECT_EQ (manager->update (binding ("toggle", "KeyK", ctrl | opt)).getErrorMessage(), "The shortcuts could not be saved.");
    EXPECT_EQ (manager->bindings[0]["code"].toString(), "KeyS");
    // A failed save has to undo the registration too. Otherwise KeyK would stay held while the
    // list still names KeyS.
    EXPECT_EQ (keys->held.at (1).name, "KeyS");

    EXPECT_EQ (manager->setQueueModifier (512).getErrorMessage(), "The queue modifier could not be saved.");
    EXPECT_EQ (browserShortcutModifier(), 4096);
}

TEST_F (Hotkeys, QueueModifier)
{
    start();
    ASSERT_TRUE (manager->update (binding ("p1", "KeyP", 0)).wasOk());
    // Allowed while the queue modifier is Control: p1 then reserves KeyP with 4096, and p2 uses it
    // with 256.
    ASSERT_TRUE (manager->update (binding ("p2", "KeyP", cmd)).wasOk());

    EXPECT_EQ (manager->setQueueModifier (1024).getErrorMessage(), "Choose Control, Option, Command, Shift, or Off.");
    EXPECT_EQ (manager->setQueueModifier (cmd).getErrorMessage(), conflict);   // p1 + Command is p2's key
    EXPECT_EQ (browserShortcutModifier(), ctrl);
    // Both refusals come before anything is written, so the settings file does not exist yet.
    EXPECT_FALSE (settingsFile().exists());

    // Goes through the page's function, which must reach the same live manager. Shift fits: p1
    // reserves KeyP with 512 and p2 reserves it with 256 + 512 = 768, and neither is in use.
    EXPECT_TRUE (updateBrowserShortcutModifier (shift).wasOk());
    EXPECT_EQ (browserShortcutModifier(), shift);
    EXPECT_EQ ((int) juce::JSON::parse (settingsFile())["queueModifier"], shift);

    // A later start reads it back.
    start();
    EXPECT_EQ (browserShortcutModifier(), shift);
}

TEST_F (Hotkeys, StoredFilesThatConflictStartWithTheQueueModifierOff)
{
    // The two files contradict each other: with 4096 as queue modifier, p1 reserves exactly the
    // shortcut stored for p2.
    test::writeBytes (settingsFile(), R"({"queueModifier": 4096})");
    test::writeBytes (bindingsFile(), juce::JSON::toString (juce::var (juce::Array<juce::var> {
        binding ("p1", "KeyP", 0), binding ("p2", "KeyP", ctrl), binding ("voiceSearch", "KeyV", cmd) })));
    start();

    EXPECT_EQ (browserShortcutModifier(), 0);
    // The modifier is off for this run only; the file keeps the stored choice.
    EXPECT_EQ ((int) juce::JSON::parse (settingsFile())["queueModifier"], ctrl);
    // The stored list has no show/hide shortcut, so the default is put in front. That moves
    // voiceSearch to fourth place and gives it number 4.
    EXPECT_EQ (ids (manager->bindings), juce::StringArray ({ "toggle", "p1", "p2", "voiceSearch" }));
    EXPECT_EQ (manager->registered, (std::set<int> { 1, 4 }));
}

TEST_F (Hotkeys, UnregistrableStoredKeysFallBackWithoutLosingTheStoredList)
{
    const juce::Array<juce::var> storedList { binding ("toggle", "KeyK", ctrl | opt), binding ("p1", "KeyP", shift),
                                              binding ("p2", "KeyQ", 0) };
    test::writeBytes (bindingsFile(), juce::JSON::toString (juce::var (storedList)));
    start ({ { "KeyK", ctrl | opt } });

    // The default alone for this run; nothing written.
    EXPECT_EQ (ids (manager->bindings), juce::StringArray ("toggle"));
    EXPECT_EQ (keys->held.at (1).name, "KeyS");
    // The full list must survive on disk, because what is in force now is much shorter than what
    // was saved.
    EXPECT_EQ (storedIds(), juce::StringArray ({ "toggle", "p1", "p2" }));

    // A change meanwhile is made to the stored list, not to the fallback.
    ASSERT_TRUE (manager->update (binding ("p3", "KeyR", 0)).wasOk());
    EXPECT_EQ (storedIds(), juce::StringArray ({ "toggle", "p1", "p2", "p3" }));
    // An accepted change goes into both lists: the stored one that is written and the short one in
    // force.
    EXPECT_EQ (ids (manager->bindings), juce::StringArray ({ "toggle", "p3" }));
    // p1 is missing from the list in force but can still be removed, because the change is looked
    // up in the stored list.
    ASSERT_TRUE (manager->update (with (binding ("p1", {}, 0), "remove", true)).wasOk());
    EXPECT_EQ (storedIds(), juce::StringArray ({ "toggle", "p2", "p3" }));

    // Moving the show/hide key off the taken key brings the whole stored list back.
    ASSERT_TRUE (manager->update (binding ("toggle", "KeyJ", ctrl | opt)).wasOk());
    // The replaced show/hide shortcut goes to the end, so it is registered as number 3.
    EXPECT_EQ (ids (manager->bindings), juce::StringArray ({ "p2", "p3", "toggle" }));
    EXPECT_EQ (storedIds(), ids (manager->bindings));
    // The stored list is held separately only during a fallback; after that the list in force is
    // the saved one again.
    EXPECT_FALSE (manager->stored.has_value());
    EXPECT_EQ (keys->held.at (3).name, "KeyJ");
}

TEST_F (Hotkeys, ACutOffListKeepsItsReadableShortcutsThroughTheNextSave)
{
    // The show/hide key and two plug-in shortcuts, cut inside the last entry.
    const juce::String cut = "[\r\n  {\"id\": \"toggle\", \"code\": \"KeyK\", \"modifiers\": 6144, \"label\": \"K\"},\r\n"
                             "  {\"id\": \"p1\", \"code\": \"KeyP\", \"modifiers\": 512, \"label\": \"P\"},\r\n"
                             "  {\"id\": \"p2\", \"code\": \"KeyQ\", \"modi";
    test::writeBytes (bindingsFile(), cut);
    start();
    // Entries that are complete before the cut are kept, and the unfinished p2 is dropped.
    EXPECT_EQ (ids (manager->bindings), juce::StringArray ({ "toggle", "p1" }));
    EXPECT_EQ (keys->held.at (1).name, "KeyK");
    EXPECT_EQ (test::readBytes (bindingsFile()), cut) << "reading changes nothing";

    ASSERT_TRUE (manager->update (binding ("p3", "KeyR", 0)).wasOk());
    EXPECT_EQ (storedIds(), juce::StringArray ({ "toggle", "p1", "p3" }));
    // The cut text is moved aside at the first save and not at the start, so what could not be
    // read is still there byte for byte.
    ASSERT_EQ (damagedBindings().size(), 1);
    EXPECT_EQ (test::readBytes (damagedBindings()[0]), cut);

    // The saved file is whole again, so this start reads it as an ordinary list.
    start();
    EXPECT_EQ (ids (manager->bindings), juce::StringArray ({ "toggle", "p1", "p3" }));
    EXPECT_FALSE (manager->stored.has_value());
}

TEST_F (Hotkeys, AStoredListThatBreaksTheRulesIsKeptAsideAndDoesNotComeBack)
{
    struct Case { const char* what; juce::Array<juce::var> list; };
    const Case cases[] {
        { "two plug-ins on one key", { binding ("p1", "KeyP", shift), binding ("p2", "KeyP", shift) } },
        { "a key the table does not have", { binding ("p1", "KeyP", 0), binding ("p2", "Enter", 0) } },
        { "a studio action without Command, Option or Control", { binding ("assistant", "KeyA", shift) } },
        { "a modifier bit that is no modifier", { binding ("p1", "KeyP", 1) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // Clears the copy left by the previous case, so that the count of one below belongs to
        // this case.
        for (auto& f : damagedBindings())
            f.deleteFile();

        const auto text = juce::JSON::toString (juce::var (c.list));
        test::writeBytes (bindingsFile(), text);
        start();

        EXPECT_EQ (ids (manager->bindings), juce::StringArray ("toggle"));
        // A list that breaks the rules is not kept for later, unlike one whose keys the desktop
        // refuses. Otherwise each later change would be checked against a list that can never
        // pass.
        EXPECT_FALSE (manager->stored.has_value());
        EXPECT_FALSE (bindingsFile().exists());
        ASSERT_EQ (damagedBindings().size(), 1);
        EXPECT_EQ (test::readBytes (damagedBindings()[0]), text);

        // A change now sticks, and the next start is not a fallback.
        ASSERT_TRUE (manager->update (binding ("p9", "KeyR", 0)).wasOk());
        start();
        EXPECT_EQ (ids (manager->bindings), juce::StringArray ({ "toggle", "p9" }));
        EXPECT_EQ (browserShortcutModifier(), ctrl);
        // Still one copy: the second start found a valid list and moved nothing aside.
        EXPECT_EQ (damagedBindings().size(), 1);
        bindingsFile().deleteFile();
    }
}

TEST_F (Hotkeys, DuringADesktopFallbackChangesAreCheckedAgainstTheWholeStoredList)
{
    // Valid under the default queue modifier: p1 reserves KeyP with 4096, and p2 uses it with 256.
    // Only the show/hide key will be refused.
    const juce::Array<juce::var> storedList { binding ("toggle", "KeyK", ctrl | opt), binding ("p1", "KeyP", 0),
                                              binding ("p2", "KeyP", cmd) };
    const auto text = juce::JSON::toString (juce::var (storedList));
    test::writeBytes (bindingsFile(), text);
    const std::set<platform::FakeHotKeys::Key> taken { { "KeyK", ctrl | opt } };
    start (taken);
    ASSERT_TRUE (manager->stored.has_value());

    // Each of these passes against the show/hide key alone, but not against the stored list.
    EXPECT_EQ (manager->update (binding ("p3", "KeyP", 0)).getErrorMessage(), conflict);
    EXPECT_EQ (manager->update (binding ("p3", "KeyP", ctrl)).getErrorMessage(), conflict);   // p1 with the queue modifier
    EXPECT_EQ (manager->update (binding ("p3", "Enter", 0)).getErrorMessage(), unsupported);
    EXPECT_EQ (manager->setQueueModifier (cmd).getErrorMessage(), conflict);                  // p1 + Command is p2's key
    EXPECT_EQ (test::readBytes (bindingsFile()), text);
    EXPECT_FALSE (settingsFile().exists());

    // A change that fits the whole list is kept, with the queue modifier.
    ASSERT_TRUE (manager->update (binding ("p3", "KeyR", shift)).wasOk());
    // Option fits the whole stored list: p1 reserves KeyP with 2048, p2 with 2304, and p3 reserves
    // KeyR with 2560. None of these is in use.
    ASSERT_TRUE (manager->setQueueModifier (opt).wasOk());

    // Still refused by the desktop: the same fallback, the stored list and modifier intact.
    start (taken);
    EXPECT_EQ (ids (manager->bindings), juce::StringArray ("toggle"));
    EXPECT_EQ (browserShortcutModifier(), opt);
    EXPECT_EQ (storedIds(), juce::StringArray ({ "toggle", "p1", "p2", "p3" }));

    // Once the desktop gives the key back, everything is in force again.
    start();
    EXPECT_EQ (ids (manager->bindings), juce::StringArray ({ "toggle", "p1", "p2", "p3" }));
    EXPECT_EQ (browserShortcutModifier(), opt);
    EXPECT_TRUE (damagedBindings().isEmpty());
}

TEST_F (Hotkeys, ThePageLearnsWhatIsNotInForce)
{
    // A list that breaks the rules: set aside, the show/hide key held.
    test::writeBytes (bindingsFile(), juce::JSON::toString (juce::var (juce::Array<juce::var> { binding ("p1", "KeyP", 0), binding ("p2", "KeyP", 0) })));
    start();
    auto status = browserHotkeysStatus();
    EXPECT_TRUE ((bool) status["setAside"]);
    EXPECT_FALSE ((bool) status["fallback"]);
    EXPECT_TRUE ((bool) status["toggleHeld"]);
    // size() is also 0 for a var that holds no array, so this passes whether the list is empty or
    // absent.
    EXPECT_EQ (status["stored"].size(), 0);

    // The stored show/hide key and the default both held by another program.
    const juce::Array<juce::var> storedList { binding ("toggle", "KeyK", ctrl | opt, "Ctrl+Option+K"), binding ("p3", "Digit3", 0, "3") };
    test::writeBytes (bindingsFile(), juce::JSON::toString (juce::var (storedList)));
    for (auto& f : damagedBindings())
        f.deleteFile();
    // With the default taken as well, the fallback has no key to register, which is how toggleHeld
    // becomes false.
    start ({ { "KeyK", ctrl | opt }, { "KeyS", ctrl | opt } });
    status = browserHotkeysStatus();
    EXPECT_FALSE ((bool) status["setAside"]);
    EXPECT_TRUE ((bool) status["fallback"]);
    EXPECT_FALSE ((bool) status["toggleHeld"]) << "nothing holds the show/hide key";
    EXPECT_EQ (browserTrayMenuInForce (true)[0].keyText, "") << "the tray offers no key that does nothing";
    EXPECT_EQ (ids (*status["stored"].getArray()), juce::StringArray ({ "toggle", "p3" }));

    // A plug-in's shortcut is no key of the desktop's: it is kept, checked against the stored list.
    EXPECT_EQ (manager->update (binding ("p4", "Digit3", 0)).getErrorMessage(), conflict);
    ASSERT_TRUE (manager->update (binding ("p4", "Digit4", 0, "4")).wasOk());
    EXPECT_EQ (storedIds(), juce::StringArray ({ "toggle", "p3", "p4" }));
    EXPECT_TRUE (ids (manager->bindings).contains ("p4"));
    // Nothing is registered: the show/hide key was refused, and p4 is a plug-in shortcut, which
    // the desktop is not asked for.
    EXPECT_TRUE (keys->held.empty());
    // A show/hide key that is taken is still refused.
    EXPECT_EQ (manager->update (binding ("toggle", "KeyS", ctrl | opt)).getErrorMessage(), shortcutAlreadyUsedMessage());

    // Once the stored key is free, everything is in force.
    start();
    status = browserHotkeysStatus();
    EXPECT_FALSE ((bool) status["fallback"]);
    EXPECT_TRUE ((bool) status["toggleHeld"]);
    // The saved label says Option, while the tray writes the same modifier as Alt.
    EXPECT_EQ (browserTrayMenuInForce (true)[0].keyText, "Ctrl+Alt+K");
    EXPECT_EQ (ids (manager->bindings), juce::StringArray ({ "toggle", "p3", "p4" }));
}

TEST_F (Hotkeys, AKeyPressedWhileThePageRecordsIsToldToThePage)
{
    start();
    EXPECT_EQ ((int) browserHotkeysStatus()["recordedPresses"], 0);
    EXPECT_TRUE (keys->press ("KeyS", ctrl | opt));   // not recording: an action, nothing told
    recordBrowserHotkey (true);
    // The press still counts as handled while recording. It is reported to the page and does not
    // reach the action list.
    EXPECT_TRUE (keys->press ("KeyS", ctrl | opt));
    recordBrowserHotkey (false);

    // The last press stays readable after recording ends, so the page can fetch it later.
    const auto status = browserHotkeysStatus();
    EXPECT_EQ ((int) status["recordedPresses"], 1);
    EXPECT_EQ (status["recordedPress"]["code"].toString(), "KeyS");
    EXPECT_EQ ((int) status["recordedPress"]["modifiers"], ctrl | opt);
    EXPECT_EQ (actions, juce::StringArray ("toggle"));

    manager.reset();
    EXPECT_TRUE (browserHotkeysStatus().isVoid());
}

TEST_F (Hotkeys, PressesReachTheApplicationUnlessThePageRecords)
{
    start();
    ASSERT_TRUE (manager->update (binding ("assistant", "KeyA", cmd)).wasOk());
    ASSERT_TRUE (manager->update (binding ("p1", "KeyP", shift)).wasOk());

    EXPECT_TRUE (keys->press ("KeyS", ctrl | opt));
    EXPECT_TRUE (keys->press ("KeyA", cmd));
    EXPECT_FALSE (keys->press ("KeyP", shift));   // never registered
    EXPECT_EQ (actions, juce::StringArray ({ "toggle", "assistant" }));

    // Recording holds back the action but keeps the registration, so press() still returns true
    // while the count stays at 2.
    recordBrowserHotkey (true);
    EXPECT_TRUE (keys->press ("KeyS", ctrl | opt));
    EXPECT_EQ (actions.size(), 2);
    recordBrowserHotkey (false);

    // The list has three shortcuts, numbered 1 to 3, so 0 and 4 lie just outside it and are
    // reported as not handled.
    EXPECT_FALSE (manager->pressed (0));
    EXPECT_FALSE (manager->pressed (4));
    EXPECT_TRUE (manager->pressed (3));   // a plug-in's number is handled and does nothing
    EXPECT_EQ (actions.size(), 2);
}

TEST_F (Hotkeys, ThePageFunctionsWithoutALiveManager)
{
    // A manager is built and destroyed first, so the functions must notice that it has gone, not
    // merely that none was ever made.
    start();
    manager.reset();
    EXPECT_TRUE (browserHotkeysState().isVoid());
    EXPECT_EQ (updateBrowserHotkey (binding ("toggle", "KeyK", ctrl)).getErrorMessage(), "Open the standalone app to edit shortcuts.");
    EXPECT_EQ (updateBrowserShortcutModifier (0).getErrorMessage(), "Open the standalone app to edit shortcuts.");
    // Without a manager the modifier reads as the default, Control, while the list reads as void.
    EXPECT_EQ (browserShortcutModifier(), 4096);
    recordBrowserHotkey (true);   // nothing to suspend, and no crash
}
TEST (KeyLabels, ALabelTakesTheKeysTextInTheLayout)
{
    // Each row holds the saved label, the key's name, its text in the layout and the label to
    // show. The key's text is replaced only where the rest of the label is made of modifiers. "MY
    // KEY" ends in the right letter, Y, but has other words before it and is kept.
    const std::tuple<const char*, const char*, const char*, const char*> rows[] {
        { "\xe2\x8c\x83\xe2\x8c\xa5Y", "KeyY", "Z", "\xe2\x8c\x83\xe2\x8c\xa5Z" },   // the page's own form
        { "Ctrl+Option+S", "KeyS", "S", "Ctrl+Option+S" },
        { "Ctrl+Option+/", "Slash", "-", "Ctrl+Option+-" },
        { "Ctrl+Space", "Space", "Space", "Ctrl+Space" },
        { "Ctrl+1", "Digit1", "1", "Ctrl+1" },
        { "My key", "KeyY", "Z", "My key" },             // a label of the user's own is kept
        { "MY KEY", "KeyY", "Z", "MY KEY" },
        { "\xe2\x87\xa7\xe2\x8c\x98Y", "KeyY", "Z", "\xe2\x87\xa7\xe2\x8c\x98Z" },
        { "", "KeyY", "Z", "" },
        { "Ctrl+Y", "KeyY", "", "Ctrl+Y" },              // no text for the key: kept
        { "Ctrl+Enter", "Enter", "X", "Ctrl+Enter" },
    };

    // The labels contain UTF-8 bytes outside ASCII, so they need an explicit conversion.
    for (auto& [label, code, layoutKey, shown] : rows)
        EXPECT_EQ (browserLabelInLayout (juce::String::fromUTF8 (label), code, layoutKey), juce::String::fromUTF8 (shown)) << label;
}

TEST_F (Hotkeys, ThePageAndTheTrayShowKeysAsTheLayoutWritesThem)
{
    // Written before start(), with labels as typed on a US layout, so that each later difference
    // comes from the layout.
    replaceFileJson (bindingsFile(), juce::Array<juce::var> { binding ("toggle", "KeyY", ctrl | opt, "Ctrl+Option+Y"),
                                                              binding ("p1", "BracketLeft", 0, juce::String::fromUTF8 ("[")) });
    start();
    // Must follow start(), which creates a new fake. The calls below show that a layout change
    // needs no new manager.
    keys->useLayout ("de");

    const auto state = browserHotkeysState();
    ASSERT_TRUE (state.isArray());
    EXPECT_EQ (state[0]["label"].toString(), "Ctrl+Option+Z");
    EXPECT_EQ (state[1]["label"].toString(), juce::String::fromUTF8 ("\xc3\x9c"));
    EXPECT_EQ (state[0]["code"].toString(), "KeyY") << "the key stays named by its place";

    // What is kept on disk and in force is what the page saved.
    EXPECT_EQ (manager->bindings[0]["label"].toString(), "Ctrl+Option+Y");
    EXPECT_TRUE (bindingsFile().loadFileAsString().contains ("Ctrl+Option+Y"));

    EXPECT_EQ (browserTrayMenu (state, false)[0].keyText, "Ctrl+Alt+Z");
    keys->useLayout ("fr");
    // The list is read again after each change of layout, because state still holds the German
    // labels.
    EXPECT_EQ (browserTrayMenu (browserHotkeysState(), false)[0].keyText, "Ctrl+Alt+Y");
    keys->useLayout ("us");
    EXPECT_EQ (browserHotkeysState()[0]["label"].toString(), "Ctrl+Option+Y");

    // Every key a shortcut may use, with its text in the layout in force.
    keys->useLayout ("de");
    const auto labels = browserKeyLabels();
    // The same 60 names that the key table accepts.
    EXPECT_EQ (labels.getDynamicObject()->getProperties().size(), 60);
    EXPECT_EQ (labels["KeyY"].toString(), "Z");
    EXPECT_EQ (labels["KeyS"].toString(), "S");
    EXPECT_EQ (labels["F5"].toString(), "F5");

    // From here keys dangles, so the remaining checks use the free functions alone. The German
    // layout goes with the manager.
    manager.reset();
    EXPECT_EQ (browserKeyLabel ("KeyY"), "Y") << "without a manager: the US layout";
    EXPECT_EQ (browserKeyLabels()["KeyY"].toString(), "Y");
}

}
}
