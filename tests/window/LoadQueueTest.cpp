// The plug-in load queue against a scripted DAW and a clock moved by hand.

#include "daw/DawConnection.h"
#include "daw/DawPaths.h"
#include "platform/testing/FakeServices.h"
#include "tests/support/StallingDrive.h"
#include "tests/support/TestFiles.h"
#include "window/LoadQueue.h"

#include <gtest/gtest.h>

namespace studio::test
{
namespace
{
// Builds a catalog entry as the queue reads it. The name goes both on the entry and into its
// description, while the instrument mark sits only in the description. The role keeps its default,
// so a test that depends on a role has to set it.
CatalogEntry entry (const juce::String& id, const juce::String& name, bool instrument = false,
                    const juce::String& format = "VST3")
{
    CatalogEntry e;
    e.id = id;
    e.name = name;
    e.maker = "Zam";
    e.format = format;
    e.description.name = name;
    e.description.isInstrument = instrument;
    return e;
}

/** The window and DAW as the queue sees them: the DAW answers every load
    with a fresh request id, and the test plays the adapter by setting the
    state's requestId, busy flag and result. */
class ScriptedWindow final : public LoadQueue::Host
{
public:
    // One recorded dawLoad call. dawLoad fills it by position, so the fields must stay in the
    // order of that method's parameters: swapping targetInsert with a neighbour could still
    // compile and record the wrong value.
    struct Load
    {
        juce::String name, format;
        bool instrument;
        juce::File presetFile;
        int targetInsert;
        bool requireEmpty, nextEmpty;
        juce::StringArray beforeNames;
    };

    // live() runs here so that daw holds an object before a test calls set(), which writes through
    // its object pointer. The recipe store is a real one on disk, below the test's home folder.
    ScriptedWindow() : recipes (home().getChildFile ("recipes")) { live(); }

    /** A connected Live set on track "1-Audio", nothing pending. */
    void live()
    {
        // The var made at the end takes shared ownership of this object, so a copy of daw refers
        // to the same properties until it is cloned.
        auto* o = new juce::DynamicObject();
        o->setProperty ("host", "Ableton Live");
        // The escaped bytes are the UTF-8 form of a middle dot, which is why the text goes through
        // fromUTF8. The queue's closing notice uses the part before " · ", here "1-Audio", while
        // dawLoad's own answer repeats the whole target.
        o->setProperty ("target", juce::String::fromUTF8 ("1-Audio \xc2\xb7 Lead Vox"));
        o->setProperty ("targetId", "t1");
        o->setProperty ("connected", true);
        o->setProperty ("canLoad", true);
        // With no mixer insert the value is -1, and a load sent outside FL Studio carries the same
        // -1 as its targetInsert.
        o->setProperty ("insert", -1);
        o->setProperty ("slotsVerified", true);
        o->setProperty ("freeSlots", 9);
        o->setProperty ("requestId", "");
        o->setProperty ("busy", false);
        o->setProperty ("error", "");
        daw = juce::var (o);
    }

    /** A connected FL Studio on an insert whose ten slots hold these names. */
    void fl (int insert, juce::StringArray slots)
    {
        // Starting from live() replaces the whole state, so earlier changes to canLoad,
        // slotsVerified, requestId, busy or error are undone. The pending flag, lastRequestId and
        // the recorded loads are outside daw and stay as they were.
        live();
        set ("host", "FL Studio");
        set ("target", "Insert " + juce::String (insert));
        set ("targetId", "");
        set ("insert", insert);

        // An empty name stands for a free slot. Two given names are followed by eight empty ones;
        // a list that already has ten or more is left at its length. freeSlots keeps the 9 from
        // live(), whatever the list says.
        while (slots.size() < 10)
            slots.add ({});

        juce::Array<juce::var> list;

        for (auto& s : slots)
            list.add (s);

        set ("slots", list);
    }

    // Changes the state in place. daw must hold an object, since getDynamicObject gives null for
    // any other kind of var.
    void set (const char* key, const juce::var& value) { daw.getDynamicObject()->setProperty (key, value); }

    /** The adapter reports the last request done with this result. */
    void confirm (const juce::String& result)
    {
        // Ends the wait on both sides: the DAW connection's pending flag and the adapter's busy
        // flag. The id reported is that of the last accepted load, because a refused one leaves
        // lastRequestId alone.
        pending = false;
        set ("requestId", lastRequestId);
        set ("busy", false);
        // The result text goes into "error" for a success as well. The queue goes on after "Loaded
        // ZamComp." and stops after "ZamComp could not be loaded.", so the wording passed in
        // decides the outcome.
        set ("error", result);
    }

    // A deep copy, so a state the queue has kept does not change when the test calls set()
    // afterwards. Returning daw itself would let a remembered target change together with the
    // current one, and comparing the two would find no difference.
    juce::var dawState() override { return daw.clone(); }

    juce::String dawLoad (const juce::String& name, const juce::String& format, bool instrument,
                          const juce::File& presetFile, int targetInsert, bool requireEmpty, bool nextEmpty,
                          const juce::StringArray& beforeNames) override
    {
        // Recorded before the refusal check, so refused calls count too. An empty list at the end
        // of a test therefore shows that the queue turned the request down before asking the DAW.
        loads.push_back ({ name, format, instrument, presetFile, targetInsert, requireEmpty, nextEmpty, beforeNames });

        // A refusal leaves the state, the pending flag and the last request id untouched, as if no
        // load had begun.
        if (refusal.isNotEmpty())
            return refusal;

        // The id follows the number of recorded loads: the first is "r1", and a refused call in
        // between uses up a number. Clearing loads starts again at "r1".
        lastRequestId = giveRequestIds ? "r" + juce::String ((int) loads.size()) : juce::String();
        // The state's requestId is not changed here, so it still names the previous request until
        // confirm() runs. That is how the queue can tell an old answer from a new one.
        pending = true;
        set ("busy", true);
        return "Loading " + name + " on " + daw["target"].toString() + "...";
    }

