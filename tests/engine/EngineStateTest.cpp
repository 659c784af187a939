/*
 * Drives a StudioProcessor through its own calls and checks what a user or host would see: status
 * text, preset name, selected slot, chain snapshot and the files in the preset folder. Many tests
 * build a saved chain with document(), write it as a .studio file or hand it to restoreXml, and
 * read the result back from the engine. Tests that load a plug-in write the catalog before they
 * construct the engine, then run the message loop until the instance arrives, since loadPlugin
 * returns before that. The fixture at the end does this with a real VST3 plug-in and skips where
 * none is installed.
 */
#include "engine/StudioProcessor.h"
#include "tests/engine/EngineFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/StallingDrive.h"

#include <gtest/gtest.h>

#include <thread>

namespace studio
{
namespace
{
// Spelled out from the support folder instead of asked of the engine, so the file checks also pin
// down where the engine saves.
juce::File presets() { return test::supportFolder().getChildFile ("Presets"); }

juce::String document (const juce::String& attributes, const juce::String& slots)
{
    // Both arguments are pasted in as they are, so callers must pass well-formed XML with its
    // quotes in place. Empty slots give a root element without children.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KXQStudio version=\"1.0.0\" " + attributes + ">" + slots + "</KXQStudio>";
}

TEST (EnginePresets, NamesAreCleanedAndNumberedWhenTaken)
{
    StudioProcessor engine;

    engine.saveUserPreset ("My/Preset?");
    EXPECT_TRUE (presets().getChildFile ("MyPreset.studio").existsAsFile());
    EXPECT_EQ (engine.statusText(), "Saved MyPreset.");

    // Nothing is left once the forbidden characters and the outer spaces are gone, so the name
    // falls back to Preset.
    engine.saveUserPreset (" ?/* ");
    EXPECT_TRUE (presets().getChildFile ("Preset.studio").existsAsFile());

    engine.saveUserPreset ("Vocal");
    // A taken name is not overwritten: the second save gets the next free number, and presetName
    // follows the file.
    engine.saveUserPreset ("Vocal");
    EXPECT_TRUE (presets().getChildFile ("Vocal.studio").existsAsFile());
    EXPECT_EQ (engine.presetName, "Vocal 2");
    EXPECT_EQ (engine.statusText(), "Saved Vocal 2.");

    // The number belongs to the file name alone. The document inside keeps the name that was asked
    // for, so both files carry preset="Vocal" and differ only by id.
    const auto text = test::readBytes (presets().getChildFile ("Vocal 2.studio"));
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_EQ (juce::parseXML (text)->getStringAttribute ("preset"), "Vocal");
}

TEST (EnginePresets, AFailedSaveDoesNotReportSaved)
{
    // A plain file at the folder's path makes every write below it fail, whatever rights the test
    // runs with.
    test::writeBytes (presets(), "a file where the folder should be");
    ASSERT_TRUE (presets().existsAsFile());
    StudioProcessor engine;
    engine.presetName = "Kept";
    EXPECT_FALSE (engine.saveUserPreset ("Lost"));
    EXPECT_FALSE (engine.statusText().startsWith ("Saved"));
    EXPECT_EQ (engine.statusText(), "The preset Lost could not be saved.");
    // The name shown is the one still in force, not the one that was not saved.
    EXPECT_EQ (engine.presetName, "Kept");
}

TEST (EnginePresets, ADeleteThatFailsIsTold)
{
    StudioProcessor engine;
    engine.setStatus ("marker");
    // Deleting a preset that does not exist counts as success and says nothing, so the marker
    // stays.
    EXPECT_TRUE (engine.deleteUserPreset ("Never saved"));
    EXPECT_EQ (engine.statusText(), "marker");

    // Something that cannot be deleted stands where the preset would be.
    test::blockWithFolder (presets().getChildFile ("Stuck.studio"));
    EXPECT_FALSE (engine.deleteUserPreset ("Stuck"));
    EXPECT_EQ (engine.statusText(), "The preset Stuck could not be deleted.");
}

TEST (EnginePresets, TheListShowsNoTemporaryFileOfACutShortSave)
{
    presets().deleteRecursively();
    const auto preset = document ("preset=\"K3\"", {});
    test::writeBytes (presets().getChildFile ("K3 9.studio"), preset);

    // What a save killed midway leaves beside it, and a user's own file whose name only looks alike.
    test::writeBytes (presets().getChildFile (".K3 9_tempa985c3c9.studio"), preset);
    // The two names differ in kind by the leading dot. The one without it must stay listed, so a
    // filter on "_temp" alone would hide a user's preset.
    test::writeBytes (presets().getChildFile ("K3_tempa985c3c9.studio"), preset);

    StudioProcessor engine;
    juce::StringArray ids;

    // The copied var shares ownership of the array, which keeps it alive after the temporary state
    // is gone.
    const auto list = engine.stateVar()["userPresets"];

    for (const auto& p : *list.getArray())
        ids.add (p["id"].toString());

    // Folder order is not fixed, so the ids are sorted first. A space sorts before an underscore,
    // which puts "K3 9" ahead of "K3_temp...".
    ids.sort (false);
    EXPECT_EQ (ids.joinIntoString (","), "K3 9,K3_tempa985c3c9");
}

TEST (EnginePresets, IdsThatLeaveTheFolderAreRefused)
{
    StudioProcessor engine;
    const auto outside = document ("preset=\"Outside\" selected=\"5\"", {});
    // Two decoys stand where "../x" and "~/x" would lead. Loading either would show as preset name
    // Outside and slot 5, and deleting either would make the checks after the loop fail.
    test::writeBytes (test::supportFolder().getChildFile ("x.studio"), outside);
    test::writeBytes (test::home().getChildFile ("x.studio"), outside);
    presets().createDirectory();

    // juce::File::getChildFile takes a path starting with "/" or "~" as absolute and resolves
    // "..", so each of these could name something other than a direct child of the preset folder.
    for (const auto* id : { "../x", "a/b", "a\\b", "..", "~/x", "~", "/tmp/x" })
    {
        SCOPED_TRACE (id);
        engine.setStatus ("marker");
        engine.loadUserPreset (id);
        engine.deleteUserPreset (id);
        EXPECT_EQ (engine.statusText(), "marker");
        EXPECT_EQ (engine.presetName, "Init");
        EXPECT_EQ (engine.selectedSlot, 0);
    }

    EXPECT_TRUE (test::supportFolder().getChildFile ("x.studio").existsAsFile());
    EXPECT_TRUE (test::home().getChildFile ("x.studio").existsAsFile());

    // A well-formed id without a file is passed over silently too, unlike a file that exists but
    // cannot be read.
    engine.loadUserPreset ("missing");
    EXPECT_EQ (engine.statusText(), "marker");
}

TEST (EnginePresets, SaveLoadAndDeleteRoundTrip)
{
    StudioProcessor engine;
    engine.selectSlot (4);
    // Above the setter's limit: 24 is stored and saved, which is why the check after loading
    // expects 24.
    engine.setInputGainDb (30.0f);
    engine.setOutputGainDb (-3.5f);
    engine.setSlotMix (2, 0.4f);
    engine.setSlotMix (11, 0.6f);
    engine.setSlotBypass (5, true);
    engine.saveUserPreset ("Mix A");

    // The reset puts other values in place, so what is checked after the load can only have come
    // from the file.
    engine.resetPreset();
    EXPECT_EQ (engine.statusText(), "Chain reset.");
    EXPECT_EQ (engine.selectedSlot, 0);
    // Slots 9 to 13 are the buses, whose mix defaults to 0. The slots before them default to 1, as
    // the restore test below shows for slot 2.
    EXPECT_EQ (engine.chain.snapshot()[11].mix, 0.0f);

    engine.loadUserPreset ("Mix A");
    EXPECT_EQ (engine.statusText(), "Loaded Mix A.");
    EXPECT_EQ (engine.presetName, "Mix A");
    EXPECT_EQ (engine.selectedSlot, 4);
    EXPECT_FLOAT_EQ (engine.inputGainDb.load(), 24.0f);
    EXPECT_FLOAT_EQ (engine.outputGainDb.load(), -3.5f);

    const auto snap = engine.chain.snapshot();
    EXPECT_FLOAT_EQ (snap[2].mix, 0.4f);
    EXPECT_FLOAT_EQ (snap[11].mix, 0.6f);
    EXPECT_TRUE (snap[5].bypass);

    engine.deleteUserPreset ("Mix A");
    EXPECT_FALSE (presets().getChildFile ("Mix A.studio").exists());
}

TEST (EnginePresets, TheStateListsEveryPresetChangeAtTheNextBuild)
{
    // The state is built ten times a second and keeps its preset list while
    // the folder is unchanged; every change, ours or another program's, must
    // show at the next build.
    presets().deleteRecursively();
    StudioProcessor engine;

    const auto listed = [&]
    {
        juce::StringArray names;
        const auto list = engine.stateVar()["userPresets"];

        for (const auto& p : *list.getArray())
            names.add (p["id"].toString() + "=" + p["name"].toString());

        names.sort (false);
        return names.joinIntoString (",");
    };

    // The steps share one engine and one folder and run in order, so each expected list builds on
    // the steps before it. Moving or removing one changes what later ones should expect. Entries
    // read id=name, with the id from the file name and the name from the document.
    struct Step { const char* what; std::function<void()> change; const char* expected; };
    // The step "renamed inside, in place" leaves the set of file names as it was, so a kept list
    // that compared names alone would still show Theirs.
    const Step steps[] = {
        { "none yet", [] {}, "" },
        { "saved here", [&] { engine.saveUserPreset ("Mix A"); }, "Mix A=Mix A" },
        { "unchanged", [] {}, "Mix A=Mix A" },
        { "written by another program",
          [] { test::writeBytes (presets().getChildFile ("Other.studio"), document ("preset=\"Theirs\"", {})); },
          "Mix A=Mix A,Other=Theirs" },
        { "renamed inside, in place",
          [] { test::writeBytes (presets().getChildFile ("Other.studio"), document ("preset=\"Renamed\"", {})); },
          "Mix A=Mix A,Other=Renamed" },
        { "not a preset file", [] { test::writeBytes (presets().getChildFile ("notes.txt"), "x"); }, "Mix A=Mix A,Other=Renamed" },
        { "deleted here", [&] { engine.deleteUserPreset ("Mix A"); }, "Other=Renamed" },
        { "deleted by another program", [] { presets().getChildFile ("Other.studio").deleteFile(); }, "" },
        { "the folder removed", [] { presets().deleteRecursively(); }, "" },
        { "saved into the new folder", [&] { engine.saveUserPreset ("Mix B"); }, "Mix B=Mix B" },
        { "another program's, in the new folder",
          [] { test::writeBytes (presets().getChildFile ("Late.studio"), document ("preset=\"Late\"", {})); },
          "Late=Late,Mix B=Mix B" },
    };

    for (const auto& step : steps)
    {
        step.change();
        EXPECT_EQ (listed(), step.expected) << step.what;
    }

    // What the state hands out is a copy: changing it changes no later state.
    auto state = engine.stateVar();
    // Copies of a juce::var share one array, so this clear() would empty the engine's own kept
    // list if the state handed out that same array.
    state["userPresets"].getArray()->clear();
    EXPECT_EQ (listed(), "Late=Late,Mix B=Mix B");
}

TEST (EngineState, RestoreClampsSelectionKeepsGainsAndDefaultsMixes)
{
    StudioProcessor engine;
    // Both mixes are moved off their defaults first; otherwise a restore that left them alone
    // would pass as well.
    engine.setSlotMix (10, 0.7f);
    engine.setSlotMix (2, 0.3f);

    // Slots are matched by id, not by position: bus2 is slot 10, eq slot 2 and comp1 slot 3. The
    // unknown id bus9 is ignored, and a slot without a mix attribute takes its default, 0 for a
    // bus and 1 for eq.
    engine.restoreXml (document ("preset=\"P\" selected=\"40\" inGain=\"30\" outGain=\"-2\"",
                                 "<SLOT id=\"bus9\" mix=\"0.5\"/><SLOT id=\"bus2\"/><SLOT id=\"eq\"/>"
                                 "<SLOT id=\"comp1\" bypass=\"1\" mix=\"0.2\"/>"));

    EXPECT_EQ (engine.presetName, "P");
    // 40 is clamped to 13, the last of the 14 slots.
    EXPECT_EQ (engine.selectedSlot, 13);
    // A restored gain is kept as written, although setInputGainDb would have cut 30 to 24.
    EXPECT_FLOAT_EQ (engine.inputGainDb.load(), 30.0f);
    EXPECT_FLOAT_EQ (engine.outputGainDb.load(), -2.0f);

    const auto snap = engine.chain.snapshot();
    EXPECT_EQ (snap[10].mix, 0.0f);
    EXPECT_EQ (snap[2].mix, 1.0f);
    EXPECT_TRUE (snap[3].bypass);
    EXPECT_FLOAT_EQ (snap[3].mix, 0.2f);

    engine.restoreXml (document ("selected=\"-3\"", {}));
    EXPECT_EQ (engine.selectedSlot, 0);
    EXPECT_EQ (engine.presetName, "Init");

    // Neither text may touch the engine. The first is valid XML with the wrong root tag, and
    // applying it would move the selection to 7.
    engine.restoreXml ("<Other selected=\"7\"/>");
    engine.restoreXml ("not xml");
    EXPECT_EQ (engine.selectedSlot, 0);
}

TEST (EngineState, APresetThatIsNotASavedChainChangesNothing)
{
    struct Case { const char* what; juce::String text; };
    // "Cut short" has the right root and a selected slot before the break, so it catches a partial
    // restore. The 100000 open tags go deep enough to exhaust the stack of a recursive parser, and
    // must still end in the ordinary message.
    const Case cases[] {
        { "garbage", "this is not a preset" },
        { "cut short", "<?xml version=\"1.0\"?><KXQStudio version=\"1.0.0\" preset=\"Cut\" selected=\"3\"><SLOT id=\"eq\"" },
        { "another document", "<Other preset=\"X\"/>" },
        { "nested too deeply", "<KXQStudio preset=\"Deep\">" + juce::String::repeatedString ("<a>", 100000) },
        { "empty", "" },
    };

    for (const auto& c : cases)
    {
        // A fresh engine with a slot and name off their defaults makes both a partial restore and
        // a fall back to the defaults visible.
        StudioProcessor engine;
        engine.selectSlot (4);
        engine.presetName = "Before";
        test::writeBytes (StudioProcessor::presetDirectory().getChildFile ("Broken.studio"), c.text);

        engine.loadUserPreset ("Broken");

        EXPECT_EQ (engine.statusText(), "The preset Broken could not be read.") << c.what;
        EXPECT_EQ (engine.presetName, "Before") << c.what;
        EXPECT_EQ (engine.selectedSlot, 4) << c.what;
    }
}

TEST (EngineState, GainsAndMixesThatAreNotFiniteNumbersTakeTheirDefaults)
{
    struct Case { const char* in; const char* out; const char* mix; float inGain, outGain, mix2; };
    // 1e309 is beyond the range of a double. 1e300 fits a double but not a float, so it must be
    // caught after narrowing too. These and nan take the default: 0 for gains, 1 for the eq mix.
    // Finite mixes are clamped to 0 to 1 instead, so -5 gives 0 and 7 gives 1.
    const Case cases[] {
        { "1e309", "-1e309", "1e309", 0.0f, 0.0f, 1.0f },
        { "nan", "inf", "nan", 0.0f, 0.0f, 1.0f },
        { "1e300", "-3", "-5", 0.0f, -3.0f, 0.0f },
        { "12.5", "-30", "7", 12.5f, -30.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        StudioProcessor engine;
        ASSERT_TRUE (engine.restoreXml (document (juce::String ("inGain=\"") + c.in + "\" outGain=\"" + c.out + "\"",
                                                  juce::String ("<SLOT id=\"eq\" mix=\"") + c.mix + "\"/>")));

        EXPECT_EQ (engine.inputGainDb.load(), c.inGain) << c.in;
        EXPECT_EQ (engine.outputGainDb.load(), c.outGain) << c.out;
        EXPECT_EQ (engine.chain.snapshot()[2].mix, c.mix2) << c.mix;
    }
}

TEST (EngineState, StateInformationIsTheDocumentAsUtf8)
{
    StudioProcessor engine;
    engine.selectSlot (6);
    // An index past the last slot is ignored here, not clamped as restoreXml does, so 6 stays
    // selected.
    engine.selectSlot (20);
    EXPECT_EQ (engine.selectedSlot, 6);

    juce::MemoryBlock block;
    engine.getStateInformation (block);
    EXPECT_EQ (block.toString(), engine.stateXml());

    const auto root = juce::parseXML (engine.stateXml());
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "KXQStudio");
    // Every slot is written, empty or not, in slot order, so child 9 is bus1. An empty slot has no
    // chunk attribute.
    EXPECT_EQ (root->getNumChildElements(), 14);
    EXPECT_EQ (root->getChildElement (9)->getStringAttribute ("id"), "bus1");
    EXPECT_FALSE (root->getChildElement (0)->hasAttribute ("chunk"));

    StudioProcessor other;
    other.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (other.selectedSlot, 6);
}

TEST (EngineState, SlotOperationsReportTheirSlot)
{
    StudioProcessor engine;
    // clearPlugin does clamp its index: 20 becomes 13, which is BUS 5.
    engine.clearPlugin (20);
    EXPECT_EQ (engine.statusText(), "BUS 5 is empty.");
    engine.clearPlugin (2);
    EXPECT_EQ (engine.statusText(), "EQ is empty.");

    // The id is looked up before the selection moves, so a refused load leaves slot 0 selected.
    engine.loadPlugin (1, "not-in-catalog");
    EXPECT_EQ (engine.statusText(), "That plugin is not in the scan.");
    EXPECT_EQ (engine.selectedSlot, 0);
}

TEST (EngineState, APluginOnADriveThatDoesNotAnswerIsToldAndHoldsNothing)
{
    test::StallingDrive drive (test::home().getChildFile (".vst3/share"), { "Far.vst3/" });

    if (! drive.mounted())
        GTEST_SKIP() << "needs FUSE and python3-fusepy";

    juce::PluginDescription far;
    far.name = far.descriptiveName = "Far";
    far.pluginFormatName = "VST3";
    far.category = "Fx";
    far.fileOrIdentifier = drive.at.getChildFile ("Far.vst3").getFullPathName();
    far.uniqueId = far.deprecatedUid = 7;
    // The catalog must be on disk before the engine is constructed, as its size is checked right
    // after.
    test::writePluginsXml ({ far });
    StudioProcessor engine;
    ASSERT_EQ (engine.catalog.snapshot().size(), 1u);

    // Should the window wait for the drive, it answers again after a while.
    drive.stall();
    std::thread later ([&drive] { juce::Thread::sleep (3000); drive.answer(); });

    // A blocked call would last about 3000 ms, until the other thread answers; an unblocked one
    // takes little more than the 300 ms of messages. The limit of 1500 ms lies between the two.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    engine.loadPlugin (0, engine.catalog.snapshot()[0].id);
    test::runMessagesFor (300);
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that is not joined,
    // which ends the process. The same holds for the check before muchLater.join().
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1500.0) << "the window waited for the drive";
    later.join();
    // Any outcome will do here. The first load only has to be over before the drive is stalled
    // again.
    ASSERT_TRUE (test::runMessagesUntil ([&] { return ! engine.statusText().startsWith ("Loading "); }, 20000));

