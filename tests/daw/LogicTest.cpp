// The Logic worker against an in-memory Logic: name rules, inspection of the
// Inspector, the published snapshot, state/submit, plug-in insertion through
// the menus with each of its failures, and stopping during a request.

#include "daw/LogicConnection.h"
#include "library/StoragePaths.h"
#include "tests/daw/FakeLogicTree.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

namespace studio::test
{
namespace
{
constexpr int logicPid = 5103, otherPid = 5104;

TEST (LogicNames, Normal)
{
    const std::pair<const char*, const char*> cases[] = {
        { "Channel EQ", "channeleq" },
        { "ZamComp (m)", "zamcompmono" },
        { "ZamComp (s)", "zamcompstereo" },
        { "ZamComp (m->s)", "zamcompmonostereo" },
        { "Über-Verb 2!", "berverb2" },
        { "", "" },
    };

    for (const auto& [in, out] : cases)
        EXPECT_EQ (logic::normal (in), juce::String (out)) << in;
}

TEST (LogicNames, GenericSlotLabelAndEmptySlot)
{
    struct Row { const char* text; bool generic, empty; };
    const Row rows[] = {
        { "Audio FX 3", true, true },     { "Insert 2", true, true },      { "Audio FX slot", true, true },
        { "Audio Effect Slot 1", true, true }, { "Instrument", true, true }, { "instrument plug-in", true, true },
        { "Audio Plug-in Slot", true, true }, { "Audio Effects", true, true },
        { "", false, true },              { "Empty", false, true },        { "No Plug-in", false, true },
        { "none", false, true },          { "Channel EQ", false, false },  { "Audio FX: Channel EQ", false, false },
        { "Inserts", false, false },      { "No Plugin", false, false },
    };

    for (const auto& r : rows)
    {
        EXPECT_EQ (logic::genericSlotLabel (r.text), r.generic) << r.text;
        EXPECT_EQ (logic::emptySlot (r.text), r.empty) << r.text;
    }
}

TEST (LogicNames, IdentityAndVariant)
{
    struct Row { const char* name; const char* identity; int variant; };
    const Row rows[] = {
        { "ZamComp", "zamcomp", 0 },          { "ZamComp (m)", "zamcomp", 1 },   { "ZamComp (s)", "zamcomp", 2 },
        { "ZamComp (m->s)", "zamcomp", 3 },   { "ZamComp Mono", "zamcomp", 1 },  { "ZamComp Stereo", "zamcomp", 2 },
        { "ZamComp Mono/Stereo", "zamcomp", 3 }, { "  ZamComp (M)  ", "zamcomp", 1 }, { "Stereo", "stereo", 0 },
        { "Monotone", "monotone", 0 },
    };

    for (const auto& r : rows)
    {
        EXPECT_EQ (logic::pluginIdentity (r.name), juce::String (r.identity)) << r.name;
        EXPECT_EQ (logic::variant (r.name), r.variant) << r.name;
    }
}

TEST (LogicSnapshot, FreeSlotsAndKeys)
{
    struct Row { std::vector<const char*> values; int free; };
    const Row rows[] = {
        { { "Channel EQ", "", "Compressor", "" }, 13 },
        { { "Channel EQ", "Compressor" }, 0 },
        { { "" }, 15 },
        { { "A", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "" }, 16 },
        { {}, 0 },
    };

    for (const auto& r : rows)
    {
        logic::Selection s;
        s.valid = ! r.values.empty();
        s.target = "Audio 1";

        for (const auto* v : r.values)
            s.effects.push_back ({ nullptr, v });

        const auto o = logic::snapshot (s, "r1", {});
        EXPECT_EQ ((int) o["freeSlots"], r.free) << r.values.size();
    }

    logic::Selection s;
    s.valid = true;
    s.target = "Audio 1";
    s.targetId = "Audio 1|track-1|25";
    s.effects = { { nullptr, "Channel EQ" }, { nullptr, "Unknown occupied slot" }, { nullptr, "" } };
    const auto o = logic::snapshot (s, "r7", "Loaded X on Audio 1.");
    EXPECT_EQ (juce::JSON::toString (o, true),
               R"({"host": "Logic Pro", "connected": true, "protocol": 8, "target": "Audio 1", "targetId": "Audio 1|track-1|25", )"
               R"("insert": -1, "slots": ["Channel EQ", "Unknown occupied slot", ""], "slotsVerified": false, "freeSlots": 13, )"
               R"("requestId": "r7", "busy": false, "canLoad": true, "error": "Loaded X on Audio 1."})");

    const auto none = logic::snapshot ({}, {}, {});
    EXPECT_FALSE ((bool) none["canLoad"]);
    EXPECT_EQ (none["error"].toString(), "Select one Logic track and show its Inspector channel strip (Audio FX slots).");
}

/** A fake Logic, the services around it and a clock that moves only when the worker waits. */
class LogicFixture : public ::testing::Test
{
protected:
    std::shared_ptr<platform::FakeAccessibility> ax = std::make_shared<platform::FakeAccessibility>();
    std::shared_ptr<platform::FakeWorkspace> workspace = std::make_shared<platform::FakeWorkspace>();
    std::shared_ptr<platform::FakePermissions> permissions = std::make_shared<platform::FakePermissions>();
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    std::shared_ptr<platform::RecordingInputEvents> events = std::make_shared<platform::RecordingInputEvents>();
    FakeLogicTree fake { ax, workspace, events, logicPid };
    std::function<void()> onPause;
    int pauses = 0;
    logic::Services services { ax, events, workspace, permissions, clock,
                               [this] (int ms, bool) { clock->advance (ms); ++pauses; fake.paused(); if (onPause) onPause(); return true; } };
    logic::Session session { services, services.pause };

    void SetUp() override
    {
        fake.clock = clock;
        StoragePaths::support().getChildFile ("library.json").deleteFile();
        fake.plugins = { { "Zam", "ZamComp", { "Mono", "Stereo" } }, { "Zam", "ZamEQ2" }, { "Zam", "ZamSynth" } };
        catalog ({ { "ZamComp", "Zam" }, { "ZamEQ2", "Zam" }, { "ZamSynth", "Zam" }, { "ZamComp", "Zam", "VST3" } });
        fake.rebuild();
    }

    static void catalog (std::vector<std::vector<juce::String>> entries)
    {
        juce::Array<juce::var> list;

        for (const auto& e : entries)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("name", e[0]);
            o->setProperty ("manufacturer", e[1]);
            o->setProperty ("format", e.size() > 2 ? e[2] : juce::String ("AudioUnit"));
            list.add (juce::var (o));
        }

        writeBytes (StoragePaths::support().getChildFile ("library.json"), juce::JSON::toString (list));
    }

    logic::Selection inspect() { return logic::inspect (session, logicPid); }

    /** Loads a plug-in the way the worker does: inspect, then handle the request. */
    juce::String load (const juce::String& name, bool instrument = false, std::function<void (juce::DynamicObject&)> edit = {})
    {
        const auto selection = inspect();
        auto* r = new juce::DynamicObject();
        r->setProperty ("requestId", "r1");
        r->setProperty ("name", name);
        r->setProperty ("targetId", selection.targetId);
        r->setProperty ("instrument", instrument);
        r->setProperty ("requireEmpty", false);
        r->setProperty ("nextEmpty", false);
        r->setProperty ("beforeNames", juce::Array<juce::var>());

        if (edit != nullptr)
            edit (*r);

        logic::loadActions().clear();
        return logic::load (session, logicPid, selection, juce::var (r));
    }