    juce::String dawRequestId() override { return lastRequestId; }
    // Kept apart from the state's busy flag, so a test can have the adapter finished while the DAW
    // connection has yet to end the load.
    bool dawLoadPending() override { return pending; }
    // Returned by value: the queue works on a copy, and an entry a test erases is gone at the next
    // call.
    std::vector<CatalogEntry> catalog() override { return entries; }
    BrowserPresets& presets() override { return recipes; }
    // Void until a test sets it, which stands for a page without a chain preview.
    juce::var chainPreview() override { return preview; }
    bool hideAfterPluginSelected() override { return hideAfter; }
    void notice (const juce::String& text) override { notices.add (text); }
    // Hiding and showing share one log, so a test can check their order as well as their number.
    void hideBrowser() override { windowLog.add ("hide"); }
    void showBrowser() override { windowLog.add ("show"); }
    void replyToBrowser (const juce::String& text) override { replies.add (text); }

    juce::var daw;
    std::vector<CatalogEntry> entries { entry ("id-comp", "ZamComp"), entry ("id-eq", "ZamEQ2"),
                                        entry ("id-verb", "ZamVerb"), entry ("id-synth", "ZamSynth", true) };
    BrowserPresets recipes;
    juce::var preview;
    bool hideAfter = true;
    bool giveRequestIds = true;
    // While this is not empty, dawLoad answers with it and starts nothing.
    juce::String refusal;
    juce::String lastRequestId;
    bool pending = false;   ///< the DAW connection awaits a confirmation
    std::vector<Load> loads;
    juce::StringArray notices, windowLog, replies;
};

// Holds one scripted window, one hand-moved clock and one queue for a test. Time passes only
// through clock->advance, and the queue moves on through pumpBrowserPreset, so a test decides when
// a step is looked at again.
class LoadQueueTest : public ::testing::Test
{
protected:
    /** Writes the FL plug-in database preset of an effect, so FL can load it. */
    static void flPreset (const juce::String& name, const juce::String& format = "VST3")
    {
        // FL Studio's own effects get a file under Effects/Dynamics in the plug-in database; other
        // formats use the path flPluginPreset works out. The tests look for the file's presence,
        // so its content can be a placeholder.
        writeBytes (format == "FL Studio" ? dawpaths::flPluginDatabase().getChildFile ("Effects/Dynamics/" + name + ".fst")
                                          : flPluginPreset (name, format, false),
                    "fst");
    }

    juce::StringArray ids (std::initializer_list<const char*> list) { return juce::StringArray (list); }

