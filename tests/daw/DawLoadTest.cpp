// Load requests: refusals, FL preset staging and delivery, Live's datagram,
// confirmation and the time-out.

#include "tests/daw/DawFixture.h"

#include "library/StoragePaths.h"
#include "tests/support/StallingDrive.h"

#include <juce_cryptography/juce_cryptography.h>

namespace studio::test
{
namespace
{
struct LoadArgs
{
    juce::String name { "ZamComp" };
    juce::String format { "VST3" };
    bool instrument = false;
    juce::File presetFile;
    // -1 asks for no particular insert: an instrument load goes through with it, but is refused
    // with 3.
    int targetInsert = -1;
    bool requireEmpty = false, nextEmpty = false;
    // Names here make the load a placement in a chain, which brings in further checks: an FL
    // adapter of protocol 3 is refused for it, and so is a desktop without screen capture.
    juce::StringArray beforeNames;
};

// Keeps the FL file locations and the adapter's side of the conversation in one place, so that a
// test only states what it asks for and what it expects.
class DawLoad : public DawFixture
{
protected:
    juce::String load (const LoadArgs& a = {})
    {
        return daw->load (a.name, a.format, a.instrument, a.presetFile, a.targetInsert, a.requireEmpty,
                          a.nextEmpty, a.beforeNames);
    }

    /** Runs the DAW: pid in front, connection made. */
    void run (const char* bundleIdentifier, int pid)
    {
        workspace->add (pid, bundleIdentifier);
        workspace->frontPid = pid;
        // make() drops the previous connection before building the next, so each run() starts with
        // no load pending and no adapter state received.
        make();
    }

    // Writes to the very path flPluginPreset() gives, so that load() finds the plugin as scanned.
    // The name is part of the text, which gives two presets different contents and therefore
    // different hashes.
    static juce::File installedPreset (const juce::String& name, const juce::String& text = "kind=effect")
    {
        const auto file = flPluginPreset (name, "VST3", false);
        writeBytes (file, text + "\nplugin=" + name + "\n");
        return file;
    }

    // Copies of the requested presets go here, inside FL's plugin database, and not into the
    // folders of the installed entries.
    static juce::File staging() { return dawpaths::flPluginDatabase().getChildFile ("_KXQ Studio"); }
    // The FL adapter gets its request as this file, while Live's adapter gets a datagram.
    static juce::File command() { return dawpaths::flAdapterFolder().getChildFile ("bridge-command.json"); }
    // Name and SHA-256 of the last staged copy. The next load uses them to tell its own copy from
    // one that was edited since.
    static juce::File record() { return StoragePaths::support().getChildFile ("fl-current-preset.json"); }