    juce::StringArray values (const std::vector<logic::Slot>& slots)
    {
        juce::StringArray v;

        for (const auto& s : slots)
            v.add (s.value);

        return v;
    }
};

// ---- inspection ------------------------------------------------------------

using LogicInspect = LogicFixture;

TEST_F (LogicInspect, ReadsTheSelectedTrackAndItsStrip)
{
    fake.tracks = { { "Audio 1", false, "Mono", { "Channel EQ", "Compressor" } }, { "Inst 1", true, "Stereo", {}, "ZamSynth" } };
    fake.selected = 1;
    fake.rebuild();

    const auto s = inspect();
    EXPECT_TRUE (s.valid);
    EXPECT_EQ (s.target, "Inst 1");
    EXPECT_EQ (s.targetId, "Inst 1|track-2|" + juce::String (46.0f));
    EXPECT_EQ (s.trackFormat, "Stereo");
    EXPECT_EQ (values (s.instruments), juce::StringArray { "ZamSynth" });
    EXPECT_EQ (values (s.effects), juce::StringArray { "" });

    fake.selected = 0;
    fake.rebuild();
    const auto a = inspect();
    EXPECT_EQ (a.trackFormat, "Mono");
    EXPECT_EQ (values (a.effects), (juce::StringArray { "Channel EQ", "Compressor", "" }));
    EXPECT_TRUE (a.instruments.empty());
}

TEST_F (LogicInspect, SecondStripIsIgnored)
{
    fake.tracks = { { "Audio 1", false, "Stereo", { "Channel EQ" } } };
    fake.secondStrip = true;
    fake.rebuild();

    EXPECT_EQ (values (inspect().effects), (juce::StringArray { "Channel EQ", "" }));
}

TEST_F (LogicInspect, SlotButtonTexts)
{
    // each button: description, value, title, static texts inside -> value read
    struct Row { const char* description; const char* value; const char* title; std::vector<const char*> texts; const char* expected; };
    const Row rows[] = {
        { "Audio FX 3", "", "", {}, "" },
        { "Insert slot 2", "Insert 2", "Insert 2", {}, "" },
        { "Audio FX slot 1", "Empty", "", {}, "" },
        { "Audio FX slot 1", "", "No Plug-in", {}, "" },
        { "Audio FX slot 1", "", "None", {}, "" },
        { "Audio FX slot 1", "Channel EQ", "", {}, "Channel EQ" },
        { "Audio FX slot 1", "", "Compressor", {}, "Compressor" },
        { "Audio FX 1", "", "", { "ZamComp" }, "ZamComp" },
        { "Audio FX 1", "", "", { "ZamComp", "ZamEQ2" }, "Unknown occupied slot" },
        { "Audio FX 1", "", "", { "ZamComp", "ZamComp", "Empty" }, "ZamComp" },
        { "Audio FX: Channel EQ", "", "", {}, "Channel EQ" },
        { "Audio FX, Compressor", "", "", {}, "Compressor" },
        { "Audio FX slot, empty", "", "", {}, "" },
        { "audio fx slot holding something", "", "", {}, "Unknown occupied slot" },
    };

    for (const auto& r : rows)
    {
        fake.decorate = [&r] (FakeElement::Ptr app)
        {
            // replace the strip's empty slot button
            auto strip = app->kids[0]->kids[0]->kids[1]->kids[0];
            strip->kids.pop_back();
            auto button = strip->add (FakeElement::make ("AXButton", r.title, r.description))->text ("AXValue", r.value)->at (4, 44);

            for (const auto* t : r.texts)
                button->add (FakeElement::make ("AXStaticText"))->text ("AXValue", t);
        };
        fake.rebuild();
        const auto s = inspect();
        ASSERT_EQ (s.effects.size(), 1u) << r.description;
        EXPECT_EQ (logic::snapshot (s, {}, {})["slots"][0].toString(), juce::String (r.expected))
            << r.description << " / " << r.value << " / " << r.title;
        EXPECT_EQ ((bool) logic::snapshot (s, {}, {})["slotsVerified"], juce::String (r.expected) != "Unknown occupied slot");
    }
}

TEST_F (LogicInspect, NothingValidWithoutExactlyOneSelectedTrackOrSlots)
{
    fake.tracks = { { "Audio 1" }, { "Audio 2" } };
    fake.decorate = [] (FakeElement::Ptr app) { app->kids[0]->kids[0]->kids[2]->kids[1]->flag ("AXSelected", true); };
    fake.rebuild();
    auto s = inspect();
    EXPECT_FALSE (s.valid);
    EXPECT_FALSE ((bool) logic::snapshot (s, {}, {})["connected"]);
    EXPECT_TRUE (s.target.isEmpty());

    // no Inspector: nothing
    fake.decorate = [] (FakeElement::Ptr app) { app->kids[0]->kids[0]->kids[1]->values["AXDescription"] = platform::AccessibleValue::ofText ("Tracks"); };
    fake.rebuild();
    EXPECT_FALSE (inspect().valid);

    fake.decorate = {};
    fake.rebuild();
    permissions->trusted = false;
    EXPECT_FALSE (inspect().valid);
    permissions->trusted = true;
    EXPECT_TRUE (inspect().valid);
}

// A first pass that runs out of time before the track list says nothing
// about the selection: the sentence says the controls were not read.
TEST_F (LogicInspect, AReadingCutShortClaimsNothing)
{
    fake.tracks = { { "Audio 1", false, "Stereo", { "Channel EQ" } } };
    fake.decorate = [this] (FakeElement::Ptr app)
    {
        // the Inspector, ahead of the track list, answers more slowly than
        // even the grown budget of a later try allows
        app->kids[0]->kids[0]->kids[1]->onRead = [this] (const juce::String& name) { if (name == "AXRole") clock->advance (1200); };
    };
    fake.rebuild();

    const auto s = inspect();
    EXPECT_FALSE (s.valid);
    EXPECT_TRUE (s.unread);
    EXPECT_EQ (logic::snapshot (s, {}, {})["error"].toString(),
               "Studio could not read Logic's track and Inspector controls in time. Studio will try again.");
    EXPECT_EQ (logic::snapshot (s, "r1", "Loaded X on Audio 1.")["error"].toString(), "Loaded X on Audio 1.")
        << "a request's own result stays";
    EXPECT_EQ (load ("ZamComp"), "Studio could not read Logic's track and Inspector controls in time. Existing plugins were kept.");
    EXPECT_TRUE (fake.chosen.isEmpty());

    // reads a busy Logic left unanswered are elements not seen, though the
    // walk kept to its time: the selected row here, then the strip's slot
    for (const auto& unseen : { std::function<void (FakeElement::Ptr)> ([] (FakeElement::Ptr app) { app->kids[0]->kids[0]->kids[2]->kids[0]->unanswered = true; }),
                                std::function<void (FakeElement::Ptr)> ([] (FakeElement::Ptr app) { app->kids[0]->kids[0]->kids[1]->kids[0]->unanswered = true; }) })
    {
        fake.decorate = unseen;
        fake.rebuild();
        const auto busy = inspect();
        EXPECT_FALSE (busy.valid);
        EXPECT_TRUE (busy.unread);
        EXPECT_EQ (logic::snapshot (busy, {}, {})["error"].toString(), logic::unreadSentence);
    }

    // read to the end: no selected track is a finding
    fake.decorate = [] (FakeElement::Ptr app) { app->kids[0]->kids[0]->kids[2]->kids[0]->flag ("AXSelected", false); };
    fake.rebuild();
    const auto none = inspect();
    EXPECT_FALSE (none.unread);
    EXPECT_EQ (logic::snapshot (none, {}, {})["error"].toString(),
               "Select one Logic track and show its Inspector channel strip (Audio FX slots).");
}

// A busy machine: the Inspector answers in 700 ms, beyond a first pass's
// 260 ms. Each try cut short gives the next more time (520, then 1040 ms),
// so the third reads Logic whole; the budget stays while readings need it
// and comes back down once they fit in half of it.
TEST_F (LogicInspect, ABusyLogicIsReadWholeAtALaterTry)
{
    int slowMs = 700;
    fake.tracks = { { "Audio 1", false, "Stereo", { "Channel EQ" } } };
    fake.decorate = [this, &slowMs] (FakeElement::Ptr app)
    {
        app->kids[0]->kids[0]->kids[1]->onRead = [this, &slowMs] (const juce::String& name) { if (name == "AXRole") clock->advance (slowMs); };
    };
    fake.rebuild();

    EXPECT_TRUE (inspect().unread) << "260 ms";
    EXPECT_EQ (session.budgetLevel, 1);
    EXPECT_TRUE (inspect().unread) << "520 ms";
    EXPECT_EQ (session.budgetLevel, 2);

    const auto seen = inspect();
    ASSERT_TRUE (seen.valid) << "1040 ms";
    EXPECT_FLOAT_EQ (fake.app->timeout, 0.16f) << "each read may wait longer too";
    EXPECT_TRUE (seen.complete);
    EXPECT_EQ (values (seen.effects), (juce::StringArray { "Channel EQ", "" }));
    EXPECT_TRUE (inspect().valid) << "still busy: the budget stays";
    EXPECT_EQ (load ("ZamEQ2"), "Loaded ZamEQ2 on Audio 1.") << "a load on the busy machine reads Logic too";

    // a load that finds the budget back at its start reads again, with more time each try
    fake.tracks = { { "Audio 1" } };
    fake.rebuild();
    const auto published = inspect();
    ASSERT_TRUE (published.valid);
    session.budgetLevel = 0;
    auto* request = new juce::DynamicObject();
    request->setProperty ("name", "ZamEQ2");
    request->setProperty ("targetId", published.targetId);
    EXPECT_EQ (logic::load (session, logicPid, published, juce::var (request)), "Loaded ZamEQ2 on Audio 1.");

    // it grows no further than 1040 ms: a Logic slower still is not read
    slowMs = 1100;
    EXPECT_TRUE (inspect().unread);
    EXPECT_EQ (session.budgetLevel, 2);

    // one reading done in half its time says little about the next on a
    // busy machine: the budget stays, and a slow reading after it is whole
    slowMs = 0;
    EXPECT_TRUE (inspect().valid);
    EXPECT_EQ (session.budgetLevel, 2);
    slowMs = 700;
    EXPECT_TRUE (inspect().valid) << "not cut short after one fast reading";

    // the machine calms down: a step back after three fast readings in a row
    slowMs = 0;

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (session.budgetLevel, 2);
        EXPECT_TRUE (inspect().valid);
    }

    EXPECT_EQ (session.budgetLevel, 1);

    for (int i = 0; i < 3; ++i)
        inspect();

    EXPECT_EQ (session.budgetLevel, 0);
    inspect();
    EXPECT_FLOAT_EQ (fake.app->timeout, 0.04f);

    // readings in half the time come down to no less than they took
    // (250 ms: to 260 ms), readings of more than half stay (270 ms: at 520)
    for (const auto& [ms, level] : { std::pair<int, int> { 250, 0 }, { 270, 1 } })
    {
        SCOPED_TRACE (ms);
        session.budgetLevel = 1;
        slowMs = ms;

        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE (inspect().valid);

        EXPECT_EQ (session.budgetLevel, level);
        EXPECT_TRUE (inspect().valid) << "the next reading is whole";
    }
}

