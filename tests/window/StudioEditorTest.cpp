/*
 * Drives the preferences readers, the editor and its window through the calls the program uses,
 * then checks the files, bounds and page events that result. The preference tests write a file
 * into the support folder and read it back through the code under test. The window tests use a
 * fixture holding a window, an editor and a page client: the page connects, sends "ready", and
 * receives events that drain() collects. State events depend on the last state sent, so those
 * tests first let catalog and scan finish and empty the queue; otherwise earlier events would be
 * counted as new ones.
 */
#include "app/WindowFunctions.h"
#include "library/FaceGrabber.h"
#include "library/ScanLists.h"
#include "library/StoragePaths.h"
#include "window/SameJson.h"
#include "window/StudioResources.h"
#include "tests/window/WindowFixtures.h"

namespace studio::test
{
//==============================================================================
TEST (Preferences, GeneralFileDefaultsAndModes)
{
    // A null text stands for a missing file; the other members are the values readGeneral has to
    // give for that row.
    struct Case { const char* text; bool hide, all, voice; const char* mode; };

    // The first three rows hold no usable object and give the defaults, and an unknown mode falls
    // back to "full" without touching the rest. Flags are read loosely: the number 1 and the text
    // "yes" both count as true.
    for (const auto& c : std::vector<Case> {
             { nullptr, true, false, false, "full" },
             { "not json", true, false, false, "full" },
             { "[1,2]", true, false, false, "full" },
             { R"({"windowMode":"sideways"})", true, false, false, "full" },
             { R"({"windowMode":"wheel","showAllDesktops":1})", true, true, false, "wheel" },
             { R"({"windowMode":"mini","hideAfterPluginSelected":false,"autoVoiceSearch":"yes"})", false, false, true, "mini" } })
    {
        const auto file = supportFolder().getChildFile ("general.json");
        // Every row starts without a file, so the null row really reads a missing one and no row
        // sees the text of the row before.
        file.deleteFile();

        if (c.text != nullptr)
            writeBytes (file, c.text);

        const auto general = preferences::readGeneral();
        EXPECT_EQ (general.hideAfterPluginSelected, c.hide) << (c.text ? c.text : "none");
        EXPECT_EQ (general.showAllDesktops, c.all) << (c.text ? c.text : "none");
        EXPECT_EQ (general.autoVoiceSearch, c.voice) << (c.text ? c.text : "none");
        EXPECT_EQ (general.windowMode, c.mode) << (c.text ? c.text : "none");
    }
}

TEST (Preferences, SaveGeneralKeepsOtherKeysAndReportsAFailedWrite)
{
    const auto file = supportFolder().getChildFile ("general.json");
    // The port belongs to another setting in the same file: saving one key has to read the object,
    // change that key and write the rest back.
    writeBytes (file, R"({"webPort":50000,"windowMode":"mini"})");

    EXPECT_TRUE (StudioEditor::saveGeneral ("windowMode", "full"));
    const auto json = juce::JSON::parse (file.loadFileAsString());
    EXPECT_EQ ((int) json["webPort"], 50000);
    EXPECT_EQ (json["windowMode"].toString(), "full");
    // Checked on the raw bytes, since the line ends are part of what is written: the saved file
    // uses CRLF.
    EXPECT_TRUE (readBytes (file).contains ("\r\n"));
    EXPECT_EQ (preferences::readWebPort(), 50000);

    // Text that is no JSON does not stop a save. The new file starts from an empty object, so the
    // port saved earlier is gone and readWebPort gives its default, 49281.
    writeBytes (file, "garbage");
    EXPECT_TRUE (StudioEditor::saveGeneral ("showAllDesktops", true));
    EXPECT_TRUE ((bool) juce::JSON::parse (file.loadFileAsString())["showAllDesktops"]);
    EXPECT_EQ (preferences::readWebPort(), 49281);

    file.deleteFile();
    // With the file's path blocked the write cannot succeed, and the caller has to learn that from
    // the returned false.
    blockWithFolder (file);
    EXPECT_FALSE (StudioEditor::saveGeneral ("windowMode", "wheel"));
}

TEST (Preferences, RecentPluginsKeepSixtyFourDistinctStrings)
{
    juce::Array<juce::var> ids;
    // A number in the list is not a plugin id and has to be skipped, which is why "id0" is
    // expected in first place below.
    ids.add (12);

    for (int i = 0; i < 70; ++i)
        ids.add ("id" + juce::String (i));

    // The list now has 72 entries: the number, id0 to id69 and a second id0 between id3 and id4.
    // Without the number and the repeat 70 remain, and the first 64 of those are id0 to id63. Had
    // the repeat been kept, the last entry would be id62.
    ids.insert (5, "id0"); // a repeat
    writeBytes (supportFolder().getChildFile ("recent-plugins.json"), juce::JSON::toString (ids));

    const auto recent = preferences::readRecentPlugins();
    ASSERT_EQ (recent.size(), 64);
    EXPECT_EQ (recent[0], "id0");
    EXPECT_EQ (recent[63], "id63");
}

TEST (Preferences, InstallDatesKnownOnlyForAnObject)
{
    const auto file = supportFolder().getChildFile ("plugin-install-dates.json");
    // Needs a support folder without this file: a missing file means the dates are not known,
    // which differs from a known but empty record.
    EXPECT_FALSE (preferences::readInstallDates().second);

    writeBytes (file, "[1]");
    auto [dates, known] = preferences::readInstallDates();
    EXPECT_FALSE (known);
    // Even when nothing is known the dates are an object, so a caller can look up a key without
    // checking the type first.
    EXPECT_TRUE (dates.isObject());

    writeBytes (file, R"({"a": 5})");
    // The names bound above cannot be declared again in this scope, so std::tie assigns the new
    // pair to them.
    std::tie (dates, known) = preferences::readInstallDates();
    EXPECT_TRUE (known);
    EXPECT_EQ ((int) dates["a"], 5);
}

//==============================================================================
TEST (FaceContent, FitsScalesAndCentresTheEditor)
{
    struct Case { int w, h; juce::Rectangle<int> expected; };

    // The expected boxes keep 20 pixels free above and below, so 596 of the 636 are usable. A
    // height of 200 gives 596 / 200 = 2.98, a width of 894 and a left edge of (1224 - 894) / 2 =
    // 165. A height of 60 would allow more than 9x, so the limit of 3 applies: 300 by 180, centred
    // at 462, 228. The last row shrinks by 596 / 1272 to a width of 1147.
    for (const auto& c : std::vector<Case> {
             { 300, 200, { 165, 20, 894, 596 } },   // scaled by 2.98
             { 100, 60, { 462, 228, 300, 180 } },   // limited to 3x
             { 2448, 1272, { 38, 20, 1147, 596 } } }) // shrunk
    {
        StudioEditor::FaceContent face;
        face.setBounds (0, 0, 1224, 636);
        juce::Component editor;
        editor.setSize (c.w, c.h);
        face.setEditor (&editor);
        EXPECT_EQ (editor.getBounds(), c.expected) << c.w << "x" << c.h;
        // The editor is declared after the face and so destroyed before it; the face has to let go
        // of it while both exist.
        face.setEditor (nullptr);
    }
}

TEST (FaceContent, RefitsOnlySevenSelfResizesAndIgnoresTheSameEditor)
{
    StudioEditor::FaceContent face;
    face.setBounds (0, 0, 1224, 636);
    juce::Component editor;
    editor.setSize (300, 200);
    // This first fit enlarges the editor, so every setSize in the loop below is a real change of
    // size that the face is told about.
    face.setEditor (&editor);

    for (int i = 0; i < 10; ++i)
        editor.setSize (100 + i, 100);

    // Limiting the refits keeps an editor that answers every resize with another one from going
    // round for ever. The first seven changes are refitted; the last three, to 107, 108 and 109,
    // stand as the editor made them.
    EXPECT_EQ (face.refits, 7);
    EXPECT_EQ (editor.getWidth(), 109) << "the eighth change is not refitted";

    // Handing over the editor already shown must neither fit it again nor change the count.
    face.setEditor (&editor);
    EXPECT_EQ (face.refits, 7);

    StudioEditor::FaceContent tooSmall;
    juce::Component tiny;
    tiny.setSize (8, 8);
    tooSmall.setBounds (0, 0, 200, 200);
    // An editor of 8 by 8 pixels gives no usable box, and box.valid has to say so.
    tooSmall.setEditor (&tiny);
    EXPECT_FALSE (tooSmall.box.valid);
    tooSmall.setEditor (nullptr);
    face.setEditor (nullptr);
}

//==============================================================================
TEST_F (WindowFixture, HostedAreaFollowsTheWindowWidth)
{
    // Made by hand and without a hosted editor, as only the place of the area is looked at here.
    editor->faceContent = std::make_unique<StudioEditor::FaceContent>();

    editor->setSize (1306, 806);
    editor->placeFace();
    // The margins follow the width. At 1536 they are 48 at each side, 72 above and 128 below; at
    // 1306 they shrink by 1306 / 1536, about 0.85, to 41, 61 and 109. That leaves 1306 - 82 = 1224
    // by 806 - 170 = 636.
    EXPECT_EQ (editor->faceContent->getBounds(), juce::Rectangle<int> (41, 61, 1224, 636));

    editor->setSize (1536, 948);
    // Nothing calls placeFace this time: the resize itself has to move the area.
    EXPECT_EQ (editor->faceContent->getBounds(), juce::Rectangle<int> (48, 72, 1440, 748));
}

TEST_F (WindowFixture, ModesSetSizesLimitsAndWindowProperties)
{
    window->setBounds (100, 100, 1306, 806);
    // Kept to compare with the bounds the editor saves when it leaves the full mode.
    const auto full = window->getBounds();

    // The steps build on each other: mini is entered from full, wheel from mini, and the unknown
    // name from wheel. The stored mode is the one really in force, so "bogus" is kept as "full".
    struct Step { const char* mode; int w, h, minW, maxW; bool mini; const char* stored; };

    for (const auto& s : std::vector<Step> {
             { "mini", 430, 390, 360, 640, true, "mini" },
             { "wheel", 650, 650, 560, 900, true, "wheel" },
             { "bogus", 1306, 806, 850, 2400, false, "full" } })
    {
        editor->setBrowserWindowMode (s.mode);
        // Lets posted messages run first, so that the checks see the window after any change that
        // follows the call.
        runMessagesFor (50);
        EXPECT_EQ (window->getWidth(), s.w) << s.mode;
        EXPECT_EQ (window->getHeight(), s.h) << s.mode;
        EXPECT_EQ (window->getConstrainer()->getMinimumWidth(), s.minW) << s.mode;
        EXPECT_EQ (window->getConstrainer()->getMaximumWidth(), s.maxW) << s.mode;
        EXPECT_EQ ((bool) window->getProperties()["kxqMini"], s.mini) << s.mode;
        EXPECT_EQ (window->getProperties()["kxqWindowMode"].toString(), s.stored) << s.mode;
        EXPECT_EQ (editor->windowMode, s.stored);
        // The wheel has size limits like the other modes, yet is the one mode here whose window
        // cannot be resized.
        EXPECT_EQ (window->isResizable(), juce::String (s.mode) != "wheel") << s.mode;
    }

    // Wheel was entered from mini, and still the saved bounds are those of the full window. If
    // each switch saved the bounds it left, mini's 430 by 390 would have replaced them and the way
    // back to full would be lost.
    EXPECT_EQ (editor->savedFullBounds, full);

    // The mode already in force changes no bounds.
    window->setBounds (200, 150, 1300, 800);
    editor->setBrowserWindowMode ("full");
    // These bounds differ from the saved ones in place and size, so restoring the saved bounds by
    // mistake would show.
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (200, 150, 1300, 800));