    // Declared before the queue, which is built on it: members are destroyed in reverse order, so
    // the window outlives the queue.
    ScriptedWindow window;
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    LoadQueue queue { window, clock };
};

//==============================================================================
TEST_F (LoadQueueTest, ThreeStepsAreConfirmedInOrderAndEndWithOneNotice)
{
    // The start sends the first step right away. The later ones are sent from pumpBrowserPreset,
    // one for each confirmed step.
    queue.loadBrowserPlugins (ids ({ "id-comp", "id-eq", "id-verb" }));

    EXPECT_EQ (window.notices, juce::StringArray ("Loading your plugins..."));
    EXPECT_EQ (window.windowLog, juce::StringArray ("hide"));
    ASSERT_EQ (window.loads.size(), 1u);
    EXPECT_EQ (window.loads[0].name, "ZamComp");
    EXPECT_EQ (window.loads[0].targetInsert, -1);

    // the adapter has not answered this request yet, or is still busy with it
    queue.pumpBrowserPreset();
    window.set ("requestId", "r1");
    queue.pumpBrowserPreset();
    EXPECT_EQ (window.loads.size(), 1u);

    // The first two rounds confirm a step and send the next one. The third finds nothing left to
    // send, so it empties the queue and gives the closing notice.
    for (auto* name : { "ZamComp", "ZamEQ2", "ZamVerb" })
    {
        window.confirm ("Loaded " + juce::String (name) + ".");
        queue.pumpBrowserPreset();
    }

    ASSERT_EQ (window.loads.size(), 3u);
    EXPECT_EQ (window.loads[1].name, "ZamEQ2");
    EXPECT_EQ (window.loads[2].name, "ZamVerb");
    EXPECT_TRUE (queue.queueSteps.isEmpty());
    // the final notice names the target up to its " · "
    EXPECT_EQ (window.notices, juce::StringArray ("Loading your plugins...", "Loaded your plugins on 1-Audio."));
    // Three loads but two hides: the window is not hidden once per step.
    EXPECT_EQ (window.windowLog, juce::StringArray ("hide", "hide"));
    EXPECT_TRUE (window.replies.isEmpty()); // a page selection is not a chat reply

    // A tick after the end must neither send again nor repeat the notice.
    queue.pumpBrowserPreset();
    EXPECT_EQ (window.loads.size(), 3u);
}

TEST_F (LoadQueueTest, EachStepsOutcomeIsToldBeforeTheQueueMovesOn)
{
    // the adapter's answer can reach the queue's tick before the DAW
    // connection's own, which ends the load and tells its outcome
    queue.loadBrowserPlugins (ids ({ "id-comp", "id-eq" }));

    for (auto* name : { "ZamComp", "ZamEQ2" })
    {
        const auto result = "Loaded " + juce::String (name) + " on 1-Audio.";
        window.confirm (result);
        // confirm() has just cleared this flag. Setting it again makes the adapter's answer
        // visible while the DAW connection still counts the load as open.
        window.pending = true;
        queue.pumpBrowserPreset();
        window.pending = false;
        // The test speaks for the DAW connection here. Had the previous pump already moved on, the
        // closing notice would come before this one for the last step, and the order checked below
        // would differ.
        window.notice (result);
        queue.pumpBrowserPreset();
    }

    EXPECT_EQ (window.loads.size(), 2u);
    EXPECT_EQ (window.notices, juce::StringArray ({ "Loading your plugins...", "Loaded ZamComp on 1-Audio.",
                                                    "Loaded ZamEQ2 on 1-Audio.", "Loaded your plugins on 1-Audio." }));
}

TEST_F (LoadQueueTest, AQueueStallsThirtyFiveSecondsAfterItsLastSend)
{
    window.set ("target", "1-Audio");
    queue.loadBrowserPlugins (ids ({ "id-comp", "id-eq" }));
    // Uses up 30000 of the first step's 35000 ms. If the limit ran from the start of the queue,
    // the next 35000 would end it at 65000, long past the limit.
    clock->advance (30000);
    window.confirm ("Loaded ZamComp.");
    queue.pumpBrowserPreset(); // sends the second step: the limit starts again
    ASSERT_EQ (window.loads.size(), 2u);

    // Exactly 35000 ms after the second send the queue is still alive; the limit has to be
    // exceeded, not just reached.
    clock->advance (35000);
    queue.pumpBrowserPreset();
    EXPECT_FALSE (queue.queueSteps.isEmpty());

    // 35001 ms since the last send is the first moment at which the queue gives up.
    clock->advance (1);
    queue.pumpBrowserPreset();
    EXPECT_TRUE (queue.queueSteps.isEmpty());
    EXPECT_EQ (window.notices.strings.getLast(), "Loading timed out. Check the effects already loaded before retrying.");
}

TEST_F (LoadQueueTest, EachStopConditionEndsTheQueueWithItsSentence)
{
    // A change made after the first step was sent, and the sentence the next tick must give for
    // it.
    struct Case
    {
        const char* what;
        std::function<void (ScriptedWindow&)> change;
        const char* notice;
    };

    // The first three rows change the state while the step is unanswered. The fourth answers it
    // with a failure. The last confirms a success but moves the insert from -1 to 4, so even a
    // loaded step does not carry the queue on to another insert.
    const Case cases[] {
        { "host switch", [] (ScriptedWindow& w) { w.set ("host", "FL Studio"); }, "Loading stopped because the active DAW changed." },
        { "disconnect", [] (ScriptedWindow& w) { w.set ("connected", false); }, "Loading stopped because the DAW disconnected." },
        { "track", [] (ScriptedWindow& w) { w.set ("targetId", "t2"); }, "Loading stopped because the selected track changed." },
        { "failed result", [] (ScriptedWindow& w) { w.confirm ("ZamComp could not be loaded."); }, "Loading stopped: ZamComp could not be loaded." },
        { "insert moved", [] (ScriptedWindow& w) { w.confirm ("Loaded ZamComp."); w.set ("insert", 4); }, "Loading stopped because the selected insert changed." },
    };

    for (auto& c : cases)
    {
        // A window and queue of its own for each case, so nothing of a stopped queue reaches the
        // next one. The shared clock is not moved in this test, so no case can end by timing out.
        ScriptedWindow w;
        LoadQueue q (w, clock);
        q.loadBrowserPlugins (ids ({ "id-comp", "id-eq" }));
        ASSERT_EQ (w.notices.strings.getLast(), "Loading your plugins...") << c.what;

        c.change (w);
        q.pumpBrowserPreset();

        EXPECT_TRUE (q.queueSteps.isEmpty()) << c.what;
        EXPECT_EQ (w.notices.strings.getLast(), c.notice) << c.what;
        EXPECT_EQ (w.loads.size(), 1u) << c.what; // never retried, never the next step
    }
}

TEST_F (LoadQueueTest, ALoadWithoutARequestIdIsNotVerified)
{
    // The DAW still accepts the load and answers "Loading ...", but the id stays empty. Without an
    // id the queue could not match a later answer to this step, so it stops at once.
    window.giveRequestIds = false;
    queue.loadBrowserPlugins (ids ({ "id-comp", "id-eq" }));

    EXPECT_TRUE (queue.queueSteps.isEmpty());
    EXPECT_EQ (window.notices.strings.getLast(), "The load request could not be verified.");
    // A queue that fails to start must also put this flag down, or it would still mark the next
    // request as a shortcut selection.
    EXPECT_FALSE (queue.shortcutQueue);
    EXPECT_EQ (window.windowLog, juce::StringArray()); // a refused queue does not hide the window
}

TEST_F (LoadQueueTest, AFullFlInsertMovesTheChainToTheNextEmptyOne)
{
    // FL needs the preset file of a plug-in before it can load it; without these the start would
    // be refused with the "needs a plugin scan" answer.
    for (auto* name : { "ZamComp", "ZamEQ2" })
        flPreset (name);

    window.fl (3, { "Fruity Limiter" });
    juce::Array<juce::var> steps;

    for (auto* name : { "ZamComp", "ZamEQ2" })
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", name);
        o->setProperty ("format", "VST3");
        o->setProperty ("targetInsert", 3);
        steps.add (juce::var (o));
    }