// The walk's deadline holds for reads that answer a whole level of a long
// list at once: such a read gives up at the deadline of the walk it serves,
// the first pass's or the second's.
TEST_F (LogicInspect, AWalksDeadlineBoundsItsListReads)
{
    fake.tracks = { { "Audio 1", false, "Stereo", { "Channel EQ" } }, { "Audio 2" } };

    // the track list's rows take 2 s to come: the first pass ends in its 260 ms
    fake.decorate = [this] (FakeElement::Ptr app) { fake.levelRead (app->kids[0]->kids[0]->kids[2], 2000); };
    fake.rebuild();
    auto start = clock->ms;
    const auto cut = inspect();
    EXPECT_TRUE (cut.unread);
    EXPECT_LE (clock->ms - start, 260.0);

    // a first pass of 200 ms, then a strip whose slots take 150 ms: the
    // second pass has its own 260 ms, not what is left of the first's
    session.budgetLevel = 0;
    fake.decorate = [this] (FakeElement::Ptr app)
    {
        app->kids[0]->kids[0]->kids[0]->onRead = [this] (const juce::String& name) { if (name == "AXRole") clock->advance (200); };
        fake.levelRead (app->kids[0]->kids[0]->kids[1]->kids[0], 150);
    };
    fake.rebuild();
    start = clock->ms;
    const auto whole = inspect();
    ASSERT_TRUE (whole.valid);
    EXPECT_TRUE (whole.complete);
    EXPECT_EQ (values (whole.effects), (juce::StringArray { "Channel EQ", "" }));
    EXPECT_EQ (session.budgetLevel, 0);
}

// Logic shows the selected track's strip from the moment the window was
// read, and a long list's rows from the moment they are read: a selection
// that moves in between would pair one track's name with the other's slots.
TEST_F (LogicInspect, ASelectionThatMovesWhileReadIsReadAgain)
{
    fake.tracks = { { "Audio 1", false, "Stereo", { "Channel EQ" } }, { "Audio 2", false, "Mono", { "ZamComp", "ZamEQ2" } } };
    int switches = 0, listReads = 0;

    // the user selects the other track just as the rows are read: the rows
    // read then show it, the strip read before shows the track before
    fake.decorate = [&] (FakeElement::Ptr app)
    {
        std::weak_ptr<FakeElement> list = app->kids[0]->kids[0]->kids[2];
        list.lock()->onRead = [&, list] (const juce::String& name)
        {
            if (name != "AXChildren")
                return;

            ++listReads;

            if (switches-- <= 0)
                return;

            fake.selected = 1 - fake.selected;
            fake.rebuild();
            list.lock()->kids = fake.app->kids[0]->kids[0]->kids[2]->kids;
        };
    };

    const auto pairs = [this] (const logic::Selection& s)
    {
        return s.target == "Audio 1" ? values (s.effects) == juce::StringArray { "Channel EQ", "" }
                                     : values (s.effects) == juce::StringArray { "ZamComp", "ZamEQ2", "" };
    };

    // one move: read again until two readings agree
    fake.rebuild();
    switches = 1;
    const auto moved = inspect();
    ASSERT_TRUE (moved.valid);
    EXPECT_EQ (moved.target, "Audio 2");
    EXPECT_TRUE (pairs (moved)) << values (moved.effects).joinIntoString (",");
    EXPECT_EQ (moved.trackFormat, "Mono");

    // a steady selection: one reading agrees with the last
    listReads = 0;
    EXPECT_TRUE (inspect().valid);
    EXPECT_EQ (listReads, 1);

    // a selection that moves at every reading: a few readings, then nothing is claimed
    switches = 100;
    listReads = 0;
    const auto changing = inspect();
    EXPECT_FALSE (changing.valid);
    EXPECT_TRUE (changing.changing);
    EXPECT_LE (listReads, 4);
    EXPECT_EQ (logic::snapshot (changing, {}, {})["error"].toString(),
               "Logic's selected track changed while Studio read it. Studio will try again.");
    EXPECT_EQ (load ("ZamEQ2"), "Selected Logic track changed. Existing plugins were kept.");
    EXPECT_TRUE (fake.chosen.isEmpty());
}

TEST_F (LogicInspect, ALogicOffTheBusIsSaidSo)
{
    // the process runs, but its window shows nothing on the accessibility bus
    ax->applications.erase (logicPid);
    const auto s = inspect();
    EXPECT_FALSE (s.valid);
    EXPECT_TRUE (s.offBus);
    EXPECT_EQ (logic::snapshot (s, {}, {})["error"].toString(), "Studio cannot read Logic: its window is not on the accessibility bus.");
    EXPECT_EQ (load ("ZamComp"), "Studio cannot read Logic: its window is not on the accessibility bus. Existing plugins were kept.");

    // without the permission it is not a question of the bus
    permissions->trusted = false;
    EXPECT_FALSE (inspect().offBus);
}

// ---- state and submit ------------------------------------------------------

class LogicWorker : public LogicFixture
{
protected:
    /** Polls state until it is an object with canLoad (real time, at most 5 s). */
    juce::var waitForPublish (LogicConnection& c, int pid)
    {
        for (int i = 0; i < 500; ++i)
        {
            const auto s = c.state (pid);

            if (s.isObject() && (bool) s["connected"])
                return s;

            juce::Thread::sleep (10);
        }

        return {};
    }
};

TEST_F (LogicWorker, StateAndSubmit)
{
    workspace->add (otherPid, "com.apple.logic10");
    auto real = services;
    real.pause = {};
    LogicConnection c (real);

    // nothing published yet and the last publish is long ago: the empty snapshot
    auto s = c.state (0);
    EXPECT_EQ (s["error"].toString(), "Select one Logic track and show its Inspector channel strip (Audio FX slots).");
    EXPECT_FALSE (c.submit (juce::var (new juce::DynamicObject()), 0));

    s = waitForPublish (c, logicPid);
    ASSERT_TRUE (s.isObject());
    EXPECT_EQ (s["target"].toString(), "Audio 1");
    EXPECT_TRUE ((bool) s["canLoad"]);

    // a new pid: void until published for it, even right after a publish
    // (without access nothing is published for it)
    permissions->trusted = false;
    EXPECT_TRUE (c.state (otherPid).isVoid());
    EXPECT_FALSE (c.submit (juce::var (new juce::DynamicObject()), otherPid));
    juce::Thread::sleep (50);
    EXPECT_TRUE (c.state (otherPid).isVoid());

    // after 4000 ms without a publish: the empty snapshot
    clock->advance (4001);
    EXPECT_FALSE ((bool) c.state (otherPid)["canLoad"]);
    EXPECT_EQ (c.state (otherPid)["error"].toString(), "Select one Logic track and show its Inspector channel strip (Audio FX slots).");

    // a request for another pid than the one followed is refused
    permissions->trusted = true;
    s = waitForPublish (c, logicPid);
    ASSERT_TRUE (s.isObject());
    EXPECT_FALSE (c.submit (juce::var (new juce::DynamicObject()), otherPid));
    EXPECT_TRUE ((bool) c.state (logicPid)["canLoad"]);

    // a strip that cannot load refuses too
    fake.tracks = { { "Audio 1" }, { "Audio 2" } };
    fake.decorate = [] (FakeElement::Ptr app) { app->kids[0]->kids[0]->kids[2]->kids[1]->flag ("AXSelected", true); };
    fake.rebuild();
    c.state (0);
    juce::var refused;

    for (int i = 0; i < 500 && ! refused.isObject(); ++i, juce::Thread::sleep (10))
        if (const auto now = c.state (logicPid); now.isObject() && ! (bool) now["canLoad"])
            refused = now;

    ASSERT_TRUE (refused.isObject());
    EXPECT_FALSE (c.submit (juce::var (new juce::DynamicObject()), logicPid));
}

TEST_F (LogicWorker, SubmitMarksBusyAndDropsWhenAccessIsGone)
{
    auto real = services;
    real.pause = {};
    LogicConnection c (real);
    auto s = waitForPublish (c, logicPid);
    ASSERT_TRUE (s.isObject());

    permissions->trusted = false;
    auto* r = new juce::DynamicObject();
    r->setProperty ("requestId", "r9");
    r->setProperty ("name", "ZamEQ2");
    ASSERT_TRUE (c.submit (juce::var (r), logicPid));
    EXPECT_FALSE ((bool) s["busy"]) << "a published snapshot never changes";

    // a request dropped for missing access does not stay busy
    bool cleared = false;

    for (int i = 0; i < 500 && ! cleared; ++i, juce::Thread::sleep (10))
        cleared = ! (bool) c.state (logicPid)["busy"];

    EXPECT_TRUE (cleared);
    EXPECT_FALSE (StoragePaths::support().getChildFile ("logic-load-status.json").existsAsFile());
}

TEST_F (LogicWorker, RequestResultIsPublishedAndLogged)
{
    LogicConnection c (services);
    const auto s = waitForPublish (c, logicPid);
    ASSERT_TRUE (s.isObject());

    auto* r = new juce::DynamicObject();
    r->setProperty ("requestId", "r5");
    r->setProperty ("name", "ZamEQ2");
    r->setProperty ("targetId", s["targetId"]);
    ASSERT_TRUE (c.submit (juce::var (r), logicPid));

    juce::var done;

    for (int i = 0; i < 500 && ! done.isObject(); ++i, juce::Thread::sleep (10))
        if (const auto now = c.state (logicPid); now["requestId"].toString() == "r5" && ! (bool) now["busy"])
            done = now;

    ASSERT_TRUE (done.isObject());
    EXPECT_EQ (done["error"].toString(), "Loaded ZamEQ2 on Audio 1.");
    EXPECT_EQ (done["slots"][0].toString(), "ZamEQ2");

    const auto status = juce::JSON::parse (StoragePaths::support().getChildFile ("logic-load-status.json"));
    EXPECT_EQ (status["requestId"].toString(), "r5");
    EXPECT_EQ (status["plugin"].toString(), "ZamEQ2");
    EXPECT_EQ (status["result"].toString(), "Loaded ZamEQ2 on Audio 1.");
    EXPECT_EQ (status["target"].toString(), "Audio 1");
    EXPECT_EQ (status["beforeSlots"].size(), 1);
    EXPECT_EQ (status["afterSlots"].size(), 2);
    EXPECT_TRUE (status["actions"].toString().contains ("AXMenuItem [ZamEQ2] / AXPress / result 0"));
    EXPECT_TRUE (status["time"].toString().isNotEmpty());
}