    // Back from a small mode without saved full bounds: the full-mode size.
    editor->setBrowserWindowMode ("mini");
    // An empty rectangle stands for no saved bounds; restoring it as it is would leave a window
    // without a size.
    editor->savedFullBounds = {};
    editor->setBrowserWindowMode ("full");
    EXPECT_EQ (window->getWidth(), browserFullWindowSize().x);
    EXPECT_EQ (window->getHeight(), browserFullWindowSize().y);
}

TEST_F (WindowFixture, ErrorPagesOnlyForRealLoadFailures)
{
    // A cancelled load is part of normal use, for instance when a new address replaces one still
    // loading, so it must not bring up an error page. The code is matched whatever its case and
    // with text after it.
    for (const auto* cancelled : { "Error code: 9", "error CODE: 9 (x)", "Load request cancelled", "Frame load was interrupted" })
        EXPECT_FALSE (editor->browser->pageLoadHadNetworkError (cancelled)) << cancelled;

    EXPECT_TRUE (editor->browser->pageLoadHadNetworkError ("Could not connect: Connection refused"));
    // The size of the web archive is part of the address, so an archive of another size is asked
    // for under another address and a page cached for the old one does not match it.
    EXPECT_TRUE (editor->pageAddress().endsWith ("?build=" + juce::String (studioWebArchiveSize())));
    EXPECT_TRUE (editor->pageAddress().startsWith ("http://127.0.0.1:"));
}