    // With its first two flags set, the start asks for an empty insert and allows FL to take the
    // next empty one. Insert 3 already holds an effect, so the chain will land elsewhere.
    EXPECT_EQ (queue.startVoiceQueue (steps, true, true, false), "Loading your vocal chain...");
    ASSERT_EQ (window.loads.size(), 1u);
    EXPECT_TRUE (window.loads[0].requireEmpty);
    EXPECT_TRUE (window.loads[0].nextEmpty);
    EXPECT_EQ (window.loads[0].targetInsert, 3);

    // FL placed it on insert 5, the next empty one, and selected that insert
    window.set ("insert", 5);
    // The insert and the target name change together before the result is reported. Elsewhere a
    // changed insert stops the queue; here the move was asked for, so it must be followed.
    window.set ("target", "Insert 5");
    window.confirm ("Loaded ZamComp on Insert 5.");
    queue.pumpBrowserPreset();

    ASSERT_EQ (window.loads.size(), 2u);
    // Insert 5 now holds ZamComp. Asking for an empty insert again would part the second effect
    // from the first, so both requests are dropped after the first step.
    EXPECT_FALSE (window.loads[1].requireEmpty);
    EXPECT_FALSE (window.loads[1].nextEmpty);
    EXPECT_EQ (window.loads[1].targetInsert, -1); // the selected insert, now 5
    // The step being loaded stays at the head of queueSteps until it is confirmed. Its planned
    // insert has been rewritten from 3 to 5, so it agrees with where the chain really is.
    EXPECT_EQ ((int) queue.queueSteps.getFirst()["targetInsert"], 5);