// A reading after a load that finds the strip still moving (each reading
// differs from the one before it, as while Logic redraws the strip it just
// changed) is taken again a moment later: the load's record and the
// published state hold the slots it left.
TEST_F (LogicWorker, TheStripIsReadAgainWhileItStillMovesAfterALoad)
{
    // after the load's own confirmation (two readings), the next four
    // readings each see the strip redrawn
    std::atomic<int> afterInsert { 0 };
    LogicConnection c (services);
    const auto s = waitForPublish (c, logicPid);
    ASSERT_TRUE (s.isObject());

    auto keep = fake.app->onSnapshot;
    fake.app->onSnapshot = [this, keep, &afterInsert]
    {
        keep();

        if (fake.inserts > 0)
            if (const auto n = ++afterInsert; n >= 3 && n <= 6)
                fake.rebuild();
    };

    auto* r = new juce::DynamicObject();
    r->setProperty ("requestId", "r8");
    r->setProperty ("name", "ZamEQ2");
    r->setProperty ("targetId", s["targetId"]);
    ASSERT_TRUE (c.submit (juce::var (r), logicPid));

    juce::var done;

    for (int i = 0; i < 500 && ! done.isObject(); ++i, juce::Thread::sleep (10))
        if (const auto now = c.state (logicPid); now["requestId"].toString() == "r8" && ! (bool) now["busy"])
            done = now;

    ASSERT_TRUE (done.isObject());
    EXPECT_EQ (done["error"].toString(), "Loaded ZamEQ2 on Audio 1.");
    EXPECT_TRUE ((bool) done["connected"]);
    EXPECT_EQ (juce::JSON::toString (done["slots"], true), R"(["ZamEQ2", ""])");
    EXPECT_GE (afterInsert.load(), 7) << "read again after the moving readings";

    const auto status = juce::JSON::parse (StoragePaths::support().getChildFile ("logic-load-status.json"));
    EXPECT_EQ (status["afterSlots"].size(), 2) << juce::JSON::toString (status);
    EXPECT_EQ (status["target"].toString(), "Audio 1");
}

// A busy machine's reading may take longer than the 4 s a snapshot stands:
// while the worker still reads Logic, its last reading stands, and past the
// bound the state says Logic could not be read in time, never that no
// track is selected.
TEST_F (LogicWorker, ASlowReadingNeverSaysNoTrackIsSelected)
{
    std::atomic<bool> hold { false }, held { false };
    auto real = services;
    real.pause = {};
    LogicConnection c (real);
    const auto s = waitForPublish (c, logicPid);
    ASSERT_TRUE (s.isObject());

    auto keep = fake.app->onSnapshot;
    hold = true;
    fake.app->onSnapshot = [keep, &hold, &held]
    {
        keep();

        if (! hold)
            return;

        held = true;

        while (hold)
            juce::Thread::sleep (2);
    };

    for (int i = 0; i < 500 && ! held; ++i)
        juce::Thread::sleep (10);

    ASSERT_TRUE (held) << "the worker reads again";
    clock->advance (5000);
    const auto during = c.state (logicPid);
    EXPECT_TRUE ((bool) during["canLoad"]) << juce::JSON::toString (during);
    EXPECT_EQ (during["target"].toString(), "Audio 1");

    clock->advance (15000);
    const auto late = c.state (logicPid);
    EXPECT_FALSE ((bool) late["canLoad"]);
    EXPECT_EQ (late["error"].toString(), logic::unreadSentence);

    hold = false;
}

TEST_F (LogicWorker, QuittingDuringARequestStopsQuickly)
{
    fake.insertWorks = false; // the verification polls run on for 10 s
    auto real = services;
    real.pause = {};
    auto c = std::make_unique<LogicConnection> (real);
    const auto s = waitForPublish (*c, logicPid);
    ASSERT_TRUE (s.isObject());

    auto* r = new juce::DynamicObject();
    r->setProperty ("requestId", "r6");
    r->setProperty ("name", "ZamEQ2");
    r->setProperty ("targetId", s["targetId"]);
    ASSERT_TRUE (c->submit (juce::var (r), logicPid));

    for (int i = 0; i < 500 && fake.inserts == 0; ++i)
        juce::Thread::sleep (10);

    ASSERT_EQ (fake.inserts, 1) << "the request is under way";

    // busy whatever its age while it is handled
    clock->advance (10000);
    const auto busy = c->state (logicPid);
    EXPECT_TRUE ((bool) busy["busy"]);
    EXPECT_FALSE ((bool) busy["canLoad"]);
    EXPECT_FALSE (c->submit (juce::var (new juce::DynamicObject()), logicPid));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    c.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
}

// ---- insertion ----------------------------------------------------------------

using LogicInsert = LogicFixture;

TEST_F (LogicInsert, EffectGoesIntoTheEmptySlot)
{
    fake.tracks = { { "Audio 1", false, "Stereo", { "Channel EQ" } } };
    fake.rebuild();

    EXPECT_EQ (load ("ZamEQ2"), "Loaded ZamEQ2 on Audio 1.");
    EXPECT_EQ (fake.tracks[0].effects, (juce::StringArray { "Channel EQ", "ZamEQ2" }));
    EXPECT_EQ (fake.escapes, 0);
    EXPECT_EQ (logic::loadActions()[0], "AXButton [] / AXPress / result 0") << logic::loadActions().joinIntoString ("\n");

    // a slot that names its own menu action is opened with it
    fake.decorate = [this] (FakeElement::Ptr app)
    {
        auto slot = app->kids[0]->kids[0]->kids[1]->kids[0]->kids.back();
        slot->actions.insert (slot->actions.begin(), { "Open Plug-in Menu", [this] { fake.openMenu (false, fake.slotControl (2)); return 0; } });
    };
    fake.rebuild();
    EXPECT_EQ (load ("ZamComp"), "Loaded ZamComp on Audio 1.");
    EXPECT_EQ (logic::loadActions()[0], "AXButton [] / Open Plug-in Menu / result 0");
    EXPECT_EQ (fake.tracks[0].effects, (juce::StringArray { "Channel EQ", "ZamEQ2", "ZamComp" }));
}

TEST_F (LogicInsert, LayoutChoice)
{
    struct Row { const char* request; juce::StringArray titles; juce::StringArray layouts; const char* format; const char* chosen; const char* result; };
    const Row rows[] = {
        // a plain entry beats the (m) one for a name without suffix
        { "ZamComp", { "ZamComp (m)", "ZamComp" }, { "Stereo" }, "Stereo", "ZamComp", "Loaded ZamComp on Audio 1." },
        // only (m) and (m->s): a Mono track takes (m->s)...
        { "ZamComp", { "ZamComp (m)", "ZamComp (m->s)" }, { "Stereo" }, "Mono", "ZamComp (m->s)", "Loaded ZamComp on Audio 1." },
        // ...a Stereo track drops both
        { "ZamComp", { "ZamComp (m)", "ZamComp (m->s)" }, { "Stereo" }, "Stereo", "", "Logic did not expose Zam / ZamComp in its Audio Units menu." },
        // layout submenu: Stereo on a Stereo track, Mono->Stereo first on a Mono track
        { "ZamComp", { "ZamComp" }, { "Mono", "Stereo" }, "Stereo", "ZamComp", "Loaded ZamComp on Audio 1." },
        { "ZamComp", { "ZamComp" }, { "Mono", "Mono->Stereo" }, "Mono", "ZamComp", "Loaded ZamComp on Audio 1." },
        { "ZamComp", { "ZamComp" }, { "Mono", "Dual Mono" }, "Stereo", "",
          "Logic did not offer a compatible Stereo layout for ZamComp on this Stereo track." },
        { "ZamComp", { "ZamComp" }, { "Stereo", "Stereo" }, "Stereo", "",
          "Logic exposed more than one Stereo layout for ZamComp." },
    };

    for (const auto& r : rows)
    {
        fake.tracks = { { "Audio 1", false, r.format } };
        fake.plugins.clear();

        for (const auto& t : r.titles)
            fake.plugins.push_back ({ "Zam", t, r.layouts, "ZamComp" });

        fake.chosen.clear();
        fake.rebuild();
        EXPECT_EQ (load (r.request), juce::String (r.result)) << r.format << " " << r.titles.joinIntoString (",");
        EXPECT_EQ (fake.chosen.joinIntoString (","), juce::String (r.chosen)) << r.format << " " << r.titles.joinIntoString (",");

        EXPECT_EQ (fake.escapes, juce::String (r.result).startsWith ("Loaded") ? 0 : 1) << "an open menu is closed";

        fake.escapes = 0;
    }
}