// The window's bridge reads pictures and previews apart from the page's own
// files, so no number of stalled pictures keeps the page from its files.
TEST_F (WindowFixture, PicturesAreReadApartFromThePagesOwnFiles)
{
    for (const auto* picture : { "/faces/abc.png?v=1", "/previews/abc.jpg" })
        EXPECT_TRUE (editor->browser->isFileRead (picture)) << picture;

    for (const auto* own : { "/", "/index.html", "/assets/index.js", "/kit/layout.json" })
        EXPECT_FALSE (editor->browser->isFileRead (own)) << own;
}

//==============================================================================
TEST_F (WindowFixture, StateGoesOutOnlyWhenReadyShowingAndChanged)
{
    connectPage();
    editor->pushState();
    EXPECT_FALSE (eventNames (drain()).contains ("studioState")) << "not ready yet";

    sendAction ("ready");
    // Waiting for the catalog as well as for "ready" matters: the catalog goes out separately, and
    // a drain made too early would miss its event.
    ASSERT_TRUE (runMessagesUntil ([&] { return editor->pageReady && ! editor->catalogInFlight; }));

    auto names = eventNames (drain());
    EXPECT_TRUE (names.contains ("studioCatalog"));
    EXPECT_TRUE (names.contains ("studioState"));

    // The scan that "ready" started changes the state while it runs.
    ASSERT_TRUE (runMessagesUntil ([&] { return ! engine->catalog.isScanning(); }, 60000));
    // Throws away the states the scan caused, so that the checks below count only what they bring
    // about themselves.
    drain();

    // Nothing changed: nothing more, however often the timer pushes.
    editor->pushState();
    editor->pushState();
    EXPECT_FALSE (eventNames (drain()).contains ("studioState"));

    // One change: one event.
    editor->hideAfterPluginSelected = false;
    // No push is made by hand after the change: the editor's own timer has to notice it before the
    // drain ends.
    std::vector<juce::var> changed;

    for (auto& m : drain())
        if (m["event"].toString() == "studioState")
            changed.push_back (m);

    ASSERT_EQ (changed.size(), 1u);
    EXPECT_FALSE ((bool) changed[0]["payload"]["hideAfterPluginSelected"]);

    // Hidden: nothing, and the last text is forgotten ...
    window->setVisible (false);
    editor->pushState();
    // A void last state equals no real state, which is what makes the next push after showing go
    // out although nothing changed.
    EXPECT_TRUE (editor->lastState.isVoid());
    EXPECT_TRUE (drain().empty());

    // ... so showing again sends the same state once.
    window->setVisible (true);
    // The visibility change is reported by hand, and the state has to follow from this call
    // without a push.
    editor->browserVisibilityChanged (true);
    names = eventNames (drain());
    // Other traffic may be mixed in, so fennowMouse events and messages without an event name are
    // taken out. Joining the rest checks name and count together: a state sent twice would read
    // "studioState,studioState".
    names.removeString ("fennowMouse");
    names.removeEmptyStrings();
    EXPECT_EQ (names.joinIntoString (","), "studioState");

    // Events other than the state still reach the page of a hidden window.
    window->setVisible (false);
    // Notices take their own way through the connection's status call and not through pushState,
    // so the check for a hidden window does not hold them back.
    editor->connection.status ("Loading Reverb on track 1...");
    auto notice = page->receiveEvent ("studioNotice");
    ASSERT_TRUE (notice.has_value());
    EXPECT_EQ (notice->toString(), "Loading Reverb on track 1...");
}