    window.confirm ("Loaded ZamEQ2 on Insert 5.");
    queue.pumpBrowserPreset();
    EXPECT_EQ (window.notices.strings.getLast(), "Loaded your vocal chain on Insert 5.");
    EXPECT_EQ (window.replies, juce::StringArray ("Loaded your vocal chain on Insert 5.")); // a chat-started chain answers in the chat
}

TEST_F (LoadQueueTest, ShortcutBatchPlans)
{
    const auto catalog = window.entries;
    // Gives the state of an FL insert with this many occupied slots out of ten. The returned var
    // shares ownership of the state object, so it stays valid after the local window is gone.
    auto flState = [] (int insert, int effects, bool verified = true)
    {
        ScriptedWindow w;
        juce::StringArray slots;

        for (int i = 0; i < effects; ++i)
            slots.add ("Effect " + juce::String (i));

        w.fl (insert, slots);
        w.set ("slotsVerified", verified);
        return w.daw;
    };
    // The same for Live, starting from a connected track with nine free slots and letting the case
    // change one thing.
    auto liveState = [] (std::function<void (ScriptedWindow&)> change)
    {
        ScriptedWindow w;
        change (w);
        return w.daw;
    };
    juce::StringArray nine;

    // Alternates two ids, giving five of one and four of the other: a batch may hold the same
    // plug-in more than once.
    for (int i = 0; i < 9; ++i)
        nine.add (i % 2 == 0 ? "id-comp" : "id-eq");

    // Nine plus two makes eleven, one more than the ten a batch may hold.
    const juce::StringArray eleven = [&] { auto a = nine; a.add ("id-verb"); a.add ("id-verb"); return a; }();

    // An empty error means the batch is accepted; steps is then the number of loads planned.
    struct Case
    {
        const char* what;
        juce::StringArray ids;
        juce::var state;
        juce::String error;
        int steps;
    };

    // The void states show which checks come first: eleven ids are refused, and a lone instrument
    // accepted, without a DAW state being needed. In FL the slot list decides, not freeSlots: that
    // is 9 in both of the last two rows, yet two effects leave 10 - 2 = 8 slots and nine plug-ins
    // are refused, while one effect leaves 9 and they fit.
    const Case cases[] {
        { "none", {}, liveState ([] (auto&) {}), {}, 0 },
        { "eleven ids, before any other check", eleven, juce::var(), "Queue up to ten plugins at a time. No plugins were loaded.", 0 },
        { "an unknown id", ids ({ "id-comp", "gone" }), liveState ([] (auto&) {}), "A queued plugin is no longer installed. No plugins were loaded.", 0 },
        { "an instrument in a batch", ids ({ "id-comp", "id-synth" }), liveState ([] (auto&) {}), "Queue effects together; load instruments separately. No plugins were loaded.", 0 },
        { "one instrument alone, no DAW checks", ids ({ "id-synth" }), juce::var(), {}, 1 },
        { "not connected", ids ({ "id-comp", "id-eq" }), liveState ([] (auto& w) { w.set ("connected", false); }), "Connect a DAW and wait for the current load to finish before loading the queue.", 0 },
        { "busy", ids ({ "id-comp", "id-eq" }), liveState ([] (auto& w) { w.set ("canLoad", false); }), "Connect a DAW and wait for the current load to finish before loading the queue.", 0 },
        { "track not verified", ids ({ "id-comp", "id-eq" }), liveState ([] (auto& w) { w.set ("slotsVerified", false); }), "Wait for Studio to verify the selected track.", 0 },
        { "track too full", ids ({ "id-comp", "id-eq" }), liveState ([] (auto& w) { w.set ("freeSlots", 1); }), "This track does not have enough free effect slots. Existing plugins were kept.", 0 },
        { "Live, fits", ids ({ "id-comp", "id-eq" }), liveState ([] (auto&) {}), {}, 2 },
        { "FL, no insert", ids ({ "id-comp", "id-eq" }), flState (-1, 0), "Wait for Studio to verify the selected insert before loading the queue.", 0 },
        { "FL, not verified", ids ({ "id-comp", "id-eq" }), flState (2, 0, false), "Wait for Studio to verify the selected insert before loading the queue.", 0 },
        { "FL, two effects leave 8 slots for 9", nine, flState (2, 2), "The selected insert does not have enough empty slots for this queue. Existing plugins were kept.", 0 },
        { "FL, one effect leaves 9 slots for 9", nine, flState (2, 1), {}, 9 },
    };

    for (auto& c : cases)
    {
        const auto plan = planShortcutBatch (c.ids, catalog, c.state);
        EXPECT_EQ (plan.error, c.error) << c.what;
        // Checked for refusals as well: a batch is planned whole or not at all, so a refused one
        // has no steps.
        EXPECT_EQ (plan.steps.size(), c.steps) << c.what;
    }

    // Compared as text, so the order of the properties counts too. The step carries the name and
    // format rather than the catalog id, and the insert that was selected when it was planned.
    const auto plan = planShortcutBatch (ids ({ "id-comp", "id-eq" }), catalog, flState (2, 0));
    EXPECT_EQ (juce::JSON::toString (plan.steps.getFirst(), true),
               R"({"name": "ZamComp", "format": "VST3", "instrument": false, "targetInsert": 2})");
}

TEST_F (LoadQueueTest, StartRefusals)
{
    // The second flag asks for an empty place, which the Live track with "insert" at -1 does not
    // show to be given. The refusal comes although there are no steps.
    EXPECT_EQ (queue.startVoiceQueue ({}, false, true, false), "Select an empty track before loading this chain.");

    window.set ("canLoad", false);
    EXPECT_EQ (queue.startVoiceQueue ({}, false, false, false), "Wait for the current DAW load to finish.");

    // Rebuilds the state, which also makes canLoad true again, so the next refusal has another
    // cause. No preset files were written in this test, and the first step's plug-in is the one
    // named.
    window.fl (1, {});
    const auto plan = planShortcutBatch (ids ({ "id-comp", "id-eq" }), window.entries, window.daw);
    EXPECT_EQ (queue.startVoiceQueue (plan.steps, false, false, false), "FL needs a plugin scan before it can load ZamComp.");

    // a selection planned for insert 1 while insert 2 is now selected
    queue.shortcutQueue = true;
    // The steps still say insert 1. The presets are missing here too, so this answer also shows
    // that the insert is compared before the presets are looked for.
    window.set ("insert", 2);
    EXPECT_EQ (queue.startVoiceQueue (plan.steps, false, false, false), "The selected insert changed. Queue the plugins again.");
    EXPECT_TRUE (window.loads.empty());
}

TEST_F (LoadQueueTest, OneInstrumentOutsideFlIsAPlainLoad)
{
    // Raised by hand, as for a shortcut selection, to show below that a plain load puts it down
    // again.
    queue.shortcutQueue = true;
    const auto plan = planShortcutBatch (ids ({ "id-synth" }), window.entries, window.daw);

    // This is dawLoad's own answer passed on unchanged, which is why the target keeps the part
    // after the middle dot.
    EXPECT_EQ (queue.startVoiceQueue (plan.steps, false, false, false), "Loading ZamSynth on 1-Audio \xc2\xb7 Lead Vox...");
    EXPECT_TRUE (queue.queueSteps.isEmpty());
    EXPECT_FALSE (queue.shortcutQueue);
    ASSERT_EQ (window.loads.size(), 1u);
    EXPECT_TRUE (window.loads[0].instrument);
}

TEST_F (LoadQueueTest, SingleLoadsAndBusyRefusals)
{
    queue.loadBrowserPlugin ("gone", false);
    EXPECT_EQ (window.notices.strings.getLast(), "The plugin assigned to this shortcut is no longer installed.");

    queue.loadBrowserPlugin ("id-comp", false);
    EXPECT_EQ (window.notices.strings.getLast(), "Loading ZamComp on 1-Audio \xc2\xb7 Lead Vox...");
    EXPECT_EQ (window.windowLog, juce::StringArray ("hide"));
    EXPECT_TRUE (queue.queueSteps.isEmpty()); // the DAW connection confirms a single load itself

    // Ends the first load, so that the next one starts with nothing pending.
    window.confirm ("Loaded ZamComp on 1-Audio.");
    queue.loadBrowserPlugin ("id-eq", true); // keep open: shown and brought forward once the DAW loaded
    window.confirm ("Loaded ZamEQ2 on 1-Audio.");
    queue.pumpBrowserPreset();
    window.refusal = "Connect a DAW first.";
    // This load did not ask to keep the window open, yet the refusal shows it, so the user sees
    // why nothing was loaded. The log then reads: hidden by the first load, shown after the
    // second, shown by this refusal.
    queue.loadBrowserPlugin ("id-eq", false); // refused: shown
    EXPECT_EQ (window.windowLog, juce::StringArray ("hide", "show", "show"));

    window.refusal.clear();
    queue.loadBrowserPlugins (ids ({ "id-comp", "id-eq" }));
    // dawLoad records refused calls too, so an unchanged count at the end shows that none of the
    // following requests reached the DAW.
    const auto loads = window.loads.size();

    queue.loadBrowserPlugin ("id-verb", false);
    queue.loadBrowserPlugins (ids ({ "id-comp", "id-eq" }));
    EXPECT_EQ (window.notices.strings.getLast(), "A plugin sequence is already loading. Wait for it to finish.");
    // An empty step list would bring other answers from an idle queue; the running queue is
    // checked first.
    EXPECT_EQ (queue.startVoiceQueue ({}, false, false, false), "I'm finishing the current load. Try again in a moment.");
    // No recipe has this id. An idle queue says nothing about an unknown recipe, so the notice
    // shows that the running queue is checked before the recipe is looked up.
    queue.startBrowserPreset ("any");
    EXPECT_EQ (window.notices.strings.getLast(), "A preset is already loading.");
    EXPECT_EQ (window.loads.size(), loads);
}

TEST_F (LoadQueueTest, AWindowKeptOpenNeverTakesTheFrontWhileTheDawLoads)
{
    // a keep-open load (Shift-click), and a load with hiding turned off:
    // the window stays as it is while the DAW must be in front
    for (const bool keepOpen : { true, false })
    {
        SCOPED_TRACE (keepOpen ? "keep open" : "hiding off");
        window.windowLog.clear();
        // Leaves one reason at a time for the window to stay open: in the first round hiding is on
        // and keepOpen overrides it, in the second keepOpen is off and so is hiding.
        window.hideAfter = keepOpen;
        queue.loadBrowserPlugin ("id-comp", keepOpen);
        EXPECT_TRUE (window.windowLog.isEmpty());

        queue.pumpBrowserPreset();
        queue.pumpBrowserPreset();
        EXPECT_TRUE (window.windowLog.isEmpty()) << "not while the load is pending";

        window.confirm ("Loaded ZamComp on 1-Audio.");
        // The first tick after the confirmation brings the window forward; the second must not do
        // it again.
        queue.pumpBrowserPreset();
        queue.pumpBrowserPreset();
        EXPECT_EQ (window.windowLog, juce::StringArray ("show")) << "forward once, when the DAW's step ended";
    }

    // refused while an earlier load is still pending: that load still needs the DAW
    window.windowLog.clear();
    // Set by hand, as no load was sent just before: the state of an earlier load that still awaits
    // its confirmation.
    window.pending = true;
    window.refusal = "The previous plugin load is still being confirmed.";
    queue.loadBrowserPlugin ("id-eq", true);
    EXPECT_TRUE (window.windowLog.isEmpty());

    // hidden meanwhile by a load that hides it: it does not come back on its own
    window.refusal.clear();
    // The loop left hiding off, so it is turned on again. The load after it is accepted and hides
    // the window, which also drops the wish to show it left by the keep-open request above.
    window.hideAfter = true;
    queue.loadBrowserPlugin ("id-verb", false);
    window.confirm ("Loaded ZamVerb on 1-Audio.");
    queue.pumpBrowserPreset();
    EXPECT_EQ (window.windowLog, juce::StringArray ("hide"));

    // nothing pending: shown at once, as before
    queue.loadBrowserPlugin ("id-eq", true);
    window.windowLog.clear();
    // No pump follows, so the window has not yet been shown for this load. The refusal below shows
    // it without waiting for a tick, and the log must hold that one "show" and no second one.
    window.confirm ("Loaded ZamEQ2 on 1-Audio.");
    window.refusal = "Connect a DAW first.";
    queue.loadBrowserPlugin ("id-eq", true);
    EXPECT_EQ (window.windowLog, juce::StringArray ("show"));
}

TEST_F (LoadQueueTest, EffectsPlacedBeforeOthersHideTheWindowUntilTheEnd)
{
    window.set ("target", "1-Audio");
    juce::Array<juce::var> steps;
    auto* o = new juce::DynamicObject();
    o->setProperty ("name", "ZamComp");
    o->setProperty ("format", "VST3");
    // The effect already on the track that this step has to be placed before. The queue hands the
    // list on to the DAW as beforeNames.
    o->setProperty ("beforeNames", juce::Array<juce::var> { "ZamVerb" });
    steps.add (juce::var (o));
    // A copy with the same name and beforeNames, so the two steps do not share one object.
    steps.add (juce::var (o->clone().get()));

    // Hiding is off, yet the window must hide: placing an effect before another overrides the
    // setting for as long as the queue runs. The "show" at the end of the log brings it back.
    window.hideAfter = false;
    EXPECT_EQ (queue.startVoiceQueue (steps, false, false, false), "Loading your plugins...");
    EXPECT_EQ (window.loads[0].beforeNames, juce::StringArray ("ZamVerb"));
    EXPECT_EQ (window.windowLog, juce::StringArray ("hide"));

    window.confirm ("Loaded ZamComp.");
    queue.pumpBrowserPreset();
    window.confirm ("Loaded ZamComp.");
    queue.pumpBrowserPreset();
    EXPECT_EQ (window.windowLog, juce::StringArray ("hide", "hide", "show"));
    EXPECT_EQ (window.replies, juce::StringArray ("Loaded your plugins on 1-Audio."));
}

//==============================================================================
TEST_F (LoadQueueTest, SavedChainsLoadInFlAndElsewhere)
{
    const auto chainId = window.recipes.save ("Vocal Bus", ids ({ "id-comp", "id-eq" }), window.entries, {});
    ASSERT_TRUE (chainId.isNotEmpty());

    // outside FL Studio a chain is a queue whose end is a chat reply
    window.set ("target", "1-Audio");
    queue.startBrowserPreset (chainId);
    EXPECT_EQ (window.notices.strings.getLast(), "Loading your plugins...");
    window.confirm ("Loaded ZamComp.");
    queue.pumpBrowserPreset();
    window.confirm ("Loaded ZamEQ2.");
    queue.pumpBrowserPreset();
    EXPECT_EQ (window.replies, juce::StringArray ("Loaded your plugins on 1-Audio."));

    // in FL Studio the start sends no notice and the end names the recipe
    window.notices.clear();
    // Request ids are numbered from this list, so the FL run begins at "r1" again. fl() also
    // empties the state's requestId, so no answer from the first run is left over.
    window.loads.clear();
    window.fl (2, { "Fruity Limiter" });
    flPreset ("ZamComp");
    flPreset ("ZamEQ2");
    queue.startBrowserPreset (chainId);
    EXPECT_TRUE (window.notices.isEmpty());
    ASSERT_EQ (window.loads.size(), 1u);
    // A step of a chain names a plug-in and carries no preset file, unlike the step of an imported
    // FL preset.
    EXPECT_EQ (window.loads[0].presetFile, juce::File());

    window.confirm ("Loaded ZamComp.");
    queue.pumpBrowserPreset();
    window.confirm ("Loaded ZamEQ2.");
    queue.pumpBrowserPreset();
    EXPECT_EQ (window.notices, juce::StringArray ("Loaded Vocal Bus on Insert 2."));
    // Still the one reply from the Live run: in FL Studio the end of a saved chain is told by a
    // notice, not in the chat.
    EXPECT_EQ (window.replies.size(), 1);
}

TEST_F (LoadQueueTest, SavedChainRefusals)
{
    const auto chainId = window.recipes.save ("Vocal Bus", ids ({ "id-comp", "id-eq" }), window.entries, {});
    const auto fst = home().getChildFile ("Lead.fst");
    writeBytes (fst, "preset");
    // Ties the imported file to ZamComp, the first entry. The store keeps a payload of its own,
    // which is the file later sent with the load.
    const auto presetId = window.recipes.importFl ("Lead", window.entries[0], BrowserPresets::readFlPreset (fst));
    ASSERT_TRUE (presetId.isNotEmpty());

    struct Case
    {
        const char* what;
        std::function<void (ScriptedWindow&)> state;
        juce::String id;
        juce::String notice;
    };

    // An unknown recipe gives no notice at all. In the full-slots row nine names leave 10 - 9 = 1
    // slot for a chain of two. Erasing the first entry removes ZamComp, which the chain needs.
    // Payload and recipe ids come from the two recipes saved above.
    const Case cases[] {
        { "unknown recipe", [] (auto&) {}, "nope", {} },
        { "DAW busy", [] (auto& w) { w.set ("canLoad", false); }, chainId, "Connect a DAW and select a track to load this preset." },
        { "preset outside FL", [] (auto& w) { w.set ("host", "Logic Pro"); }, presetId, "This saved .fst preset requires FL Studio." },
        { "FL insert not verified", [] (auto& w) { w.fl (2, {}); w.set ("slotsVerified", false); }, chainId, "Wait for Studio to verify the selected insert before loading a preset." },
        { "FL slots unknown", [] (auto& w) { w.fl (2, {}); w.set ("slots", juce::var()); }, chainId, "Wait for the selected insert's effect slots to be verified." },
        { "FL slots full", [] (auto& w) { w.fl (2, { "a", "b", "c", "d", "e", "f", "g", "h", "i" }); }, chainId, "There are not enough empty effect slots. Existing effects were kept." },
        { "effect uninstalled", [] (auto& w) { w.fl (2, {}); w.entries.erase (w.entries.begin()); }, chainId, "A required VST3 effect is missing. The preset was not loaded." },
        { "preset file gone", [presetId] (auto& w) { w.fl (2, {}); w.recipes.payload (presetId).deleteFile(); }, presetId, "The saved plugin preset file is missing. Import it again before loading." },
    };

    for (auto& c : cases)
    {
        window.live();
        window.notices.clear();
        // Undoes what earlier rows changed: the uninstalled effect comes back here, and the
        // payload file is written anew below. Without this, a later row could be refused for an
        // earlier row's reason.
        window.entries = ScriptedWindow().entries;
        writeBytes (window.recipes.payload (presetId), "preset");
        c.state (window);

        queue.startBrowserPreset (c.id);
        // Joining the notices compares the whole list, so a second notice would fail the case just
        // as a wrong one would.
        EXPECT_EQ (window.notices.joinIntoString ("|"), c.notice) << c.what;
        EXPECT_TRUE (queue.queueSteps.isEmpty()) << c.what;
    }

    EXPECT_TRUE (window.loads.empty());

    // an FL preset recipe sends its payload with the step
    writeBytes (window.recipes.payload (presetId), "preset");
    window.fl (2, {});
    queue.startBrowserPreset (presetId);
    ASSERT_EQ (window.loads.size(), 1u);
    EXPECT_EQ (window.loads[0].presetFile, window.recipes.payload (presetId));
}

//==============================================================================
TEST_F (LoadQueueTest, ChainCardsLoadOnlyFromTheCurrentPreview)
{
    // Builds what the page sends when cards are chosen. The defaults match the preview and track
    // used below, so a refusal case changes one part. keys is a plain var, which lets a case send
    // something other than a list.
    auto select = [] (juce::var keys, const juce::String& chainKey = "k1", const juce::String& target = "Ableton Live|1-Audio")
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("chainKey", chainKey);
        o->setProperty ("target", target);
        o->setProperty ("keys", keys);
        o->setProperty ("keepOpen", true);
        return juce::var (o);
    };
    using Keys = juce::Array<juce::var>;