TEST_F (LogicInsert, CatalogMustHoldOneAudioUnit)
{
    const juce::String refused ("Logic requires a unique installed Audio Unit version of ZamComp. Scan Audio Units in Studio and Logic Plug-in Manager.");

    catalog ({ { "ZamComp", "Zam" }, { "ZamComp", "Zam" } });
    EXPECT_EQ (load ("ZamComp"), "Loaded ZamComp on Audio 1.") << "the same name and maker twice are one match";
    ax->performed.clear();

    fake.tracks = { { "Audio 1" } };
    fake.rebuild();
    catalog ({ { "ZamComp", "Zam" }, { "Zam-Comp", "Zam" } });
    EXPECT_EQ (load ("ZamComp"), refused);

    catalog ({ { "ZamComp", "Zam", "VST3" } });
    EXPECT_EQ (load ("ZamComp"), refused);

    StoragePaths::support().getChildFile ("library.json").deleteFile();
    EXPECT_EQ (load ("ZamComp"), refused);

    writeBytes (StoragePaths::support().getChildFile ("library.json"), "{not json");
    EXPECT_EQ (load ("ZamComp"), refused);
    EXPECT_TRUE (ax->performed.isEmpty());
}

TEST_F (LogicInsert, RequestChecks)
{
    fake.tracks = { { "Audio 1", false, "Stereo", { "Channel EQ" } } };
    fake.rebuild();

    struct Row { const char* label; std::function<void (juce::DynamicObject&)> edit; std::function<void()> before; const char* result; };
    const Row rows[] = {
        { "other track", [] (auto& r) { r.setProperty ("targetId", "Audio 2|track-2|46"); }, {},
          "Selected Logic track changed. Existing plugins were kept." },
        { "lost focus", {}, [this] { workspace->frontPid = otherPid; }, "Logic lost focus before loading. Existing plugins were kept." },
        { "require empty", [] (auto& r) { r.setProperty ("requireEmpty", true); }, {},
          "This Logic track already has effects. Select an empty track for the chain." },
        { "next empty", [] (auto& r) { r.setProperty ("nextEmpty", true); }, {}, "Select an empty Logic track before loading this chain." },
        { "before names", [] (auto& r) { r.setProperty ("beforeNames", juce::Array<juce::var> { "Channel EQ" }); }, {},
          "Logic cannot safely insert before that effect yet. Existing effects were kept." },
        { "no empty slot", {}, [this] { fake.decorate = [] (FakeElement::Ptr app) {
              app->kids[0]->kids[0]->kids[1]->kids[0]->kids.pop_back(); }; fake.rebuild(); },
          "No empty Logic slot is available. Existing plugins were kept." },
        { "slot offers no action", {}, [this] { fake.decorate = [] (FakeElement::Ptr app) {
              app->kids[0]->kids[0]->kids[1]->kids[0]->kids.back()->actions.clear(); }; fake.rebuild(); },
          "Logic could not open the empty plugin slot." },
    };

    for (const auto& r : rows)
    {
        fake.decorate = {};
        fake.rebuild();
        workspace->frontPid = logicPid;
        ax->performed.clear();

        if (r.before != nullptr)
        {
            const auto selection = inspect();
            r.before();
            auto* q = new juce::DynamicObject();
            q->setProperty ("name", "ZamEQ2");
            q->setProperty ("targetId", selection.targetId);

            if (r.edit != nullptr)
                r.edit (*q);

            EXPECT_EQ (logic::load (session, logicPid, selection, juce::var (q)), juce::String (r.result)) << r.label;
        }
        else
        {
            EXPECT_EQ (load ("ZamEQ2", false, r.edit), juce::String (r.result)) << r.label;
        }

        EXPECT_EQ (fake.tracks[0].effects, juce::StringArray { "Channel EQ" }) << r.label;
    }

    // the bring-to-front wait gives up after 40 x 50 ms, and the front is
    // confirmed lost over 250 ms more
    workspace->frontPid = otherPid;
    fake.decorate = {};
    fake.rebuild();
    const auto start = clock->ms;
    EXPECT_EQ (load ("ZamEQ2"), "Logic lost focus before loading. Existing plugins were kept.");
    EXPECT_EQ (clock->ms - start, 2250.0);
}

TEST_F (LogicInsert, Instruments)
{
    // a free instrument slot on the selected track is used
    fake.tracks = { { "Inst 1", true } };
    fake.rebuild();
    EXPECT_EQ (load ("ZamSynth", true), "Loaded ZamSynth on Inst 1.");
    EXPECT_EQ (fake.tracks.size(), 1u);
    EXPECT_EQ (fake.tracks[0].instrument, "ZamSynth");

    // otherwise a new track is made through the Track menu
    EXPECT_EQ (load ("ZamSynth", true), "Loaded ZamSynth on Inst 2.");
    EXPECT_EQ (fake.tracks.size(), 2u);
    EXPECT_EQ (fake.tracks[1].instrument, "ZamSynth");
    EXPECT_EQ (fake.tracks[0].instrument, "ZamSynth") << "the existing instrument is kept";

    // an instrument slot showing another name is not confirmed
    fake.tracks = { { "Audio 1" } };
    fake.plugins = { { "Zam", "ZamSynth", { "Stereo" }, "Other Synth" } };
    fake.rebuild();
    EXPECT_EQ (load ("ZamSynth", true), "Logic did not confirm the inserted Audio Unit. Check the track before retrying.");

    // no Track menu item
    fake.escapes = 0;
    fake.tracks = { { "Audio 1" } };
    fake.decorate = [] (FakeElement::Ptr app) { app->kids[0]->kids[0]->kids[0]->kids[0]->kids[0]->kids.pop_back(); };
    fake.rebuild();
    EXPECT_EQ (load ("ZamSynth", true), "Logic did not expose New Software Instrument Track. No existing instrument was replaced.");
    EXPECT_EQ (fake.escapes, 1);

    // the menu item does nothing: 25 polls, then the failure
    fake.decorate = {};
    fake.trackMenuWorks = false;
    fake.rebuild();
    pauses = 0;
    EXPECT_EQ (load ("ZamSynth", true), "Logic did not confirm the new instrument track. Check Logic before retrying.");
    EXPECT_EQ (pauses, 25);
}

TEST_F (LogicInsert, EffectIsVerifiedByName)
{
    // a shortened name in the new slot is accepted
    fake.plugins = { { "Zam", "ZamCompressorX", { "Stereo" }, "ZamCompr" } };
    catalog ({ { "ZamCompressorX", "Zam" } });
    fake.rebuild();
    EXPECT_EQ (load ("ZamCompressorX"), "Loaded ZamCompressorX on Audio 1.");

    // a new slot holding another plug-in is no success
    fake.tracks = { { "Audio 1" } };
    fake.plugins = { { "Zam", "ZamCompressorX", { "Stereo" }, "Channel EQ" } };
    fake.rebuild();
    EXPECT_EQ (load ("ZamCompressorX"), "Logic did not confirm the inserted Audio Unit. Check the track before retrying.");

    // nothing inserted: 100 polls
    fake.tracks = { { "Audio 1" } };
    fake.insertWorks = false;
    fake.plugins = { { "Zam", "ZamCompressorX" } };
    fake.rebuild();
    pauses = 0;
    EXPECT_EQ (load ("ZamCompressorX"), "Logic did not confirm the inserted Audio Unit. Check the track before retrying.");
    EXPECT_GE (pauses, 100);

    // the track changes while verifying
    fake.insertWorks = true;
    fake.tracks = { { "Audio 1" }, { "Audio 2" } };
    fake.rebuild();
    onPause = [this] { if (! fake.chosen.isEmpty() && fake.selected == 0) { fake.selected = 1; fake.rebuild(); } };
    fake.chosen.clear();
    EXPECT_EQ (load ("ZamCompressorX"), "Selected Logic track changed before the load was verified.");
}

TEST_F (LogicInsert, MenuEntries)
{
    struct Row { const char* label; std::vector<FakeLogicTree::Plugin> plugins; std::vector<std::vector<juce::String>> catalog;
                 const char* request; const char* result; const char* chosen; };
    const Row rows[] = {
        { "duplicate entries", { { "Zam", "ZamEQ2" }, { "Zam", "ZamEQ2" } }, { { "ZamEQ2", "Zam" } }, "ZamEQ2",
          "Logic exposed more than one menu entry for ZamEQ2.", "" },
        { "missing entry", { { "Zam", "ZamEQ3" } }, { { "ZamEQ2", "Zam" } }, "ZamEQ2",
          "Logic did not expose Zam / ZamEQ2 in its Audio Units menu.", "" },
        { "disabled entry", { { "Zam", "ZamEQ2", { "Stereo" }, {}, false } }, { { "ZamEQ2", "Zam" } }, "ZamEQ2",
          "Logic did not expose Zam / ZamEQ2 in its Audio Units menu.", "" },
        { "missing maker", { { "Other", "ZamEQ2" } }, { { "ZamEQ2", "Zam" } }, "ZamEQ2",
          "Logic did not expose Zam / ZamEQ2 in its Audio Units menu.", "" },
        { "shortened, one related name", { { "Zam", "ZamGrandCompressorMa" } },
          { { "ZamGrandCompressorMaster", "Zam" }, { "ZamGrandEQ", "Zam" } }, "ZamGrandCompressorMaster",
          "Loaded ZamGrandCompressorMaster on Audio 1.", "ZamGrandCompressorMa" },
        { "shortened, two related names", { { "Zam", "ZamGrandCompressorMa" } },
          { { "ZamGrandCompressorMaster", "Zam" }, { "ZamGrandCompressorMain", "Zam" } }, "ZamGrandCompressorMaster",
          "Logic did not expose Zam / ZamGrandCompressorMaster in its Audio Units menu.", "" },
        { "shortened twice", { { "Zam", "ZamGrandCompressorMa" }, { "Zam", "ZamGrandCompressorMa" } },
          { { "ZamGrandCompressorMaster", "Zam" } }, "ZamGrandCompressorMaster",
          "Logic shortened multiple menu entries to the same product name. No plugin was selected.", "" },
        { "too short to be a shortened name", { { "Zam", "ZamGrand" } }, { { "ZamGrandCompressorMaster", "Zam" } },
          "ZamGrandCompressorMaster", "Logic did not expose Zam / ZamGrandCompressorMaster in its Audio Units menu.", "" },
    };

    for (const auto& r : rows)
    {
        fake.tracks = { { "Audio 1" } };
        fake.plugins = r.plugins;
        fake.chosen.clear();
        fake.escapes = 0;
        fake.rebuild();
        catalog (r.catalog);
        const auto result = load (r.request);
        EXPECT_EQ (result, juce::String (r.result)) << r.label;
        EXPECT_EQ (fake.chosen.joinIntoString (","), juce::String (r.chosen)) << r.label;
        EXPECT_EQ (fake.escapes, result.startsWith ("Loaded") ? 0 : 1) << r.label;
    }

    EXPECT_TRUE (logic::loadActions().joinIntoString ("\n").contains ("Product menu: 1 entries; related: "));
}