TEST (SameJson, SameOnlyWhereTheTextWouldBeTheSame)
{
    const auto parse = [] (const char* text) { return juce::JSON::parse (juce::String (text)); };
    // The var made below takes ownership of this object. Its values are an int 1 and a double 1.0,
    // equal as numbers but written differently as text.
    auto* object = new juce::DynamicObject();
    object->setProperty ("a", 1);
    object->setProperty ("b", 1.0);
    const juce::var built (object);

    struct Case { const char* left; const char* right; bool same; };

    for (const auto& c : std::initializer_list<Case> {
             { R"({"a": 1, "b": [1, "x", null, {"c": true}]})", R"({"a": 1, "b": [1, "x", null, {"c": true}]})", true },
             { R"({"a": 1, "b": 2})", R"({"b": 2, "a": 1})", false },         // key order shows in the text
             { R"({"a": [1, 2]})", R"({"a": [1, 2, 3]})", false },
             { R"({"a": [{"c": "x"}]})", R"({"a": [{"c": "y"}]})", false },  // deep inside
             { R"({"a": 1})", R"({"a": 1.5})", false },
             { R"({"a": "1"})", R"({"a": 1})", false },
             { R"({"a": true})", R"({"a": 1})", false },
             { R"({"a": null})", R"({"a": {}})", false },
             { R"({"a": []})", R"({"a": {}})", false },
             { R"({"a": {}})", R"({"a": {"b": null}})", false },
             { R"([])", R"([])", true } })
    {
        // Each pair is compared both ways round. A comparison that walks only the left side's keys
        // would find {} the same as {"b": null}, since the left has no key to look at; swapping
        // the sides catches that.
        EXPECT_EQ (sameJson (parse (c.left), parse (c.right)), c.same) << c.left << " / " << c.right;
        EXPECT_EQ (sameJson (parse (c.right), parse (c.left)), c.same) << c.right << " / " << c.left;
    }

    // A whole number and a fraction of the same value read differently.
    auto copy = built.clone();
    EXPECT_TRUE (sameJson (built, copy));
    // The clone has properties of its own, so this changes the copy and leaves the built object as
    // it was.
    copy.getDynamicObject()->setProperty ("b", 1);
    // The first check proves that the texts do differ, the second that sameJson sees it; comparing
    // the two numbers by value would call them equal.
    EXPECT_NE (juce::JSON::toString (built), juce::JSON::toString (copy));
    EXPECT_FALSE (sameJson (built, copy));
}