    /** Answers the pending FL request as the adapter would, then ticks. */
    void answerFl (const juce::String& result, bool busy = false)
    {
        // adapterState() has already written requestId, busy and error, so these keys appear twice
        // in the text. JUCE's JSON parser keeps the last value of a repeated key, which is why the
        // extra text has to come after the defaults.
        report ("FL Studio", 7, ",\"requestId\":\"" + daw->requestId + "\",\"busy\":" + (busy ? "true" : "false")
                                 + ",\"error\":\"" + result + "\"");
    }
};

// Each row fails one check while the checks before it pass, so the expected sentence shows which
// check spoke. The first row also turns trust off and still expects the sentence about opening a
// DAW: the DAW is looked for before the permission.
TEST_F (DawLoad, RefusalsInOrder)
{
    struct Row
    {
        const char* label;
        std::function<void()> setup;
        LoadArgs args;
        const char* expected;
    };

    const auto fl = [this] (int protocol, const juce::String& extra = {})
    {
        // Protocol and extra text are captured by value because the returned function runs later,
        // in the loop below, when the arguments of fl() are gone. Rows that must change something
        // first call it on the spot, as in fl (7)().
        return [this, protocol, extra] { run ("com.image-line.flstudio", flPid); report ("FL Studio", protocol, extra); };
    };
    const auto live = [this] { run ("com.ableton.live", livePid); report ("Ableton Live", 8); };

    LoadArgs instrument;
    instrument.instrument = true;
    LoadArgs instrumentOnInsert = instrument;
    instrumentOnInsert.targetInsert = 3;
    LoadArgs nextEmpty;
    nextEmpty.nextEmpty = true;
    LoadArgs requireEmpty;
    requireEmpty.requireEmpty = true;
    LoadArgs before;
    before.beforeNames = { "Clean EQ" };
    LoadArgs preset;
    preset.presetFile = juce::File ("/tmp/x.fst");
    LoadArgs unscanned;
    unscanned.name = "Never Scanned";

    // The FL rows also mark the protocol limits: 2 is too old for a targeted chain, 3 for placing
    // effects and 6 for instruments. Protocol 4 with screen capture off gets the Screen Recording
    // sentence instead of the one about reloading the adapter. The last three rows block one write
    // each, in the order load() makes them: staging folder, staged copy, request file.
    const Row rows[] = {
        { "no DAW, whatever else", [this] { permissions->trusted = false; make(); }, {},
          "Open FL Studio, Ableton Live or Logic Pro and select a track." },
        { "Logic without trust", [this] { permissions->trusted = false; run ("com.apple.logic10", logicPid); }, {},
          "KXQ Studio inserts Logic Audio Units through the desktop's accessibility bus (AT-SPI). Turn on assistive technologies in your desktop's settings, then try again." },
        { "Logic without a channel strip", [this] { run ("com.apple.logic10", logicPid); }, {},
          "Select one Logic track and show its Inspector channel strip (Audio FX slots)." },
        { "FL adapter silent", [this] { run ("com.image-line.flstudio", flPid); }, {},
          "FL Studio detected - waiting for the selected insert connection." },
        { "Live adapter silent", [this] { run ("com.ableton.live", livePid); }, {},
          "Live detected. Click Connect Live in Studio Settings to finish automatically." },
        { "FL without event posting", [this, fl] { permissions->postEvents = false; fl (7)(); }, {},
          "KXQ Studio loads plugins into FL Studio through the desktop's accessibility bus (AT-SPI). Turn on assistive technologies in your desktop's settings, then try again." },
        { "FL busy", fl (7, ",\"busy\":true"), {},
          "FL Studio is finishing the current plugin load. Wait for it to finish before loading another plugin." },
        { "FL instrument, protocol 6", fl (6), instrument,
          "Reload FL's updated KXQ Studio adapter to create instrument channels automatically." },
        { "FL instrument on an insert", fl (7), instrumentOnInsert,
          "Instruments load into new Channel Rack channels. Mixer placement applies to effects." },
        { "Live next empty", live, nextEmpty, "Select an empty track in Ableton Live before loading this chain." },
        { "FL targeted, protocol 2", fl (2), requireEmpty,
          "The FL adapter needs its update reloaded before targeted chains can load." },
        { "FL placement, protocol 3", fl (3), before, "Reload the updated FL adapter before placing effects in the chain." },
        { "FL placement, no screen capture", [this, fl] { permissions->screenCapture = false; fl (4)(); }, before,
          "Allow Screen Recording for KXQ Studio to locate FL effect slots." },
        { "preset on Live", live, preset, "This preset requires FL Studio." },
        { "FL has not scanned it", fl (7), unscanned,
          "FL has no installed plugin database entry for Never Scanned. Run FL's plugin scan first." },
        { "FL staging folder blocked", [this, fl] { installedPreset ("ZamComp"); writeBytes (staging(), "x"); fl (7)(); }, {},
          "Could not prepare FL's KXQ loading entry." },
        { "FL staged copy blocked", [this, fl] { installedPreset ("ZamComp"); blockWithFolder (staging().getChildFile ("ZamComp.fst")); fl (7)(); }, {},
          "Could not prepare the requested FL plugin preset." },
        { "FL request file blocked", [this, fl] { installedPreset ("ZamComp"); blockWithFolder (command()); fl (7)(); }, {},
          "Could not send the plugin request to FL Studio." },
    };

    for (const auto& row : rows)
    {
        workspace->apps.clear();
        // Without this the pid of the previous row would still count as the one in front.
        workspace->frontPid = 0;
        *permissions = {};
        // An earlier row may have left a folder or a plain file under this name. Either would
        // spoil the next row, which needs to place its own obstacle inside a real folder.
        staging().deleteRecursively();
        staging().deleteFile();
        command().deleteRecursively();
        workspace->activated.clear();
        workspace->raised.clear();

        // Runs after the clean-up, since the setup itself withdraws permissions and puts the
        // obstacles in place.
        row.setup();
        EXPECT_EQ (load (row.args), juce::String (row.expected)) << row.label;
        EXPECT_FALSE (daw->isLoadPending()) << row.label;

        // nothing went out, so no DAW is brought forward
        EXPECT_TRUE (workspace->activated.isEmpty()) << row.label;
        EXPECT_TRUE (workspace->raised.isEmpty()) << row.label;
    }

    // The last row leaves a folder where the request file belongs, so it is taken away recursively
    // here too.
    staging().deleteFile();
    command().deleteRecursively();
}

// A plugin of another format gets a computed path, whether or not the file exists: nothing is
// written before the first two checks. A slash in the name becomes a dash, so A/B stays one file
// name and does not turn into a folder. FL's own plugins are searched for instead.
TEST_F (DawLoad, PluginDatabasePresets)
{
    const auto database = dawpaths::flPluginDatabase();
    EXPECT_EQ (flPluginPreset ("A/B", "VST3", false), database.getChildFile ("Installed/Effects/VST3/A-B.fst"));
    EXPECT_EQ (flPluginPreset ("Synth", "AudioUnit", true), database.getChildFile ("Installed/Generators/AudioUnit/Synth.fst"));

    // The entry lies in a category folder below Effects and is asked for in lower case, so the
    // search has to go into subfolders and ignore case. The .txt of the same name must not match,
    // and a name without an entry gives an empty File.
    const auto own = database.getChildFile ("Effects/Dynamics/Soft Limiter.fst");
    writeBytes (own, "kind=effect");
    writeBytes (database.getChildFile ("Effects/Soft Limiter.txt"), "not a preset");
    EXPECT_EQ (flPluginPreset ("soft limiter", "FL Studio", false), own);
    EXPECT_EQ (flPluginPreset ("Tape Delay", "FL Studio", false), juce::File());
}

// Follows one accepted FL load to everything it writes: the staged copy, the request for the
// adapter and the record of what was staged.
TEST_F (DawLoad, FlRequestFileAndStaging)
{
    installedPreset ("AC/DC Amp");
    run ("com.image-line.flstudio", flPid);
    report ("FL Studio", 7);

    LoadArgs args;
    args.name = "AC/DC Amp";
    args.targetInsert = 2;
    args.beforeNames = { "Limiter" };
    // The answer names the target the adapter reported, "Insert 1 - Vocals", even though this
    // request asks for insert 2. The number itself travels in the request's targetInsert.
    EXPECT_EQ (load (args), "Loading AC/DC Amp on Insert 1 - Vocals...");
    EXPECT_TRUE (daw->isLoadPending());
    EXPECT_TRUE (workspace->activated.contains (flPid));

    const auto staged = staging().getChildFile ("AC-DC Amp.fst");
    ASSERT_TRUE (staged.existsAsFile());
    EXPECT_TRUE (readBytes (command()).contains ("\r\n"));

    const auto request = juce::JSON::parse (command());
    juce::StringArray keys;

    for (const auto& property : request.getDynamicObject()->getProperties())
        keys.add (property.name.toString());

    // JUCE keeps properties in the order they were read, so this comparison fixes the order of the
    // keys as well as the set. A key added to the request has to be added here at the same place.
    EXPECT_EQ (keys, juce::StringArray ({ "action", "name", "format", "target", "instrument", "targetInsert",
                                          "requireEmpty", "nextEmpty", "beforeNames", "browserPath", "requestId" }));
    // The third step of the path is the staged file's name, with the slash of AC/DC already turned
    // into a dash.
    EXPECT_EQ (request["browserPath"][2].toString(), "AC-DC Amp.fst");
    EXPECT_EQ (request["requestId"].toString(), daw->requestId);
    // Only hex digits, so the id can be pasted into the JSON text of an answer without escaping,
    // as answerFl() does.
    EXPECT_EQ (daw->requestId.length(), 32);
    EXPECT_TRUE (daw->requestId.containsOnly ("0123456789abcdef"));
    EXPECT_EQ ((int) request["targetInsert"], 2);
    EXPECT_EQ (request["beforeNames"][0].toString(), "Limiter");

    // This local hides the staging() function for the rest of the test, so the staged file was
    // looked up before it.
    const auto staging = juce::JSON::parse (record());
    EXPECT_EQ (staging["name"].toString(), "AC-DC Amp.fst");
    EXPECT_EQ (staging["hash"].toString(), juce::SHA256 (staged).toHexString());
}

// Only one staged copy is kept at a time, but a copy whose contents no longer match the recorded
// hash belongs to the user and stays.
TEST_F (DawLoad, StagedCopiesAreReplacedUnlessEdited)
{
    installedPreset ("One");
    installedPreset ("Two");
    run ("com.image-line.flstudio", flPid);
    report ("FL Studio", 7);

    const auto stageAndConfirm = [this] (const juce::String& name)
    {
        LoadArgs args;
        args.name = name;
        EXPECT_TRUE (load (args).startsWith ("Loading "));
        // The load has to be settled before the next one, which would otherwise be refused as
        // still being confirmed. answerFl() only delivers the state; the tick after it ends the
        // load.
        answerFl ("Loaded " + name + " on Insert 1 - Vocals.");
        daw->timerCallback();
        EXPECT_FALSE (daw->isLoadPending());
    };

    stageAndConfirm ("One");
    // Staging the same preset twice in a row: the copy to be removed and the copy to be written
    // share one name, and the file must be there at the end.
    stageAndConfirm ("One");
    EXPECT_TRUE (staging().getChildFile ("One.fst").existsAsFile());

    stageAndConfirm ("Two");
    EXPECT_FALSE (staging().getChildFile ("One.fst").exists()) << "the previous staged copy goes";

    // Changes the contents but not the name, so the recorded hash of Two.fst no longer fits and
    // staging One must leave it alone.
    writeBytes (staging().getChildFile ("Two.fst"), "edited by the user");
    stageAndConfirm ("One");
    EXPECT_EQ (readBytes (staging().getChildFile ("Two.fst")), "edited by the user");
    // Four confirmed loads, One, One, Two and One, are remembered one by one; a repeated plugin is
    // not merged here.
    EXPECT_EQ (remembered.size(), 4);
}

// The record is a file that can hold any name. Here its hash fits the victim exactly, so the hash
// check alone would allow the deletion and only the check of the name can prevent it.
TEST_F (DawLoad, NeverDeletesOutsideTheStagingFolder)
{
    installedPreset ("One");
    const auto outside = dawpaths::flPluginDatabase().getChildFile ("x");
    const auto absolute = juce::File ("/tmp").getNonexistentChildFile ("kxq-outside", ".fst");

    for (const auto& victim : { outside, absolute })
    {
        writeBytes (victim, "keep me");
        // Two ways out of the staging folder: "../x" climbs to its parent, the plugin database,
        // and an absolute path makes juce::File::getChildFile ignore the folder altogether.
        const auto name = victim == outside ? juce::String ("../x") : victim.getFullPathName();
        writeBytes (record(), "{\"name\":\"" + name + "\",\"hash\":\"" + juce::SHA256 (victim).toHexString() + "\"}");

        workspace->apps.clear();
        // A new connection for each victim, because the load below is never confirmed and would
        // block the second one.
        run ("com.image-line.flstudio", flPid);
        report ("FL Studio", 7);
        LoadArgs args;
        args.name = "One";
        EXPECT_TRUE (load (args).startsWith ("Loading "));
        EXPECT_EQ (readBytes (victim), "keep me") << name;
    }

    // The other victim lies in the plugin database, which SetUp() clears for the next case; this
    // one is in /tmp and would stay behind.
    absolute.deleteFile();
}

// Takes one load through its whole life, once with success and once with failure. Both outcomes
// are told in the same way, but only the successful one is remembered.
TEST_F (DawLoad, FlOutcomeIsToldWhenTheLoadEnds)
{
    struct Case
    {
        const char* result;
        bool remembered;
    };

    installedPreset ("ZamComp");
    run ("com.image-line.flstudio", flPid);

    for (const auto& c : { Case { "Loaded ZamComp on Insert 1 - Vocals.", true },
                           Case { "FL did not load ZamComp on Insert 1 - Vocals.", false } })
    {
        SCOPED_TRACE (c.result);
        notices.clear();
        remembered.clear();
        // Replaces the state left by the previous case, which still carries that load's id and
        // result.
        report ("FL Studio", 7);
        ASSERT_EQ (load(), "Loading ZamComp on Insert 1 - Vocals...");

        // keep-alive every 10 ms while the load is pending
        const auto before = midi->size();
        clock->advance (10);
        daw->state();
        // Exactly one more message for 10 ms of the fake clock, sent from within state().
        EXPECT_EQ (midi->size(), before + 1);

        // a second click meanwhile: the page shows this refusal until the
        // first load's outcome replaces it
        clock->advance (100);
        EXPECT_EQ (load(), "The previous plugin load is still being confirmed.");

        // The id already fits, but the adapter is still working, so the tick must neither end the
        // load nor report the empty error text.
        answerFl ("", true);
        daw->timerCallback();
        EXPECT_TRUE (daw->isLoadPending()) << "busy is not an answer";
        EXPECT_TRUE (notices.isEmpty());

        answerFl (c.result);
        daw->timerCallback();
        EXPECT_FALSE (daw->isLoadPending());
        EXPECT_EQ (remembered, c.remembered ? juce::StringArray ("ZamComp|VST3|effect") : juce::StringArray());
        // One entry only: the sentences load() returned, including the refusal of the second
        // click, do not pass through the status callback.
        EXPECT_EQ (notices, juce::StringArray (c.result));
        EXPECT_EQ (daw->state()["error"].toString(), c.result);
    }
}

// An instrument differs from an effect in three places: its preset comes from the generators'
// folder, the answer names a new Channel Rack channel instead of the selected insert, and it is
// remembered as an instrument.
TEST_F (DawLoad, FlInstrumentConfirmation)
{
    writeBytes (flPluginPreset ("Synth", "VST3", true), "kind=generator\nplugin=Synth\n");
    run ("com.image-line.flstudio", flPid);
    report ("FL Studio", 7);

    LoadArgs synth;
    synth.name = "Synth";
    synth.instrument = true;
    ASSERT_EQ (load (synth), "Loading Synth on a new Channel Rack channel...");
    const auto request = juce::JSON::parse (command());
    EXPECT_TRUE ((bool) request["instrument"]);
    EXPECT_EQ (request["browserPath"][2].toString(), "Synth.fst");

    answerFl ("Loaded Synth on a new Channel Rack channel.");
    daw->timerCallback();
    EXPECT_FALSE (daw->isLoadPending());
    EXPECT_EQ (remembered, juce::StringArray ("Synth|VST3|instrument"));
    EXPECT_EQ (notices, juce::StringArray ("Loaded Synth on a new Channel Rack channel."));
    EXPECT_EQ (daw->state()["error"].toString(), "Loaded Synth on a new Channel Rack channel.");
}

// A new load may arrive between the adapter's answer and the next tick. It then has to settle the
// old load first, and the tick must not report the same outcome a second time.
TEST_F (DawLoad, AnOutcomeTheNextLoadSeesFirstIsToldOnce)
{
    installedPreset ("One");
    installedPreset ("Two");
    run ("com.image-line.flstudio", flPid);

    LoadArgs one, two, unscanned;
    one.name = "One";
    two.name = "Two";
    unscanned.name = "Never Scanned";

    struct Case
    {
        const char* result;
        bool remembered;
        // A reference to one of the locals above, which outlive the loop.
        const LoadArgs& next;
        const char* nextAnswer;
    };

    for (const auto& c : { Case { "Loaded One on Insert 1 - Vocals.", true, two, "Loading Two on Insert 1 - Vocals..." },
                           Case { "FL did not load One on Insert 1 - Vocals.", false, two, "Loading Two on Insert 1 - Vocals..." },
                           Case { "FL did not load One on Insert 1 - Vocals.", false, unscanned,
                                  "FL has no installed plugin database entry for Never Scanned. Run FL's plugin scan first." } })
    {
        SCOPED_TRACE (c.result);
        SCOPED_TRACE (c.nextAnswer);
        report ("FL Studio", 7);
        notices.clear();
        remembered.clear();
        ASSERT_TRUE (load (one).startsWith ("Loading "));
        answerFl (c.result);   // answered, but no tick yet
        // In the third case the new request is itself refused, yet the outcome of the first load
        // must already have been told by then.
        EXPECT_EQ (load (c.next), c.nextAnswer);
        EXPECT_EQ (remembered, c.remembered ? juce::StringArray ("One|VST3|effect") : juce::StringArray());
        EXPECT_EQ (notices, juce::StringArray (c.result));

        // the ticks after it do not tell it again
        for (int tick = 0; tick < 3 && daw->isLoadPending(); ++tick)
            daw->timerCallback();

        EXPECT_EQ (notices, juce::StringArray (c.result));

        if (daw->isLoadPending())
        {
            // Settles Two, so that the next case does not start with a pending load. The notices
            // then hold both outcomes in the order they ended.
            answerFl ("Loaded Two on Insert 1 - Vocals.");
            daw->timerCallback();
            EXPECT_EQ (notices, juce::StringArray (c.result, "Loaded Two on Insert 1 - Vocals."));
        }
    }
}

// Live's request comes back to the port its adapter speaks from, so one socket stays bound for the
// whole test. report() cannot be used meanwhile, as it would bind the same port again.
TEST_F (DawLoad, LiveRequestAndConfirmation)
{
    run ("com.ableton.live", livePid);
    AdapterSocket adapter (DawConnection::livePort);
    adapter.send (adapterState ("Ableton Live", 8));
    daw->state();
    notices.clear();

    struct Case
    {
        const char* result;
        bool remembered;
    };

    for (const auto& c : { Case { "Loaded ZamComp on 1-Audio.", true },
                           Case { "Live has no plugin named ZamComp. Rescan plugins in Live's settings first.", false } })
    {
        notices.clear();
        remembered.clear();
        ASSERT_EQ (load(), "Loading ZamComp on 1-Audio...");

        const auto request = adapter.receive();
        ASSERT_TRUE (request.isObject());
        EXPECT_EQ (request["action"].toString(), "load");
        EXPECT_EQ (request["requestId"].toString(), daw->requestId);
        // "t1" and "s1" are the values from adapterState(): the request hands back the target and
        // session the adapter reported.
        EXPECT_EQ (request["targetId"].toString(), "t1");
        EXPECT_EQ (request["bridgeSession"].toString(), "s1");
        EXPECT_FALSE (request.hasProperty ("browserPath"));

        adapter.send (adapterState ("Ableton Live", 8, ",\"requestId\":\"" + daw->requestId + "\",\"busy\":false,\"error\":\""
                                                       + c.result + "\""));
        // The tick alone reads the waiting datagram and settles the load; no state() call is
        // needed in between.
        daw->timerCallback();
        EXPECT_FALSE (daw->isLoadPending());
        EXPECT_EQ (notices, juce::StringArray (c.result));
        EXPECT_EQ (remembered.size(), c.remembered ? 1 : 0);
    }

    LoadArgs instrument;
    instrument.instrument = true;
    EXPECT_EQ (load (instrument), "Loading ZamComp on a new instrument track...");
}

// A UDP datagram over IPv4 carries at most 65507 bytes. A name of 60000 characters still fits with
// the rest of the request, one of 70000 does not, and the failed send has to leave no load
// pending.
TEST_F (DawLoad, LiveRequestsUpTo64KiB)
{
    run ("com.ableton.live", livePid);
    AdapterSocket adapter (DawConnection::livePort);
    adapter.send (adapterState ("Ableton Live", 8));
    daw->state();

    LoadArgs large;
    large.name = juce::String::repeatedString ("x", 60000);
    ASSERT_TRUE (load (large).startsWith ("Loading "));
    EXPECT_EQ (adapter.receive()["name"].toString(), large.name);
    daw->finishPending (false);
    daw->timerCallback();   // no answer yet: still pending
    // Any error text ends the load once the id fits and busy is false; "x" is enough to clear the
    // way for the second request.
    adapter.send (adapterState ("Ableton Live", 8, ",\"requestId\":\"" + daw->requestId + "\",\"busy\":false,\"error\":\"x\""));
    daw->timerCallback();
    ASSERT_FALSE (daw->isLoadPending());

    // more than a datagram holds
    LoadArgs oversized;
    oversized.name = juce::String::repeatedString ("x", 70000);
    const auto previousId = daw->requestId;
    workspace->activated.clear();
    EXPECT_EQ (load (oversized), "Could not reach Live's controller connection.");
    EXPECT_TRUE (workspace->activated.isEmpty()) << "Live is not brought forward for a request it never got";
    EXPECT_FALSE (daw->isLoadPending());
    // The id, host and pid are set before the send and stay after it fails. Only the pending name
    // is cleared, so these fields alone do not mean that a load is running.
    EXPECT_NE (daw->requestId, previousId);
    EXPECT_EQ (daw->loadHost, "Ableton Live");
    EXPECT_EQ (daw->pendingPid, livePid);
    EXPECT_TRUE (daw->pendingName.isEmpty());
}

// Ten steps of 3000 ms reach exactly 30000 ms, and the load is still pending; one more
// millisecond, 30001, ends it. The limit itself therefore still counts as waiting.
TEST_F (DawLoad, TimesOutAfter30000Ms)
{
    run ("com.ableton.live", livePid);
    AdapterSocket adapter (DawConnection::livePort);
    adapter.send (adapterState ("Ableton Live", 8));
    daw->state();
    notices.clear();
    ASSERT_TRUE (load().startsWith ("Loading "));

    for (int i = 0; i < 10; ++i)
    {
        clock->advance (3000);
        adapter.send (adapterState ("Ableton Live", 8));   // alive, but never answering
        daw->timerCallback();
    }

    EXPECT_TRUE (daw->isLoadPending());
    clock->advance (1);
    daw->timerCallback();
    EXPECT_FALSE (daw->isLoadPending());
    EXPECT_EQ (notices, juce::StringArray ("The DAW did not confirm the plugin load. Check the track before retrying."));
    EXPECT_TRUE (remembered.isEmpty());
    // The name is cleared as after any other ending, though nothing is remembered, since the
    // plugin was never confirmed.
    EXPECT_TRUE (daw->pendingName.isEmpty());
}
}

TEST_F (DawLoad, APluginDatabaseThatStopsAnsweringNeverHoldsTheWindow)
{
    // FL's plug-in database (in ~/Documents) is on a drive that stops
    // answering, with a preset the user chose on it too.
    StallingDrive drive (dawpaths::flPluginDatabase(), { "Lead.fst" });

    if (! drive.mounted())
        GTEST_SKIP() << "needs FUSE and python3-fusepy";

    run ("com.image-line.flstudio", flPid);
    report ("FL Studio", 7);
    // The drive stalls only after the adapter has reported, so load() is the first to run into it.
    drive.stall();
    const AnswerAfter rescue (drive, 12000);

    LoadArgs chosen;
    chosen.presetFile = drive.at.getChildFile ("Lead.fst");
    LoadArgs native;
    native.name = "Fruity Limiter";
    native.format = "FL Studio";

    // The first load waits for the look a short while; those after it find
    // the look still hanging and are told at once.
    for (const auto& [label, args, most] : { std::make_tuple ("installed preset", LoadArgs {}, 2500),
                                             std::make_tuple ("chosen preset", chosen, 300),
                                             std::make_tuple ("FL's own effect", native, 300) })
    {
        juce::String answer;
        EXPECT_LT (elapsed ([&] { answer = load (args); }).count(), most) << label;
        EXPECT_EQ (answer, "FL's plugin database did not answer (its drive may be offline). Nothing was loaded.") << label;
    }

    EXPECT_FALSE (daw->isLoadPending());
    // The preset is looked at before the request is written, so the adapter never sees a request
    // for it.
    EXPECT_FALSE (command().exists());

    // Once the drive answers, so do the looks: an entry that is not there is told as such.
    drive.answer();
    // The hanging look may need a moment to return after the drive is back, so the question is
    // repeated for up to 10 s. ZamComp was never installed in this test, hence "missing".
    EXPECT_TRUE (eventually ([] { return lookAtFlPluginPreset ("ZamComp", "VST3", false) == guarded::PlaceKind::missing; }, 10000));
    EXPECT_EQ (load(), "FL has no installed plugin database entry for ZamComp. Run FL's plugin scan first.");
}

TEST_F (DawLoad, AnAdapterFolderThatStopsAnsweringNeverHoldsTheWindow)
{
    // The folder the request goes to (in ~/Documents) is on a drive that stops answering.
    StallingDrive drive (dawpaths::flAdapterFolder());

    if (! drive.mounted())
        GTEST_SKIP() << "needs FUSE and python3-fusepy";

    // The preset lies in the plugin database, outside the stalled folder, so every check before
    // the request file passes and only that write can hang.
    installedPreset ("ZamComp");
    run ("com.image-line.flstudio", flPid);
    report ("FL Studio", 7);
    drive.stall();
    const AnswerAfter rescue (drive, 12000);

    const juce::String silent ("FL Studio's adapter folder did not answer (its drive may be offline). Nothing was loaded.");

    // The first attempt may wait a short while, the second must return at once. Neither leaves a
    // load pending, or the second would get the refusal about the previous load instead.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        juce::String answer;
        EXPECT_LT (elapsed ([&] { answer = load(); }).count(), attempt == 0 ? 2500 : 300) << attempt;
        EXPECT_EQ (answer, silent);
        EXPECT_FALSE (daw->isLoadPending());
    }

    // Once it answers, the folder is written to again.
    drive.answer();
    EXPECT_TRUE (eventually ([&] { return load() != silent; }, 10000));
}
}