    // Without the part after the middle dot, the host and target join to exactly the "Ableton
    // Live|1-Audio" that select() sends.
    window.set ("target", "1-Audio");
    queue.loadChainSelection (select (Keys { "0" }));
    EXPECT_EQ (window.notices.strings.getLast(), "This chain has changed. Select the plugins again.");

    // Card "2" is an instrument and card "3" has an id the catalog does not know, for the two
    // refusals about effects that are not installed.
    window.preview = juce::JSON::parse (R"({"key": "k1", "items": [{"key": "0", "id": "id-comp"}, {"key": "1", "id": "id-eq"},
                                                                   {"key": "2", "id": "id-synth"}, {"key": "3", "id": "gone"}]})");

    // A bare "0" in place of a list is answered like an empty selection. In "0", "1", "0" the
    // repeated card refuses the whole selection, and one bad card among good ones does the same,
    // so no part of it is loaded.
    const std::pair<juce::var, const char*> refusals[] {
        { select (Keys { "0" }, "k0"), "This chain has changed. Select the plugins again." },
        { select (Keys { "0" }, "k1", "Ableton Live|2-Audio"), "The selected insert changed. Select the plugins again." },
        { select (Keys {}), "Choose up to ten chain plugins." },
        { select ("0"), "Choose up to ten chain plugins." },
        { select (Keys { "0", "1", "0" }), "The chain selection contains a repeated card." },
        { select (Keys { "0", "9" }), "A chain card is no longer available." },
        { select (Keys { "0", "2" }), "A required effect is no longer installed. No plugins were loaded." },
        { select (Keys { "3" }), "A required effect is no longer installed. No plugins were loaded." },
    };

    for (auto& [payload, notice] : refusals)
    {
        queue.loadChainSelection (payload);
        EXPECT_EQ (window.notices.strings.getLast(), notice) << juce::JSON::toString (payload, true);
    }

    EXPECT_TRUE (window.loads.empty());

    // The cards load in the order they were chosen, not in the preview's order: "1" comes first,
    // so ZamEQ2 is sent before ZamComp.
    queue.loadChainSelection (select (Keys { "1", "0" }));
    EXPECT_EQ (window.notices.strings.getLast(), "Loading your plugins...");
    EXPECT_EQ (window.loads[0].name, "ZamEQ2");
    EXPECT_TRUE (queue.shortcutQueue);
    EXPECT_TRUE (window.windowLog.isEmpty()); // keepOpen
}