TEST_F (WindowFixture, StateChangedInPlaceOrOnDiskGoesOutOnce)
{
    pageReady();
    // A catalog or scan still under way would change the state by itself and add events to those
    // counted below.
    ASSERT_TRUE (runMessagesUntil ([&] { return ! editor->catalogInFlight && ! engine->catalog.isScanning(); }, 60000));
    // Sends whatever is still due and drops it, so the last state sent is the present one when the
    // counting starts.
    editor->pushState();
    drain();

    // Empties the queue and keeps only the payloads of state events, so each call tells what was
    // sent since the call before.
    const auto statesSent = [&]
    {
        std::vector<juce::var> states;

        for (auto& m : drain())
            if (m["event"].toString() == "studioState")
                states.push_back (m["payload"]);

        return states;
    };

    // A list the editor keeps and hands out as it is, changed in place: the
    // state compared against is a copy of its own, so the change shows.
    auto scans = editor->failedScanList();
    ASSERT_TRUE (scans.isArray());
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("id", "changed in place");
    // Copies of a juce::var share one array, so this adds to the very list the editor keeps. If
    // the last state sent shared it too, both sides of the comparison would change together and
    // nothing would be sent.
    scans.getArray()->add (juce::var (entry));
    editor->pushState();
    auto sent = statesSent();
    ASSERT_EQ (sent.size(), 1u);
    // The list may hold real failures as well, so the added entry is looked for at its end.
    EXPECT_EQ (sent[0]["failedScans"][sent[0]["failedScans"].size() - 1]["id"].toString(), "changed in place");
    editor->pushState();
    EXPECT_TRUE (statesSent().empty());

    // The promotion record is read again when its file changes, and only then.
    const auto file = supportFolder().getChildFile ("rack-promo.json");
    auto* first = new juce::DynamicObject();
    // Times in milliseconds are too large for a 32-bit int, so they are given as doubles.
    first->setProperty ("lastImpressionAt", 1700000000000.0);
    first->setProperty ("dueAt", 1700000100000.0);
    ASSERT_TRUE (StudioEditor::saveRackPromo (juce::var (first)));
    editor->pushState();
    sent = statesSent();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ ((double) sent[0]["rackPromo"]["dueAt"], 1700000100000.0);

    // The same length, written at once: still seen.
    auto* second = new juce::DynamicObject();
    // Only one digit differs from the first record, so the file keeps its size, and both writes
    // can fall within the same second. Size and a time in whole seconds would not tell the two
    // files apart.
    second->setProperty ("lastImpressionAt", 1700000000000.0);
    second->setProperty ("dueAt", 1700000200000.0);
    ASSERT_TRUE (StudioEditor::saveRackPromo (juce::var (second)));
    editor->pushState();
    sent = statesSent();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ ((double) sent[0]["rackPromo"]["dueAt"], 1700000200000.0);

    // A record the page got cannot change what the next state reads.
    editor->pageState()["rackPromo"].getDynamicObject()->setProperty ("dueAt", 1);
    // Had pageState handed out the record it keeps, the 1 written above would be read back here
    // instead of the value on disk.
    EXPECT_EQ ((double) editor->pageState()["rackPromo"]["dueAt"], 1700000200000.0);

    // Gone: an empty record.
    file.deleteFile();
    editor->pushState();
    sent = statesSent();
    ASSERT_EQ (sent.size(), 1u);
    // A missing file gives an object without keys, not null, so the page can look up its keys
    // either way.
    EXPECT_EQ (juce::JSON::toString (sent[0]["rackPromo"], true), "{}");
}