TEST_F (LogicInsert, MenuClosedByTheUser)
{
    const juce::String closed ("Logic's plugin menu was closed before its Audio Unit was selected. Existing plugins were kept.");

    // the user presses Escape in Logic at the menu's first sight, once the
    // load has looked at it, or once the Audio Units submenu is open
    for (const int closeAt : { 50, 150, 250 })
    {
        SCOPED_TRACE (closeAt);
        fake.tracks = { { "Audio 1" } };
        fake.escapes = 0;
        fake.chosen.clear();
        fake.rebuild();
        const auto pressed = clock->ms;
        onPause = [&] { if (fake.menuOpen && clock->ms - pressed >= closeAt) { fake.menuOpen = false; fake.rebuild(); } };

        EXPECT_EQ (load ("ZamEQ2"), closed);
        EXPECT_LT (clock->ms - pressed, 1000.0) << "no late menu is waited for";
        EXPECT_EQ (fake.escapes, 0) << "nothing left open to close";
        EXPECT_TRUE (fake.chosen.isEmpty());
        EXPECT_TRUE (fake.tracks[0].effects.isEmpty());
    }

    // shown and closed between two looks: nobody is said to have closed it
    fake.tracks = { { "Audio 1" } };
    fake.menuAfterMs = 40;
    fake.rebuild();
    onPause = [&] { if (fake.menuOpen) { fake.menuOpen = false; fake.rebuild(); } };
    EXPECT_EQ (load ("ZamEQ2"), "Logic's plugin menu did not show after the slot was pressed. Existing plugins were kept.");
    EXPECT_TRUE (fake.tracks[0].effects.isEmpty());
    fake.menuAfterMs = 0;

    // seen at its first sight, before its entries were there, and closed
    fake.tracks = { { "Audio 1" } };
    fake.decorate = [this] (FakeElement::Ptr) { if (fake.menu != nullptr) fake.menu->kids.clear(); };
    fake.rebuild();
    const auto pressed = clock->ms;
    onPause = [&] { if (fake.menuOpen && clock->ms - pressed >= 40) { fake.menuOpen = false; fake.rebuild(); } };
    EXPECT_EQ (load ("ZamEQ2"), closed);
    EXPECT_LT (clock->ms - pressed, 1000.0);
    EXPECT_EQ (fake.escapes, 0);
}

// A slot's press whose menu does not show while the load looks for it: no
// menu at all, or one that comes after the load gave up, holding the
// user's mouse and keyboard until it is closed.
TEST_F (LogicInsert, MenuThatDoesNotOpenOrOpensLate)
{
    const juce::String notOpened ("Logic's plugin menu did not show after the slot was pressed. Existing plugins were kept.");
    const juce::String tooLate ("Logic's plugin menu opened too late, so Studio closed it. Existing plugins were kept.");

    const juce::String lostFocus ("Logic lost focus before its Audio Unit was selected.");

    // userInFront false: the user goes to another application as the menu
    // shows; loseFrontAt: ... that long after the press, menu or not
    struct Row { const char* label; int menuAfterMs; bool userInFront; juce::String result; int escapes, closedInBackground; bool openAfter;
                 int loseFrontAt = 0; };
    const Row rows[] = {
        { "no menu ever", -1, true, notOpened, 0, 0, false },
        { "the menu in time: loaded", 500, true, "Loaded ZamEQ2 on Audio 1.", 0, 0, false },
        // a menu a busy Logic shows at the last of the stages before it is walked to its end
        { "the menu at the last stages: loaded", 1100, true, "Loaded ZamEQ2 on Audio 1.", 0, 0, false },
        // the 12 stages pause 100 ms each after the first 100 ms: 1.4 s is after the last
        { "the menu after the stages: closed with Escape", 1400, true, tooLate, 1, 0, false },
        { "the menu 4 s after the press", 4000, true, tooLate, 1, 0, false },
        { "the menu after the stages, the user gone to another application", 1400, false, tooLate, 0, 1, false },
        { "the menu after the watch: left alone", 6000, true, notOpened, 0, 0, true },
        // the load ends with the focus lost before the menu shows: the late menu is closed all the same
        { "focus lost 0.3 s in, the menu at 1.4 s", 1400, true, lostFocus, 0, 1, false, 300 },
        { "focus lost 1.2 s in, the menu at 2.5 s", 2500, true, lostFocus, 0, 1, false, 1200 },
        { "focus lost 1.2 s in, the menu at 3.5 s", 3500, true, lostFocus, 0, 1, false, 1200 },
        { "focus lost 1.2 s in, no menu", -1, true, lostFocus, 0, 0, false, 1200 },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.label);
        fake.tracks = { { "Audio 1" } };
        fake.menuOpen = false;
        fake.menuDueAt = -1;
        fake.menuAfterMs = r.menuAfterMs;
        fake.escapes = fake.closedInBackground = 0;
        fake.rebuild();
        workspace->frontPid = logicPid;
        const auto selection = inspect();
        // the user, gone to another application, sees the late menu come up there
        const auto pressed = clock->ms;
        onPause = [&]
        {
            if ((! r.userInFront && fake.menuOpen) || (r.loseFrontAt > 0 && clock->ms - pressed >= r.loseFrontAt))
                workspace->frontPid = otherPid;
        };

        auto* q = new juce::DynamicObject();
        q->setProperty ("name", "ZamEQ2");
        q->setProperty ("targetId", selection.targetId);
        logic::loadActions().clear();
        const auto start = clock->ms;
        EXPECT_EQ (logic::load (session, logicPid, selection, juce::var (q)), r.result);
        // the stages, a look at the front confirmed over 250 ms, the watch
        EXPECT_LE (clock->ms - start, 100 + 12 * 100 + 250 + 4000.0) << "the watch is bounded";
        EXPECT_EQ (fake.escapes, r.escapes);
        EXPECT_EQ (fake.closedInBackground, r.closedInBackground);

        // a menu that came late is gone; one after the watch is not ours to close
        for (int i = 0; i < 80; ++i)
        {
            clock->advance (100);
            fake.paused();
        }

        EXPECT_EQ (fake.menuOpen, r.openAfter);
        onPause = {};
    }
}

// The user opens the plug-in menu of another slot (slot 1, holding Channel
// EQ) while the load waits for the menu of the empty slot it pressed: that
// menu is the user's, acted on by nothing and closed by nothing.
TEST_F (LogicInsert, AnotherSlotsMenuIsTheUsers)
{
    const juce::String userMenu ("Another Logic slot's plugin menu was opened, so Studio stopped and left that menu to you. Existing plugins were kept.");

    // ourMenuAt: when our press's menu shows (-1: never; 0: at once);
    // userAt: when the user opens slot 1's menu (ms after the press)
    struct Row { const char* label; int ourMenuAt, userAt; juce::String result; int escapes; bool userMenuOpenAfter; };
    const Row rows[] = {
        { "our press opens nothing; the user's menu 0.8 s in", -1, 800, userMenu, 0, true },
        { "... 1.5 s in, after the stages", -1, 1500, userMenu, 0, true },
        { "... 2.5 s in, while the load watches for a late menu", -1, 2500, userMenu, 0, true },
        // our menu open, its Audio Units submenu too: the user's takes its place
        { "the user's menu replaces ours", 0, 200, userMenu, 0, true },
        // ours comes late, over the user's: ours is closed, the user's had gone with it
        { "the user's menu 0.8 s in, ours at 2 s", 2000, 800, userMenu, 1, false },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.label);
        fake.tracks = { { "Audio 1", false, "Stereo", { "Channel EQ" } } };
        fake.menuOpen = false;
        fake.menuDueAt = -1;
        fake.menuAfterMs = r.ourMenuAt;
        fake.escapes = fake.closedInBackground = 0;
        fake.chosen.clear();
        fake.rebuild();
        const auto pressed = clock->ms;
        bool opened = false;
        onPause = [&] { if (! opened && clock->ms - pressed >= r.userAt) { opened = true; fake.userOpensMenu (0); } };

        EXPECT_EQ (load ("ZamComp"), r.result);
        EXPECT_TRUE (fake.chosen.isEmpty()) << fake.chosen.joinIntoString (",");
        EXPECT_EQ (fake.tracks[0].effects, juce::StringArray { "Channel EQ" });
        EXPECT_EQ (fake.escapes, r.escapes);
        EXPECT_EQ (fake.closedInBackground, 0);

        for (int i = 0; i < 80; ++i)
        {
            clock->advance (100);
            fake.paused();
        }

        EXPECT_EQ (fake.menuOpen, r.userMenuOpenAfter) << "the user's menu is left open";

        if (r.userMenuOpenAfter)
        {
            EXPECT_EQ (fake.menuFrom, fake.slotControl (0));
        }

        const auto actions = logic::loadActions().joinIntoString ("\n");
        EXPECT_EQ (actions.indexOf ("[Audio Units]") >= 0, r.ourMenuAt == 0) << "nothing pressed in the user's menu: " << actions;
        EXPECT_FALSE (actions.fromFirstOccurrenceOf ("[Audio Units]", false, false).contains ("[Audio Units]")) << actions;
        onPause = {};
    }
}