TEST_F (LoadQueueTest, FlOwnEffectsJoinTheCommandCatalogWhenFlHasTheirPresets)
{
    flPreset ("Fruity Compressor", "FL Studio");
    // The preset file already exists at this point, so it is the host, Live, that keeps FL's
    // effect out.
    EXPECT_EQ (queue.browserCommandCatalog().size(), window.entries.size()); // not in FL Studio

    window.fl (1, {});
    const auto catalog = queue.browserCommandCatalog();
    // One more than the installed plug-ins: of the eight effects flNativeEffects knows, just one
    // has a preset file here, and the others are not offered.
    ASSERT_EQ (catalog.size(), window.entries.size() + 1);
    EXPECT_EQ (catalog.back().id, "fl-native:Fruity Compressor");
    EXPECT_EQ (catalog.back().format, "FL Studio");
    EXPECT_EQ (catalog.back().maker, "Image-Line");
    EXPECT_EQ (catalog.back().role, (int) Role::comp);
    EXPECT_EQ (LoadQueue::flNativeEffects().size(), 8u);
}
}

TEST_F (LoadQueueTest, APluginDatabaseThatStopsAnsweringNeverHoldsTheWindow)
{
    // FL's plug-in database (in ~/Documents) is on a drive that stops answering.
    StallingDrive drive (dawpaths::flPluginDatabase());

    if (! drive.mounted())
        GTEST_SKIP() << "needs FUSE and python3-fusepy";

    window.fl (1, {});
    // Planned before the drive stalls, so the timed calls below measure the queue's own look at
    // the database and nothing else.
    const auto plan = planShortcutBatch (ids ({ "id-comp", "id-eq" }), window.entries, window.daw);
    drive.stall();
    const AnswerAfter rescue (drive, 12000);

    // The first look waits a short while; those after it find it still
    // hanging and answer at once.
    juce::String answer;
    EXPECT_LT (elapsed ([&] { answer = queue.startVoiceQueue (plan.steps, false, false, false); }).count(), 2500);
    // No answer is told apart from a missing entry. Asking for a plugin scan here would be
    // misleading, because nobody knows yet whether the preset is there.
    EXPECT_EQ (answer, "FL's plugin database did not answer (its drive may be offline). No plugins were loaded.");

    std::vector<CatalogEntry> catalog;
    // A different method from the first look, yet it must be as quick: the two share the knowledge
    // that the database is still hanging.
    EXPECT_LT (elapsed ([&] { catalog = queue.browserCommandCatalog(); }).count(), 300);
    EXPECT_EQ (catalog.size(), window.entries.size()); // no FL effect is offered that was not seen
    EXPECT_LT (elapsed ([&] { answer = queue.startVoiceQueue (plan.steps, false, false, false); }).count(), 300);
    EXPECT_EQ (answer, "FL's plugin database did not answer (its drive may be offline). No plugins were loaded.");
    EXPECT_TRUE (window.loads.empty());

    // Once it answers, an entry that is not there is told as such.
    drive.answer();
    // Asked again and again because the hanging look may take a moment to end. Repeating the start
    // is harmless, as a refused one leaves no queue behind. No preset files were written, so the
    // true answer is that a scan is needed.
    EXPECT_TRUE (eventually ([&] { return queue.startVoiceQueue (plan.steps, false, false, false)
                                          == "FL needs a plugin scan before it can load ZamComp."; }, 10000));
}
}