TEST_F (WindowFixture, StateCarriesTheEngineKeysThenTheWindowsInOrder)
{
    pageReady();
    const auto state = editor->pageState();
    juce::StringArray keys;

    // The property set keeps the order in which keys were added, so the joined names check the
    // order as well as the presence of each key. The order counts because sameJson treats the same
    // keys in another order as a change.
    for (auto& property : state.getDynamicObject()->getProperties())
        keys.add (property.name.toString());

    EXPECT_EQ (keys.joinIntoString (","),
               "pluginVersion,selected,presetName,scanning,removingDeleted,scanProgress,scanPercent,scanEta,facesBusy,"
               "reviewingScreenshots,reviewPercent,inputDb,outputDb,inGain,outGain,voiceLevel,assistantReady,"
               "assistantEndpoint,assistantModel,processingMode,replyVoice,replyLevel,greetingEnabled,voiceMuted,"
               "hintsEnabled,latencyMs,voice,status,transcript,voiceSearch,slots,params,userPresets,"
               "editorLive,daw,rackPromo,browserPresets,chainPreview,voiceConfirmation,hideAfterPluginSelected,"
               "autoVoiceSearch,showAllDesktops,windowMode,recentPluginIds,login,failedScans,keyBindings,"
               "pluginShortcutModifier,audio,localAI,locations,shortcutStatus,keyLabels");

    EXPECT_EQ (state["slots"].size(), 14);
    EXPECT_EQ (state["slots"][0]["id"].toString(), "tune");
    EXPECT_TRUE (state["rackPromo"].isObject());
    // The key is there with a void value, which JSON writes as null; leaving the key out would
    // drop it from the list checked above.
    EXPECT_TRUE (state["chainPreview"].isVoid());
    EXPECT_TRUE (juce::JSON::toString (state, true).contains ("\"chainPreview\": null"));
    EXPECT_EQ (state["locations"]["library"].toString(), StoragePaths::support().getFullPathName());
}