TEST_F (LogicInsert, SlowMenuAndFocusLoss)
{
    // each menu title read takes 100 ms: the product stage runs out of time
    fake.plugins.clear();

    for (int i = 0; i < 30; ++i)
        fake.plugins.push_back ({ "Zam", "Zam Effect " + juce::String (i) });

    fake.plugins.push_back ({ "Zam", "ZamEQ2" });
    fake.rebuild();
    fake.decorate = [this] (FakeElement::Ptr app)
    {
        if (fake.menuOpen)
            for (auto& item : app->kids.back()->kids[2]->kids[0]->kids[0]->kids[0]->kids)
                item->onRead = [this] (const juce::String& name) { if (name == "AXTitle") clock->advance (100); };
    };
    EXPECT_EQ (load ("ZamEQ2"), "Logic's plugin menu did not respond in time. Close its menu and choose the plugin again.");
    EXPECT_EQ (fake.escapes, 1);
    EXPECT_TRUE (fake.tracks[0].effects.isEmpty());

    // Logic loses focus once its menu is open: no Escape goes to another application
    fake.decorate = [this] (FakeElement::Ptr) { if (fake.menuOpen) workspace->frontPid = otherPid; };
    fake.tracks = { { "Audio 1" } };
    fake.escapes = 0;
    fake.rebuild();
    workspace->frontPid = logicPid;
    EXPECT_EQ (load ("ZamEQ2"), "Logic lost focus before its Audio Unit was selected.");
    EXPECT_EQ (fake.escapes, 0);
    EXPECT_EQ (fake.closedInBackground, 1) << "the menu the load opened is closed all the same";
    EXPECT_FALSE (fake.menuOpen);
    EXPECT_EQ (workspace->frontPid, otherPid) << "without taking the front back";

    // focus lost between two menu stages (the second and the third)
    fake.decorate = {};
    fake.tracks = { { "Audio 1" } };
    fake.rebuild();
    workspace->frontPid = logicPid;
    const auto pressed = clock->ms;
    onPause = [&] { if (fake.menuOpen && clock->ms - pressed >= 250) workspace->frontPid = otherPid; };
    EXPECT_EQ (load ("ZamEQ2"), "Logic lost focus before its Audio Unit was selected.");
    EXPECT_TRUE (fake.tracks[0].effects.isEmpty());

    // no window in front for a moment as a submenu opens, Logic again at
    // the next look: no move of the user's
    fake.tracks = { { "Audio 1" } };
    fake.rebuild();
    workspace->frontPid = logicPid;
    const auto again = clock->ms;
    bool flickered = false;
    onPause = [&]
    {
        if (! flickered && clock->ms - again >= 250)
        {
            flickered = true;
            workspace->frontPid = 0;
        }
        else if (workspace->frontPid == 0)
        {
            workspace->frontPid = logicPid;
        }
    };
    EXPECT_EQ (load ("ZamEQ2"), "Loaded ZamEQ2 on Audio 1.");
    EXPECT_TRUE (flickered);
}

// ---- the user's front ----------------------------------------------------------

/** The loads the front sweeps go through: an effect with a layout submenu,
    and an instrument on a new track made through the Track menu. */
struct SweptLoad
{
    const char* label;
    const char* name;
    bool instrument;
};

const SweptLoad sweptLoads[] = { { "an effect with a layout submenu", "ZamComp", false },
                                 { "an instrument on a new track", "ZamSynth", true } };

// The user goes to another application at one of the looks a load takes
// at the front, each look of a whole load in turn: the load ends with its
// lost-focus sentence once three looks over 250 ms agree (or loads, when
// the plug-in was chosen before), no key goes out after the move, nothing
// is brought forward, and the menus the load opened are closed all the same.
TEST_F (LogicInsert, TheUserLeavingAtAnyLookGetsNoKeyAndKeepsTheFront)
{
    const juce::StringArray lost { "Logic lost focus before loading. Existing plugins were kept.",
                                   "Logic lost focus before its Audio Unit was selected." };

    for (const auto& kind : sweptLoads)
    {
        int looks = 0;
        fake.tracks = { { "Audio 1" } };
        fake.rebuild();
        workspace->frontPid = logicPid;
        workspace->onLook = [&] { ++looks; };
        ASSERT_TRUE (load (kind.name, kind.instrument).startsWith ("Loaded")) << kind.label;
        const int total = looks;
        ASSERT_GT (total, 10) << kind.label;

        for (int at = 1; at <= total; ++at)
        {
            SCOPED_TRACE (juce::String (kind.label) + ", look " + juce::String (at) + " of " + juce::String (total));
            fake.tracks = { { "Audio 1" } };
            fake.menuOpen = false;
            fake.chosen.clear();
            fake.rebuild();
            workspace->frontPid = logicPid;
            workspace->activated.clear();
            events->events.clear();
            looks = 0;
            double movedAt = -1;
            bool chosenBefore = false;
            size_t postedBefore = 0;
            workspace->onLook = [&]
            {
                if (++looks != at)
                    return;

                workspace->frontPid = otherPid;
                movedAt = clock->ms;
                chosenBefore = ! fake.chosen.isEmpty();
                postedBefore = events->events.size();
            };

            const auto result = load (kind.name, kind.instrument);

            if (movedAt < 0)
                continue; // this load took fewer looks

            if (chosenBefore)
                EXPECT_TRUE (result.startsWith ("Loaded")) << result;
            else
            {
                EXPECT_TRUE (lost.contains (result)) << result;
                EXPECT_GE (clock->ms - movedAt, 250.0) << "the move is confirmed over 250 ms";
            }

            for (size_t i = postedBefore; i < events->events.size(); ++i)
                EXPECT_FALSE (events->events[i].kind == "key" && events->events[i].down) << "a key after the move";

            for (const auto& e : events->events)
            {
                EXPECT_NE (e.kind, "front");

                if (e.kind == "key")
                {
                    EXPECT_TRUE (e.anyWindow && e.pid == logicPid) << "keys go to Logic's own windows";
                }
            }

            EXPECT_TRUE (workspace->activated.isEmpty());
            EXPECT_EQ (workspace->frontPid, otherPid) << "the front is left where the user put it";

            for (int i = 0; i < 50; ++i)
            {
                clock->advance (100);
                fake.paused();
            }

            EXPECT_FALSE (fake.menuOpen) << "the menu the load opened is closed";
        }

        workspace->onLook = {};
    }
}

// No window in front at one look (a menu opening or closing), Logic again
// at the next: no move of the user's, at whichever look of a load it comes.
TEST_F (LogicInsert, NoWindowInFrontForOneLookIsNoMoveOfTheUser)
{
    for (const auto& kind : sweptLoads)
    {
        int looks = 0;
        fake.tracks = { { "Audio 1" } };
        fake.rebuild();
        workspace->frontPid = logicPid;
        workspace->onLook = [&] { ++looks; };
        ASSERT_TRUE (load (kind.name, kind.instrument).startsWith ("Loaded")) << kind.label;
        const int total = looks;

        for (int at = 1; at <= total; ++at)
        {
            SCOPED_TRACE (juce::String (kind.label) + ", look " + juce::String (at) + " of " + juce::String (total));
            fake.tracks = { { "Audio 1" } };
            fake.menuOpen = false;
            fake.rebuild();
            workspace->frontPid = logicPid;
            looks = 0;
            workspace->onLook = [&]
            {
                if (++looks == at)
                    workspace->frontPid = 0;
                else if (workspace->frontPid == 0)
                    workspace->frontPid = logicPid;
            };

            EXPECT_TRUE (load (kind.name, kind.instrument).startsWith ("Loaded"));
            EXPECT_EQ (fake.escapes, 0);
        }

        workspace->onLook = {};
    }
}

// The Track menu a new track's load opened is closed without taking the
// front back when the user moves away as it opens.
TEST_F (LogicInsert, TheTrackMenuIsClosedWithoutTheFront)
{
    fake.tracks = { { "Audio 1" } };

    // Logic leaves the front as the Track menu opens: the menu is closed
    // without the front, and the load says Logic lost focus
    fake.decorate = [this] (FakeElement::Ptr app)
    {
        auto bar = app->kids[0]->kids[0]->kids[0]->kids[0];
        bar->kids[0]->kids.pop_back();
        bar->actions.clear();
        bar->action ("AXPress", [this] { workspace->frontPid = otherPid; return 0; });
    };
    fake.rebuild();
    EXPECT_EQ (load ("ZamSynth", true), "Logic lost focus before loading. Existing plugins were kept.");
    EXPECT_EQ (events->keyLog(), juce::StringArray()) << "no key to another application";
    EXPECT_EQ ((int) std::count_if (events->events.begin(), events->events.end(), [] (const auto& e) { return e.kind == "closeMenus"; }), 1)
        << "the Track menu is closed without the front";
    EXPECT_EQ (workspace->frontPid, otherPid);
    EXPECT_TRUE (workspace->activated.isEmpty());
    EXPECT_EQ (fake.tracks.size(), 1u);
}