    // Given up in time (5 s): told, and nothing is loaded, even once it answers.
    drive.stall();
    // The drive answers after 8 s, later than the 5 s limit, so the message must come from giving
    // up and not from a reply.
    std::thread muchLater ([&drive] { juce::Thread::sleep (8000); drive.answer(); });
    engine.loadPlugin (1, engine.catalog.snapshot()[0].id);
    EXPECT_TRUE (test::runMessagesUntil ([&] { return engine.statusText() == "The drive of Far did not answer. Nothing was loaded."; }, 10000))
        << engine.statusText();
    muchLater.join();
    // The drive has answered by now. A late result gets this time to arrive, and slot 1 must still
    // be empty.
    test::runMessagesFor (300);
    EXPECT_EQ (engine.chain.instance (1), nullptr);
}

//==============================================================================
// With a real VST3 plug-in from the catalog.
struct RealPluginState : ::testing::Test
{
    std::optional<juce::PluginDescription> plugin;

    void SetUp() override
    {
        plugin = test::realPlugin();

        // Skipping in SetUp keeps the test body from running, so the tests may dereference plugin
        // without checking it.
        if (! plugin.has_value())
            GTEST_SKIP() << "zam-plugins is not installed";

        test::writePluginsXml ({ *plugin });
    }

    // Builds one SLOT element with the description as its child. An empty chunk leaves the
    // attribute out altogether, as in a saved slot that has none.
    juce::String slotWith (const juce::String& id, const juce::String& chunk, const juce::PluginDescription& d)
    {
        auto xml = d.createXml();
        // The XML header must go, because a declaration in the middle of a document is not
        // well-formed.
        return "<SLOT id=\"" + id + "\"" + (chunk.isNotEmpty() ? " chunk=\"" + chunk + "\"" : juce::String())
               + ">" + xml->toString (juce::XmlElement::TextFormat().withoutHeader()) + "</SLOT>";
    }
};

TEST_F (RealPluginState, LoadPluginPlacesTheInstanceAndSaysWhere)
{
    StudioProcessor engine;
    const auto id = plugin->createIdentifierString();

    engine.loadPlugin (3, id);
    // The selection and the "Loading" text are set within the call itself; the instance comes only
    // once messages run.
    EXPECT_EQ (engine.selectedSlot, 3);
    EXPECT_EQ (engine.statusText(), "Loading " + plugin->name + "...");

    ASSERT_TRUE (test::runMessagesUntil ([&] { return engine.chain.instance (3) != nullptr; }));
    EXPECT_EQ (engine.statusText(), engine.chain.instance (3)->getName() + " is on COMPRESSOR.");
    EXPECT_EQ (engine.selectedInstance(), engine.chain.instance (3));

    // Buses start at slot 9, so slot 12 is BUS 4. Its mix starts at 0, which is why the message
    // asks for SEND to be turned up.
    engine.loadPlugin (12, id);
    ASSERT_TRUE (test::runMessagesUntil ([&] { return engine.chain.instance (12) != nullptr; }));
    EXPECT_TRUE (engine.statusText().endsWith (" is on BUS 4. Turn SEND up, and set the plugin fully wet."));
}

TEST_F (RealPluginState, TheLatestLoadForASlotWins)
{
    StudioProcessor engine;
    int placements = 0;
    engine.hostedEditorTeardown = [&] { ++placements; };   // called before every slot change

    const auto id = plugin->createIdentifierString();
    engine.loadPlugin (0, id);
    engine.loadPlugin (0, id);
    // Each request for a slot raises its generation, so two loads give 2 and the first is out of
    // date.
    EXPECT_EQ (engine.loadGeneration[0].load(), 2);

    ASSERT_TRUE (test::runMessagesUntil ([&] { return engine.chain.instance (0) != nullptr; }));
    auto* placed = engine.chain.instance (0);
    // Gives the overtaken load time to arrive. If it were placed after all, the pointer or the
    // count would change.
    test::runMessagesFor (300);
    EXPECT_EQ (engine.chain.instance (0), placed);
    EXPECT_EQ (placements, 1);
}

TEST_F (RealPluginState, ChunksRoundTripThroughTheDocument)
{
    StudioProcessor engine;
    engine.loadPlugin (2, plugin->createIdentifierString());
    ASSERT_TRUE (test::runMessagesUntil ([&] { return engine.chain.instance (2) != nullptr; }));
    engine.setSlotMix (2, 0.5f);

    const auto saved = engine.stateXml();
    const auto root = juce::parseXML (saved);
    const auto* slot = root->getChildElement (2);
    const auto chunk = slot->getStringAttribute ("chunk");
    ASSERT_TRUE (chunk.isNotEmpty());
    EXPECT_EQ (slot->getStringAttribute ("identifier"), plugin->createIdentifierString());
    EXPECT_NE (slot->getChildByName ("PLUGIN"), nullptr);

    StudioProcessor restored;
    restored.restoreXml (saved);
    // The instance must be in place before the state is read again, since the chunk is the state
    // of the loaded plug-in.
    ASSERT_TRUE (test::runMessagesUntil ([&] { return restored.chain.instance (2) != nullptr; }));
    const auto again = juce::parseXML (restored.stateXml());
    EXPECT_EQ (again->getChildElement (2)->getStringAttribute ("chunk"), chunk);
    EXPECT_EQ (again->getChildElement (2)->getDoubleAttribute ("mix"), 0.5);
    EXPECT_EQ (again->getChildElement (2)->getStringAttribute ("identifier"), plugin->createIdentifierString());
}

TEST_F (RealPluginState, DamagedChunksAndUnknownPluginsAreNotLoaded)
{
    // A copy with another name, location and ids, so that it matches nothing in the catalog, which
    // holds only the real plug-in.
    auto stranger = *plugin;
    stranger.name = "Stranger";
    stranger.fileOrIdentifier = "/tmp/evil.vst3";
    stranger.uniqueId = 12345;
    stranger.deprecatedUid = 12345;

    StudioProcessor engine;
    // A chunk is a byte count, a dot and the encoded bytes, six bits a character. "-5" is no valid
    // count, "99999999" claims far more than three characters hold, and "12." has no data.
    // "3.xyzw" fits: four characters make 24 bits, or 3 bytes. The comp1 slot has no chunk and
    // fails on its unknown plug-in instead.
    engine.restoreXml (document ("selected=\"1\"",
                                 slotWith ("tune", "-5.abc", *plugin)
                                 + slotWith ("noise", "99999999.abc", *plugin)
                                 + slotWith ("eq", "12.", *plugin)
                                 + slotWith ("comp1", {}, stranger)
                                 + slotWith ("comp2", "3.xyzw", *plugin)));

    // Only the last slot holds a valid chunk of a catalog plug-in.
    ASSERT_TRUE (test::runMessagesUntil ([&] { return engine.chain.instance (4) != nullptr; }));
    // Slot 4 may be filled first, so the others get a little longer to show up wrongly.
    test::runMessagesFor (200);

    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ (engine.chain.instance (slot), nullptr) << "slot " << slot;
}

TEST_F (RealPluginState, ResetSlotReplacesTheInstance)
{
    StudioProcessor engine;
    engine.loadPlugin (5, plugin->createIdentifierString());
    ASSERT_TRUE (test::runMessagesUntil ([&] { return engine.chain.instance (5) != nullptr; }));
    auto* first = engine.chain.instance (5);

    engine.resetSlot (5);
    EXPECT_EQ (engine.statusText(), "Resetting " + engine.chain.snapshot()[5].name + ".");
    // The old instance may be gone by now, so first is only compared and must not be dereferenced.
    // The null check keeps a slot that was merely emptied from passing as replaced.
    ASSERT_TRUE (test::runMessagesUntil ([&] { return engine.chain.instance (5) != first && engine.chain.instance (5) != nullptr; }));
}
}
}