TEST_F (WindowFixture, FailedScansFromTheCrashList)
{
    // Four lines with CRLF ends: the empty one is skipped and the repeated path counts once, which
    // leaves two entries in the order of their first lines.
    writeBytes (supportFolder().getChildFile ("ScanCrashes.txt"),
                "/usr/lib/vst3/Broken Thing.vst3\r\ncom.maker.au.thing\r\n\r\n/usr/lib/vst3/Broken Thing.vst3\r\n");

    const auto list = editor->failedScanList();
    ASSERT_EQ (list.size(), 2);
    EXPECT_EQ (list[0]["id"].toString(), "/usr/lib/vst3/Broken Thing.vst3");
    // A path gives the file name without its extension and the format VST3; a line that is a plain
    // identifier is its own name and counts as an AudioUnit.
    EXPECT_EQ (list[0]["name"].toString(), "Broken Thing");
    EXPECT_EQ (list[0]["format"].toString(), "VST3");
    EXPECT_EQ (list[1]["name"].toString(), "com.maker.au.thing");
    EXPECT_EQ (list[1]["format"].toString(), "AudioUnit");
    EXPECT_TRUE (list[0]["reason"].toString().startsWith ("The scanner crashed, timed out"));

    // Cached until the file changes.
    EXPECT_EQ (editor->failedScanList().getArray(), list.getArray());
}

TEST_F (WindowFixture, FailedScansFollowAScanThatRewritesAndAppendsWithinOneSecond)
{
    // A scan rewrites the crash list when it starts and appends a bundle that
    // crashed at once: both writes fall within the same second.
    const auto file = supportFolder().getChildFile ("ScanCrashes.txt");
    writeBytes (file, "/usr/lib/vst3/Old.vst3\r\n");
    // This read fills the cache with one entry, so the checks below can pass only if each write
    // makes the editor read the file again.
    ASSERT_EQ (editor->failedScanList().size(), 1);

    ScanList crashes (file);
    crashes.removeContaining ({ "Old" });
    crashes.rewrite();
    // Reading between the two writes caches the empty list. If changes were noticed by a time in
    // whole seconds alone, the line appended next could stay unseen.
    EXPECT_EQ (editor->failedScanList().size(), 0);

    crashes.append ("/usr/lib/vst3/Crashes.vst3");
    const auto list = editor->failedScanList();
    ASSERT_EQ (list.size(), 1);
    EXPECT_EQ (list[0]["name"].toString(), "Crashes");
}

TEST_F (WindowFixture, RackPromoKeepsTwoNumbersOrNull)
{
    auto* record = new juce::DynamicObject();
    record->setProperty ("lastImpressionAt", 1700000000000.0);
    // Neither a value that is not a number nor an unknown key may reach the file: "tomorrow"
    // becomes null and "extra" is left out, so two keys are written.
    record->setProperty ("dueAt", "tomorrow");
    record->setProperty ("extra", 1);
    ASSERT_TRUE (StudioEditor::saveRackPromo (juce::var (record)));

    const auto file = supportFolder().getChildFile ("rack-promo.json");
    const auto json = juce::JSON::parse (file.loadFileAsString());
    ASSERT_EQ (json.getDynamicObject()->getProperties().size(), 2);
    EXPECT_EQ ((double) json["lastImpressionAt"], 1700000000000.0);
    EXPECT_TRUE (json["dueAt"].isVoid());
    // Compared as text, so the page also gets the number in the same written form as the file has
    // it.
    EXPECT_EQ (editor->pageState()["rackPromo"]["lastImpressionAt"].toString(), json["lastImpressionAt"].toString());

    // Cut after two keys: the page gets the readable key and sends it back;
    // the cut file is kept aside, not written over.
    const juce::String cut = "{\r\n  \"lastImpressionAt\": 1700000000000,\r\n  \"dueAt\": 17";
    // The text ends inside the second number and has no closing brace, so it does not parse as a
    // whole; the first key is complete and can still be recovered.
    test::writeBytes (file, cut);
    const auto promo = editor->pageState()["rackPromo"];
    EXPECT_EQ (promo["lastImpressionAt"].toString(), "1700000000000");
    ASSERT_TRUE (StudioEditor::saveRackPromo (promo));
    EXPECT_EQ (juce::JSON::parse (file.loadFileAsString())["lastImpressionAt"].toString(), "1700000000000");
    // The middle of the name varies, hence the wildcard; exactly one copy with the unchanged bytes
    // has to be there after the save.
    const auto aside = supportFolder().findChildFiles (juce::File::findFiles, false, "rack-promo.damaged-*.json");
    ASSERT_EQ (aside.size(), 1);
    EXPECT_EQ (test::readBytes (aside[0]), cut);

    // A failed write says so.
    file.deleteFile();
    blockWithFolder (file);
    EXPECT_FALSE (StudioEditor::saveRackPromo (juce::var (new juce::DynamicObject())));
}