// ---- whose menu ------------------------------------------------------------------

// A menu that shows after the load's press and hangs from no other slot is
// the press's own wherever it shows: it is used, or closed when the load
// fails, and "did not show" is never said while it is open.
TEST_F (LogicInsert, AMenuShownAfterThePressIsOursWhereverItShows)
{
    catalog ({ { "ZamEQ2", "Zam" }, { "ZamGate", "Zam" } });

    struct Row { const char* label; std::function<void (const FakeElement::Ptr&)> place; };
    const Row rows[] = {
        { "dropping from the slot", {} },
        { "moved by the window system to fit the screen", [this] (const FakeElement::Ptr& m)
          { FakeLogicTree::sized (m, { fake.menuFrom.getX(), 0, 200, 900 }); } },
        { "40 px below the slot", [this] (const FakeElement::Ptr& m)
          { FakeLogicTree::sized (m, { fake.menuFrom.getX(), fake.menuFrom.getBottom() + 40, 200, 60 }); } },
        { "at a place that cannot be read", [] (const FakeElement::Ptr& m) { m->values.erase ("AXPosition"); m->values.erase ("AXSize"); } },
    };

    for (const auto& r : rows)
    {
        for (const auto* name : { "ZamEQ2", "ZamGate" })
        {
            SCOPED_TRACE (juce::String (r.label) + ", " + name);
            fake.tracks = { { "Audio 1", false, "Stereo", { "Channel EQ" } } };
            fake.menuOpen = false;
            fake.escapes = 0;
            fake.decorate = [&] (FakeElement::Ptr) { if (fake.menu != nullptr && r.place != nullptr) r.place (fake.menu); };
            fake.rebuild();

            const auto result = load (name);

            if (juce::String (name) == "ZamEQ2")
            {
                EXPECT_EQ (result, "Loaded ZamEQ2 on Audio 1.");
                EXPECT_EQ (fake.tracks[0].effects, (juce::StringArray { "Channel EQ", "ZamEQ2" }));
            }
            else
            {
                EXPECT_EQ (result, "Logic did not expose Zam / ZamGate in its Audio Units menu.");
                EXPECT_EQ (fake.escapes, 1) << "our menu is closed";
            }

            EXPECT_FALSE (fake.menuOpen);
        }
    }
}

// A plug-in menu open before the load's press is the user's: nothing is
// pressed, and it is left open.
TEST_F (LogicInsert, AMenuOpenBeforeThePressIsTheUsers)
{
    fake.tracks = { { "Audio 1", false, "Stereo", { "Channel EQ" } } };
    fake.rebuild();
    const auto selection = inspect();
    fake.userOpensMenu (0);
    ax->performed.clear();
    auto* q = new juce::DynamicObject();
    q->setProperty ("name", "ZamEQ2");
    q->setProperty ("targetId", selection.targetId);

    EXPECT_EQ (logic::load (session, logicPid, selection, juce::var (q)),
               "A Logic plugin menu was already open, so Studio left it to you. Existing plugins were kept.");
    EXPECT_TRUE (ax->performed.isEmpty()) << ax->performed.joinIntoString ("; ");
    EXPECT_TRUE (fake.menuOpen);
    EXPECT_EQ (fake.menuFrom, fake.slotControl (0));
    EXPECT_EQ (fake.escapes + fake.closedInBackground, 0);
}

// ---- readings Logic leaves unanswered ---------------------------------------------

// Reads Logic leaves unanswered for a while are taken again; unanswered to
// the end of the step, the load says Logic did not answer: never that the
// menu did not show, was closed, or lacked the plug-in.
TEST_F (LogicInsert, ReadsLeftUnansweredAreTakenAgain)
{
    const juce::String noAnswer ("Logic did not answer in time, so Studio stopped. Existing plugins were kept.");

    // which: "menu" (the plug-in menu itself), "products" (the titles of
    // the maker's entries), from and to: ms after the press; or "actions"
    // (the Audio Units entry's action list, unanswered from times in a row)
    struct Row { const char* label; const char* which; double from, to; juce::String result; int escapes; };
    const Row rows[] = {
        { "the menu, from its first sight on for 600 ms", "menu", 30, 630, "Loaded ZamEQ2 on Audio 1.", 0 },
        { "the menu, for the whole load", "menu", 0, 1e9, noAnswer, 0 },
        { "the product entries, for 300 ms", "products", 0, 300 + 300, "Loaded ZamEQ2 on Audio 1.", 0 },
        { "the product entries, for the whole load", "products", 0, 1e9, noAnswer, 1 },
        // the list of actions of the Audio Units entry: once, or at every ask
        { "the Audio Units entry's actions, once", "actions", 1, 0, "Loaded ZamEQ2 on Audio 1.", 0 },
        { "the Audio Units entry's actions, at every ask", "actions", 1000, 0, noAnswer, 1 },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.label);
        fake.tracks = { { "Audio 1" } };
        fake.menuOpen = false;
        fake.escapes = 0;
        fake.decorate = {};
        fake.rebuild();
        const auto selection = inspect();
        const auto pressed = clock->ms;

        const auto flaky = [&] (const FakeElement::Ptr& e, bool titleOnly)
        {
            std::weak_ptr<FakeElement> weak = e;
            e->onRead = [this, weak, titleOnly, &r, pressed] (const juce::String& name)
            {
                if (auto self = weak.lock())
                    self->unanswered = (! titleOnly || name == "AXTitle") && clock->ms - pressed >= r.from && clock->ms - pressed < r.to;
            };
        };

        fake.decorate = [&] (FakeElement::Ptr)
        {
            if (fake.menu == nullptr)
                return;

            if (juce::String (r.which) == "menu")
                flaky (fake.menu, false);
            else if (juce::String (r.which) == "actions")
                fake.menu->kids[2]->unansweredActionLists = (int) r.from;
            else
                for (auto& item : fake.menu->kids[2]->kids[0]->kids[0]->kids[0]->kids)
                    flaky (item, true);
        };

        auto* q = new juce::DynamicObject();
        q->setProperty ("name", "ZamEQ2");
        q->setProperty ("targetId", selection.targetId);
        EXPECT_EQ (logic::load (session, logicPid, selection, juce::var (q)), r.result);
        EXPECT_EQ (fake.escapes, r.escapes);
    }
}

// Logic leaves its menus unanswered to the end of the menu stages, then the
// user opens another slot's menu while the load watches for a late one:
// the load says the menu is the user's, and leaves it open.
TEST_F (LogicInsert, AUsersMenuSeenAfterLogicDidNotAnswerIsSaidToBeTheUsers)
{
    fake.tracks = { { "Audio 1", false, "Stereo", { "Channel EQ" } } };
    fake.menuAfterMs = -1;
    fake.rebuild();
    const auto selection = inspect();
    const auto start = clock->ms;
    bool opened = false;
    fake.app->onRead = [this, start] (const juce::String& name)
    {
        fake.app->unanswered = name == "AXFocusedUIElement" && clock->ms - start >= 50 && clock->ms - start < 2000;
    };
    onPause = [&] { if (! opened && clock->ms - start >= 2500) { opened = true; fake.userOpensMenu (0); } };

    auto* q = new juce::DynamicObject();
    q->setProperty ("name", "ZamEQ2");
    q->setProperty ("targetId", selection.targetId);
    EXPECT_EQ (logic::load (session, logicPid, selection, juce::var (q)),
               "Another Logic slot's plugin menu was opened, so Studio stopped and left that menu to you. Existing plugins were kept.");
    EXPECT_TRUE (opened);
    EXPECT_TRUE (fake.menuOpen);
    EXPECT_EQ (fake.escapes + fake.closedInBackground, 0);
    fake.app->onRead = {};
}

// Where the other slots show is what tells a menu of theirs: a reading of
// their places Logic leaves unanswered is taken again before the press, so
// the user's menu of another slot is never taken for the press's own.
TEST_F (LogicInsert, TheOtherSlotsPlacesAreReadWholeBeforeThePress)
{
    fake.tracks = { { "Audio 1", false, "Stereo", { "Channel EQ" } } };
    fake.menuAfterMs = -1;
    auto unansweredReads = std::make_shared<int> (0);
    fake.decorate = [this, unansweredReads] (FakeElement::Ptr app)
    {
        auto list = app->kids[0]->kids[0]->kids[1]->kids[0]->kids[1]->kids[2];
        std::weak_ptr<FakeElement> weak = list;
        list->onRead = [weak, unansweredReads] (const juce::String& name)
        {
            if (auto self = weak.lock())
                self->unanswered = name == "AXPosition" && (*unansweredReads)-- > 0;
        };
    };
    fake.rebuild();
    const auto selection = inspect();
    *unansweredReads = 2;
    const auto start = clock->ms;
    bool opened = false;
    onPause = [&] { if (! opened && clock->ms - start >= 500) { opened = true; fake.userOpensMenu (0); } };

    auto* q = new juce::DynamicObject();
    q->setProperty ("name", "ZamComp");
    q->setProperty ("targetId", selection.targetId);
    EXPECT_EQ (logic::load (session, logicPid, selection, juce::var (q)),
               "Another Logic slot's plugin menu was opened, so Studio stopped and left that menu to you. Existing plugins were kept.");
    EXPECT_TRUE (fake.chosen.isEmpty()) << fake.chosen.joinIntoString (",");
    EXPECT_TRUE (fake.menuOpen);
    EXPECT_EQ (fake.tracks[0].effects, juce::StringArray { "Channel EQ" });
}
}
}