TEST_F (WindowFixture, TrayActionsWaitForThePageAndFocusGoesByName)
{
    connectPage();
    editor->performTrayAction ("General");
    editor->performTrayAction ("microphone"); // an assistant action: dropped
    // The dropped action must also not take the place of the one already waiting.
    EXPECT_EQ (editor->pendingTrayAction, "General");

    sendAction ("ready");
    ASSERT_TRUE (runMessagesUntil ([&] { return editor->pageReady; }));
    const auto tray = page->receiveEvent ("studioTrayAction");
    ASSERT_TRUE (tray.has_value());
    EXPECT_EQ (tray->toString(), "General");
    // Cleared once it has been sent, so a page that reports ready again does not get the same
    // action twice.
    EXPECT_TRUE (editor->pendingTrayAction.isEmpty());

    editor->focusSearch();
    // The page is ready, so the request goes out at once and no focus is left waiting.
    EXPECT_FALSE (editor->focusWhenReady);
    bool sawEvent = false, sawCall = false;

    // The request reaches the page in two forms, an event and a call by name. They may come in
    // either order with other messages between them, so up to 20 messages are read, and the loop
    // ends as soon as both were seen.
    for (int i = 0; i < 20 && ! (sawEvent && sawCall); ++i)
    {
        auto text = page->receive (1000);
        ASSERT_TRUE (text.has_value());
        const auto message = juce::JSON::parse (juce::String (*text));
        sawEvent |= message["event"].toString() == "studioFocusSearch" && (bool) message["payload"];
        sawCall |= message["type"].toString() == "call" && message["name"].toString() == "focusSearch";
    }

    EXPECT_TRUE (sawEvent);
    EXPECT_TRUE (sawCall);
}

TEST_F (WindowFixture, APageReadyWhileAMenuIsOpenLeavesTheKeyboardToTheMenu)
{
    // A menu (the tray's, say) opened while the page loads, in a window of
    // its own, modal as menus are.
    juce::Component menu;
    menu.setBounds (1500, 0, 200, 150);
    // Being on the desktop gives the menu a native window of its own, separate from the editor's.
    menu.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    menu.setVisible (true);
    // The false keeps the menu from taking the keyboard focus, so its modal state alone has to
    // hold the search back.
    menu.enterModalState (false);
    // A new editor starts with the focus still due; if it did not, the checks below would pass
    // without proving anything.
    ASSERT_TRUE (editor->focusWhenReady);

    connectPage();
    sendAction ("ready");
    ASSERT_TRUE (runMessagesUntil ([&] { return editor->pageReady; }));

    // The search waits a moment after "ready" before it takes the keyboard;
    // with the menu open it does not take it at all.
    for (const auto& message : drain (1000))
        EXPECT_NE (message["event"].toString(), "studioFocusSearch");

    // The focus is put off, not dropped: the flag stays set while the menu is open.
    EXPECT_TRUE (editor->focusWhenReady) << "the page took the keyboard from the open menu";
    menu.exitModalState (0);
}
}
