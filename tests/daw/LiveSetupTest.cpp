// The Live control-surface setup against an in-memory Settings window, with
// a clock that moves only when the setup pauses.

#include "daw/LiveSetup.h"
#include "library/StoragePaths.h"
#include "tests/daw/DawFixture.h"
#include "tests/daw/FakeLiveTree.h"

namespace studio::test
{
namespace
{
const juce::String noSlot ("Live has no available connection slot. Existing controllers were kept.");
const juce::String noControls ("Studio could not find Live's connection controls. Click Connect Live to try again.");
const juce::String paused ("Connection paused. Return to Studio and click Connect Live again.");
const juce::String focusLost ("Connection paused because Live lost focus. Click Connect Live again.");
const juce::String restart ("Save your Live set, then close and reopen Live once. Studio will finish connecting automatically.");
const juce::String setUp ("Live is set up. Waiting for its connection...");

class LiveSetup : public ::testing::Test
{
protected:
    static constexpr int pid = 5120, otherPid = 5121;

    std::shared_ptr<platform::FakeAccessibility> ax = std::make_shared<platform::FakeAccessibility>();
    std::shared_ptr<platform::FakeWorkspace> workspace = std::make_shared<platform::FakeWorkspace>();
    std::shared_ptr<platform::RecordingInputEvents> events = std::make_shared<platform::RecordingInputEvents>();
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::unique_ptr<FakeLiveTree> tree = std::make_unique<FakeLiveTree> (ax, workspace, events, pid);
    FakeLiveTree& fake = *tree;
    FakeLiveTree* current = &fake; ///< the tree told of the setup's pauses
    double slept = 0;

    live::Services services()
    {
        return { ax, events, workspace, clock, [this] (int ms)
        {
            slept += ms;
            clock->advance (ms);

            if (current != nullptr)
                current->paused (ms);
        } };
    }

    std::pair<juce::String, juce::String> run()
    {
        fake.otherPid = otherPid;
        fake.rebuild();
        return live::setLiveSurface (services(), pid, alive);
    }
};

TEST_F (LiveSetup, Outcomes)
{
    struct Case
    {
        const char* name;
        std::function<void (FakeLiveTree&)> arrange;
        juce::String phase, detail;
        juce::StringArray slots;       ///< the slots afterwards
        bool settingsOpenAfter;
        juce::StringArray keys;        ///< the keys posted
        bool menuLeftOpen = false;     ///< a menu of the user's Settings window, left when Live lost the front
    };

    const juce::StringArray shortcut { "43 down", "43 up" };
    const juce::StringArray escaped { "43 down", "43 up", "53 down", "53 up" };

    // The open menu of a slot, where there is one: under its pop-up.
    const auto withOpenMenu = [] (FakeLiveTree& t, std::function<void (FakeElement&, FakeElement::Ptr)> change)
    {
        t.decorate = [&t, change] (FakeElement::Ptr app)
        {
            if (t.menuOpen < 0 || t.settingsWindow == nullptr || t.settingsWindow->kids.size() < 2)
                return;

            auto& popup = *t.settingsWindow->kids[1]->kids[(size_t) t.menuOpen]->kids[0];

            if (! popup.kids.empty())
                change (popup, popup.kids[0]);
        };
    };

    const Case cases[] = {
        { "opened by the shortcut: the first free slot, then closed", [] (FakeLiveTree&) {},
          "waiting", setUp, { "Push2", "KXQ_Studio_Live", "None" }, false, shortcut },
        { "already open (Preferences): used and left open", [] (FakeLiveTree& t) { t.settingsOpen = true; t.settingsTitle = "Live preferences"; },
          "waiting", setUp, { "Push2", "KXQ_Studio_Live", "None" }, true, {} },
        { "the adapter under its other name", [] (FakeLiveTree& t) { t.menuItems = { "None", "KXQ Studio Live" }; },
          "waiting", setUp, { "Push2", "KXQ Studio Live", "None" }, false, shortcut },
        { "tabs as rows and Remote Script pop-ups", [] (FakeLiveTree& t)
          { t.tabRole = "AXRow"; t.tabs = { "Audio", "Link/MIDI" }; t.midiTab = "Link/MIDI"; t.popupDescription = "Remote Script Type"; },
          "waiting", setUp, { "Push2", "KXQ_Studio_Live", "None" }, false, shortcut },
        { "already chosen: off and on again", [] (FakeLiveTree& t) { t.slots = { "None", "KXQ Studio Live" }; },
          "waiting", "Connecting to Live...", { "None", "KXQ_Studio_Live" }, false, shortcut },
        { "no free slot: existing controllers kept", [] (FakeLiveTree& t) { t.slots = { "Push2", "APC40" }; },
          "error", noSlot, { "Push2", "APC40" }, false, shortcut },
        { "no MIDI tab and no slots", [] (FakeLiveTree& t) { t.tabs = { "Audio" }; },
          "error", noControls, { "Push2", "None", "None" }, false, shortcut },
        { "adapter missing from the menu: Escape", [] (FakeLiveTree& t) { t.menuItems = { "None", "APC40" }; },
          "restart", restart, { "Push2", "None", "None" }, false, { "43 down", "43 up", "53 down", "53 up" } },
        { "adapter missing from every slot's list, closed lists shown too: Escape", [] (FakeLiveTree& t)
          { t.menuItems = { "None", "APC40" }; t.closedListsShown = true; },
          "restart", restart, { "Push2", "None", "None" }, false, escaped },
        { "a menu too slow to read to its end: its entries unread, so no restart", [this, withOpenMenu] (FakeLiveTree& t)
          {
              t.menuItems = { "None", "APC40" };
              withOpenMenu (t, [this] (FakeElement&, FakeElement::Ptr menu)
              {
                  menu->onRead = [this] (const juce::String& name) { if (name == "AXChildren") clock->advance (300); };
              });
          },
          "error", noControls, { "Push2", "None", "None" }, false, escaped },
        { "a menu whose press succeeds but never shows", [withOpenMenu] (FakeLiveTree& t)
          { withOpenMenu (t, [] (FakeElement& popup, FakeElement::Ptr) { popup.kids.clear(); }); },
          "error", noControls, { "Push2", "None", "None" }, false, escaped },
        { "a menu that never shows, while the other slots' closed lists name the adapter: no restart claimed",
          [withOpenMenu] (FakeLiveTree& t)
          {
              t.closedListsShown = true;
              withOpenMenu (t, [] (FakeElement& popup, FakeElement::Ptr) { popup.kids.clear(); });
          },
          "error", noControls, { "Push2", "None", "None" }, false, escaped },
        { "the slot's menu does not open", [] (FakeLiveTree& t) { t.popupsWork = false; },
          "error", "Live could not open an available connection slot. Click Connect Live again.", { "Push2", "None", "None" }, false, shortcut },
        { "a busy Live answers the slot's press late: its menu opened all the same", [] (FakeLiveTree& t) { t.popupAnswersLate = true; },
          "waiting", setUp, { "Push2", "KXQ_Studio_Live", "None" }, false, shortcut },
        { "a Live still laying out its new window leaves the tab's first presses unanswered: pressed again",
          [] (FakeLiveTree& t) { t.tabPressesLost = 2; },
          "waiting", setUp, { "Push2", "KXQ_Studio_Live", "None" }, false, shortcut },
        { "the tab's press answered late each time, the rows read still and none free: no slot",
          [] (FakeLiveTree& t) { t.tabPressesLost = 100; t.settingsOpen = true; t.tab = t.midiTab; t.slots = { "Push2", "APC40" }; },
          "error", noSlot, { "Push2", "APC40" }, true, {} },
        { "a busy Live answers the adapter entry's press late: the slot, read again, holds it", [] (FakeLiveTree& t)
          { t.itemAnswersLate = true; },
          "waiting", setUp, { "Push2", "KXQ_Studio_Live", "None" }, false, shortcut },
        { "a busy Live answers the reload's presses late: the slot, read again, holds each", [] (FakeLiveTree& t)
          { t.slots = { "None", "KXQ Studio Live" }; t.itemAnswersLate = true; t.popupAnswersLate = true; },
          "waiting", "Connecting to Live...", { "None", "KXQ_Studio_Live" }, false, shortcut },
        { "the adapter entry's press unanswered and the slot still free: the menu is not called read, so no restart",
          [] (FakeLiveTree& t) { t.itemPressesLost = 1000; },
          "error", noControls, { "Push2", "None", "None" }, false, escaped },
        { "the adapter entry's first press unanswered and lost: pressed again", [] (FakeLiveTree& t) { t.itemPressesLost = 1; },
          "waiting", setUp, { "Push2", "KXQ_Studio_Live", "None" }, false, shortcut },
        { "the reload's first press unanswered and lost: pressed again", [] (FakeLiveTree& t)
          { t.slots = { "KXQ_Studio_Live", "None" }; t.itemPressesLost = 1; },
          "waiting", "Connecting to Live...", { "KXQ_Studio_Live", "None" }, false, shortcut },
        { "the slot's press unanswered and no menu seen", [] (FakeLiveTree& t)
          { t.popupsWork = false; t.popupFailure = platform::accessibility::cannotComplete; },
          "error", "Live could not open an available connection slot. Click Connect Live again.", { "Push2", "None", "None" }, false,
          { "43 down", "43 up", "53 down", "53 up" } },
        { "reload fails: None is missing, the slot read back holding the adapter",
          [] (FakeLiveTree& t) { t.slots = { "KXQ_Studio_Live" }; t.menuItems = { "KXQ_Studio_Live" }; },
          "error", "Live could not reload its Studio connection. Its Control Surface slot still holds KXQ_Studio_Live. Click Connect Live to retry.",
          { "KXQ_Studio_Live" }, false, escaped },
        // a loaded machine: the adapter's menu, opened after "None" was
        // chosen, closes before it is read
        { "reload: the menu after None closes at once: the adapter put back and read back", [] (FakeLiveTree& t)
          { t.slots = { "Push2", "KXQ Studio Live" }; t.popupPressIgnored = [] (int press) { return press == 2; }; },
          "waiting", "Connecting to Live...", { "Push2", "KXQ_Studio_Live" }, false, escaped },
        { "reload: no menu after None, put back neither: the sentence says what the slot shows", [] (FakeLiveTree& t)
          { t.slots = { "Push2", "KXQ Studio Live" }; t.popupPressIgnored = [] (int press) { return press >= 2; }; },
          "error", "Live could not reload its Studio connection. Studio could not put it back: its Control Surface slot shows None"
                   " instead of KXQ Studio Live. Choose KXQ Studio Live there in Live's Settings (Link, Tempo & MIDI), then click Connect Live.",
          { "Push2", "None" }, false, { "43 down", "43 up", "53 down", "53 up", "53 down", "53 up", "53 down", "53 up" } },
        { "reload: Live loses the front once None is chosen: nothing opened behind the user, and the sentence says so",
          [] (FakeLiveTree& t) { t.slots = { "KXQ_Studio_Live" }; t.loseFocusOn = "item"; },
          "error", "Connection paused because Live lost focus while Studio reloaded its connection: its Control Surface slot shows None"
                   " instead of KXQ_Studio_Live. Choose KXQ_Studio_Live there in Live's Settings (Link, Tempo & MIDI), then click Connect Live.",
          { "None" }, false, shortcut },
        { "the shortcut opens nothing", [] (FakeLiveTree& t) { t.shortcutOpens = false; },
          "error", paused, { "Push2", "None", "None" }, false, shortcut },
        // the window the setup opened is closed all the same: that brings nothing forward
        { "focus lost on the tab", [] (FakeLiveTree& t) { t.loseFocusOn = "tab"; },
          "error", focusLost, { "Push2", "None", "None" }, false, shortcut },
        // the shortcut goes only to a window of Live's that holds the focus
        { "no window of Live's holds the focus for the shortcut", [] (FakeLiveTree& t)
          { t.events->focused = [] (const auto&, const auto& e) { return e.code != 43; }; },
          "error", focusLost, { "Push2", "None", "None" }, false, {} },
        // no Escape to the application the user went to: the menu is closed without the front
        { "focus lost once the menu is open", [] (FakeLiveTree& t) { t.loseFocusOn = "popup"; },
          "error", focusLost, { "Push2", "None", "None" }, false, shortcut },
        // the menu our press opened is closed without a key or the front;
        // the Settings window the user had open stays
        { "focus lost once our menu in the user's own Settings window is open: the menu closed, the window left", [] (FakeLiveTree& t)
          { t.loseFocusOn = "popup"; t.settingsOpen = true; },
          "error", focusLost, { "Push2", "None", "None" }, true, {}, false },
        // the window manager names no active window for a moment as Live's
        // window or menu opens, Live again at the next look: no move of the user's
        { "no window in front for a moment as the menu opens", [] (FakeLiveTree& t)
          { t.loseFocusOn = "popup"; t.focusFlickers = true; },
          "waiting", setUp, { "Push2", "KXQ_Studio_Live", "None" }, false, shortcut },
        { "a busy Live answers the window's first reading too late for the tab: the window is read again", [this] (FakeLiveTree& t)
          {
              auto slowReads = std::make_shared<int> (1);
              t.decorate = [this, &t, slowReads] (FakeElement::Ptr)
              {
                  if (t.settingsWindow != nullptr)
                      t.settingsWindow->onRead = [this, slowReads] (const juce::String& name)
                      {
                          if (name == "AXChildren" && (*slowReads)-- > 0)
                              clock->advance (300);
                      };
              };
          },
          "waiting", setUp, { "Push2", "KXQ_Studio_Live", "None" }, false, shortcut },
        { "a busy Live never answers for its windows: nothing is opened, and no pause is claimed",
          [] (FakeLiveTree& t) { t.windowReadsUnanswered = 1000; },
          "error", noControls, { "Push2", "None", "None" }, false, {} },
        { "a busy Live answers late at first: its window is looked for again", [] (FakeLiveTree& t) { t.windowReadsUnanswered = 3; },
          "waiting", setUp, { "Push2", "KXQ_Studio_Live", "None" }, false, shortcut },
        // the window is looked for 3 s after the shortcut, then 3 s more to be closed
        { "a busy Live stops answering once its Settings window opens: the window is closed all the same",
          [] (FakeLiveTree& t) { t.windowReadsUnansweredOnceOpen = 35; },
          "error", noControls, { "Push2", "None", "None" }, false, shortcut },
        { "a busy Live leaves its window list unanswered for 5.8 s once the window opens: closed once it answers",
          [] (FakeLiveTree& t) { t.windowReadsUnansweredOnceOpen = 58; },
          "error", noControls, { "Push2", "None", "None" }, false, shortcut },
        { "a busy Live shows the Settings window only after the setup stopped looking: closed when it shows",
          [] (FakeLiveTree& t) { t.shortcutOpensAfterMs = 4000; },
          "error", paused, { "Push2", "None", "None" }, false, shortcut },
        { "the close button does nothing at first (the window manager not yet handling the window): pressed again",
          [] (FakeLiveTree& t) { t.closeFailures = 2; },
          "waiting", setUp, { "Push2", "KXQ_Studio_Live", "None" }, false, shortcut },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ax = std::make_shared<platform::FakeAccessibility>();
        workspace = std::make_shared<platform::FakeWorkspace>();
        events = std::make_shared<platform::RecordingInputEvents>();
        FakeLiveTree fresh (ax, workspace, events, pid);
        current = &fresh;
        fresh.otherPid = otherPid;
        c.arrange (fresh);
        fresh.rebuild();

        const auto [phase, detail] = live::setLiveSurface (services(), pid, alive);
        fresh.paused (10000); // time goes on: a window asked for shows now at the latest
        EXPECT_EQ (phase, c.phase);
        EXPECT_EQ (detail, c.detail);
        EXPECT_EQ (fresh.slots, c.slots);
        EXPECT_EQ (fresh.settingsOpen, c.settingsOpenAfter);
        EXPECT_EQ (events->keyLog(), c.keys);
        EXPECT_EQ (fresh.menuOpen >= 0, c.menuLeftOpen) << "the menus our presses opened are closed, with the window the setup opened";
        current = &fake;

        for (const auto& e : events->events)
        {
            if (e.kind == "key")
            {
                EXPECT_EQ (e.modifierFlags, e.code == 43 ? platform::modifiers::command : platform::modifiers::none);
            }
        }
    }
}

TEST_F (LiveSetup, ReloadChoosesNoneThenTheAdapterInTheSameSlot)
{
    fake.settingsOpen = true;
    fake.tab = "Link, Tempo & MIDI";
    fake.slots = { "APC40", "KXQ_Studio_Live", "None" };
    EXPECT_EQ (run().second, "Connecting to Live...");
    EXPECT_EQ (ax->performed, juce::StringArray ({ "AXRadioButton [Link, Tempo & MIDI] AXPress",
                                                   "AXPopUpButton [] AXPress", "AXMenuItem [None] AXPress",
                                                   "AXPopUpButton [] AXPress", "AXMenuItem [KXQ_Studio_Live] AXPress" }));
    EXPECT_EQ (fake.chosen, juce::StringArray ({ "None", "KXQ_Studio_Live" }));
    EXPECT_EQ (fake.slots, juce::StringArray ({ "APC40", "KXQ_Studio_Live", "None" })) << "the free slot stays free";
    EXPECT_TRUE (fake.settingsOpen);
    EXPECT_EQ (fake.closes, 0);
}

TEST_F (LiveSetup, LiveNotInFrontTouchesNothing)
{
    // Studio stays in front: Live is waited for (1 s), then nothing is sent or pressed
    workspace->frontPid = otherPid;
    fake.otherPid = otherPid;
    fake.rebuild();
    workspace->frontPid = otherPid;
    EXPECT_EQ (live::setLiveSurface (services(), pid, alive), std::make_pair (juce::String ("error"), paused));
    EXPECT_TRUE (events->events.empty());
    EXPECT_TRUE (ax->performed.isEmpty());
    EXPECT_DOUBLE_EQ (slept, 1000.0);

    // the connection is gone: the same, whoever is in front
    workspace->frontPid = pid;
    alive->store (false);
    slept = 0;
    EXPECT_EQ (live::setLiveSurface (services(), pid, alive).second, paused);
    EXPECT_TRUE (events->events.empty());

    // a Live the accessibility service does not know: no keys either
    alive->store (true);
    EXPECT_EQ (live::setLiveSurface (services(), 999, alive).second, noControls);
    EXPECT_TRUE (events->events.empty());
}

TEST_F (LiveSetup, WaitsAreBounded)
{
    // the window never appears: looked for 3 s, then 3 s more to close it
    // should it show late
    fake.shortcutOpens = false;
    run();
    EXPECT_DOUBLE_EQ (slept, 3000.0 + 3000.0);

    // a Live whose slots never show: 200 ms after the tab, then the page is
    // watched for 7 s, 120 ms between readings
    slept = 0;
    fake.settingsOpen = true;
    fake.tabs = { "Audio" };
    EXPECT_EQ (run().second, noControls);
    EXPECT_DOUBLE_EQ (slept, 200.0 + 7080.0);

    // the adapter missing from the menu: tries 100 ms apart for 1.5 s
    slept = 0;
    fake.tabs = { "Link, Tempo & MIDI" };
    fake.menuItems = { "None" };
    EXPECT_EQ (run().second, restart);
    EXPECT_DOUBLE_EQ (slept, 200.0 + 1500.0);
}

// A busy Live leaves what is asked of it unanswered while it works on
// something else: the setup is bounded by the clock, not by its tries, and
// the window it opened is closed at the end. Live here is busy for the
// first part of every period and answers once it is free: a read waits for
// that up to the messaging time-out (40 ms, then it goes unanswered), a
// bulk read up to its own (500 ms); an answer takes 2 ms, or longer on a
// loaded machine. The clock moves in the reads as well as in the pauses.
TEST_F (LiveSetup, TheWholeSetupIsBoundedByTheClock)
{
    struct Case
    {
        const char* name;
        double busyMs, periodMs;
        juce::StringArray slots;
        double readMs = 2, bulkMs = 2; ///< an answer's time
        bool menusShow = true;
        int closeFailures = 0;
    };
    const Case cases[] = {
        { "busy 150 of every 300 ms, a free slot", 150, 300, { "Push2", "None" } },
        { "busy 150 of every 300 ms, none free", 150, 300, { "Push2", "APC40" } },
        { "busy 200 of every 400 ms, none free", 200, 400, { "Push2", "APC40" } },
        { "busy 200 of every 400 ms, the adapter held", 200, 400, { "KXQ_Studio_Live", "None" } },
        { "busy 250 of every 300 ms, a free slot", 250, 300, { "Push2", "None" } },
        { "a loaded machine: menus that never show, a close button that works at its third press", 0, 300,
          { "Push2", "None" }, 60, 500, false, 2 },
        { "a loaded machine: a close button that does nothing", 0, 300, { "Push2", "None" }, 60, 500, true, 1000 },
        { "a loaded machine: the adapter held, menus that never show", 0, 300, { "KXQ_Studio_Live", "None" }, 60, 500, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ax = std::make_shared<platform::FakeAccessibility>();
        workspace = std::make_shared<platform::FakeWorkspace>();
        events = std::make_shared<platform::RecordingInputEvents>();
        FakeLiveTree fresh (ax, workspace, events, pid);
        current = &fresh;
        fresh.otherPid = otherPid;
        fresh.slots = c.slots;

        fresh.closeFailures = c.closeFailures;

        if (! c.menusShow)
            fresh.popupPressIgnored = [] (int) { return true; };

        // waits for Live up to limit, then for its answer; whether it answered
        const auto ask = [this, c] (double limit, double answerMs)
        {
            const auto busyFor = c.busyMs - std::fmod (clock->millisecondCounter(), c.periodMs);

            if (busyFor > limit)
            {
                clock->advance (limit);
                return false;
            }

            clock->advance (juce::jmax (0.0, busyFor) + answerMs);
            return true;
        };
        fresh.decorate = [ask, c] (FakeElement::Ptr app)
        {
            std::function<void (const FakeElement::Ptr&)> slow = [&] (const FakeElement::Ptr& e)
            {
                e->onRead = [ask, c, raw = e.get(), previous = e->onRead] (const juce::String& name)
                {
                    if (previous != nullptr)
                        previous (name);

                    const bool answered = ask (40, c.readMs);
                    raw->unanswered = (previous != nullptr && raw->unanswered) || ! answered;
                };
                e->onSnapshot = [ask, c] { ask (500, c.bulkMs); };

                for (const auto& k : e->kids)
                    slow (k);
            };

            slow (app);
        };
        fresh.rebuild();

        const auto begin = clock->millisecondCounter();
        live::setLiveSurface (services(), pid, alive);
        // 15 s to the result, 4 s to put a reloaded slot back, 3 s to close
        // the window, each step over by at most a few reads
        EXPECT_LE (clock->millisecondCounter() - begin, 15000.0 + 4000.0 + 3000.0 + 2000.0);
        fresh.paused (10000);
        EXPECT_EQ (fresh.settingsOpen, c.closeFailures > 100) << "opened by the shortcut, so closed where it can be";
        EXPECT_EQ (fresh.closes, c.closeFailures > 100 ? 0 : 1);
        current = &fake;
    }
}

// The Control Surface rows are judged by what has stayed still: "no slot"
// once the rows, read whole, have read the same for 4 s, whatever changed
// before. A page that shows no rows is watched for 7 s; rows that show are
// watched on while they still come, up to the setup's 15 s. The clock
// moves only while the setup pauses; the page's time starts with the tab
// (200 ms before the first reading).
TEST_F (LiveSetup, RowsAreJudgedByWhatHasStayedStill)
{
    struct Case
    {
        const char* name;
        int rowsAfterMs, rowEveryMs;
        juce::StringArray slots;
        juce::String detail;
    };

    const Case cases[] = {
        { "all at once, 1.1 s late: the free slot", 1100, -1, { "Push2", "None" }, setUp },
        { "all at once, 1.1 s late, none free", 1100, -1, { "Push2", "APC40" }, noSlot },
        { "all at once, after the whole watch", 7500, -1, { "Push2", "APC40" }, noControls },
        { "one at a time, 400 ms apart, the free slot last", -1, 400, { "Push2", "APC40", "Launchpad", "None" }, setUp },
        { "one at a time, 340 ms apart, nine rows, the free slot last", -1, 340,
          { "Push2", "APC40", "Launchpad", "Mackie", "Komplete", "MPK", "Keystation", "Nocturn", "None" }, setUp },
        { "one at a time, 800 ms apart, the free slot last", -1, 800, { "Push2", "APC40", "Launchpad", "Mackie", "Komplete", "None" }, setUp },
        { "one at a time, 2.6 s apart, the free slot last", -1, 2600, { "Push2", "APC40", "None" }, setUp },
        { "one at a time, 2.8 s apart, the free slot last", -1, 2800, { "Push2", "None" }, setUp },
        { "one at a time, 3.5 s apart, the free slot after the watch: rows coming are watched on", -1, 3500,
          { "Push2", "APC40", "Launchpad", "None" }, setUp },
        { "one at a time, 100 ms apart, none free", -1, 100, { "Push2", "APC40", "Launchpad" }, noSlot },
        { "one at a time, 300 ms apart, none free", -1, 300, { "Push2", "APC40", "Launchpad", "Mackie", "Komplete" }, noSlot },
        { "one at a time, 800 ms apart, none free", -1, 800, { "Push2", "APC40", "Launchpad", "Mackie", "Komplete", "MPK" }, noSlot },
        { "one at a time, 3.5 s apart, none free, settled before the setup's time is up", -1, 3500,
          { "Push2", "APC40", "Launchpad" }, noSlot },
        { "one at a time, 3.5 s apart, none free, still coming when the setup's time is up", -1, 3500,
          { "Push2", "APC40", "Launchpad", "Mackie", "Komplete" }, noControls },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ax = std::make_shared<platform::FakeAccessibility>();
        workspace = std::make_shared<platform::FakeWorkspace>();
        events = std::make_shared<platform::RecordingInputEvents>();
        FakeLiveTree fresh (ax, workspace, events, pid);
        current = &fresh;
        fresh.otherPid = otherPid;
        fresh.rowsAfterMs = c.rowsAfterMs;
        fresh.rowEveryMs = c.rowEveryMs;
        fresh.slots = c.slots;
        fresh.rebuild();
        slept = 0;

        const auto [phase, detail] = live::setLiveSurface (services(), pid, alive);
        EXPECT_EQ (detail, c.detail);
        auto after = c.slots;

        if (c.detail == setUp)
            after.set (after.indexOf ("None"), "KXQ_Studio_Live");

        EXPECT_EQ (fresh.slots, after);
        EXPECT_FALSE (fresh.settingsOpen) << "opened by the shortcut, so closed";
        EXPECT_LE (slept, 15000.0 + 340.0 + 3000.0 + 100.0) << "the watch is bounded by the setup's time";
        current = &fake;
    }
}

// A busy Live leaves every other reading of a slot's description
// unanswered: such a reading is no reading of the rows (read as a row
// changed, the rows would never read the same for 4 s), so the rows that
// stay the same are called taken.
TEST_F (LiveSetup, ARowTextLeftUnansweredIsNoChange)
{
    fake.settingsOpen = true;
    fake.tab = fake.midiTab;
    fake.slots = { "Push2", "APC40" };
    auto reads = std::make_shared<int> (0);
    fake.decorate = [this, reads] (FakeElement::Ptr)
    {
        if (fake.settingsWindow == nullptr || fake.settingsWindow->kids.size() < 2)
            return;

        for (const auto& row : fake.settingsWindow->kids[1]->kids)
        {
            auto& popup = row->kids[0];
            popup->onRead = [reads, raw = popup.get()] (const juce::String& name)
            {
                raw->unanswered = name == "AXDescription" && (*reads)++ % 4 == 0;
            };
        }
    };

    EXPECT_EQ (run().second, noSlot);
    EXPECT_EQ (fake.slots, (juce::StringArray { "Push2", "APC40" }));
}

// A loaded machine makes each single read from Live long: the pop-ups' help
// texts, read one by one, would end every walk before the last row. Each is
// read once, so the passes that follow reach the free slot in the last row.
TEST_F (LiveSetup, TheLastRowIsReachedWhenEachReadIsSlow)
{
    fake.settingsOpen = true;
    fake.tab = fake.midiTab;
    fake.slots = { "Push2", "APC40", "Push2", "APC40", "Push2", "None" };
    int helpReads = 0;
    fake.decorate = [this, &helpReads] (FakeElement::Ptr)
    {
        std::function<void (const FakeElement::Ptr&)> slow = [&] (const FakeElement::Ptr& e)
        {
            if (e->values["AXRole"].text == "AXPopUpButton")
                e->onRead = [this, &helpReads] (const juce::String& name)
                {
                    if (name == "AXHelp")
                    {
                        ++helpReads;
                        clock->advance (60);
                    }
                };

            for (const auto& k : e->kids)
                slow (k);
        };

        if (fake.settingsWindow != nullptr)
            slow (fake.settingsWindow);
    };

    EXPECT_EQ (run().second, setUp);
    EXPECT_EQ (fake.slots[5], "KXQ_Studio_Live");
    EXPECT_LE (helpReads, 18 + 2) << "each pop-up's help read about once";
}

// Every slot's pop-up holds its list, open or not (as a combo box reads over
// AT-SPI), and a busy Live leaves the first reads of the free slots' lists
// unanswered: the search for the adapter's entry beyond the pop-up it opened
// must not take it from another pop-up's list (the first slot's, with the
// user's controller).
TEST_F (LiveSetup, TheAdapterIsChosenOnlyInTheOpenMenu)
{
    fake.settingsOpen = true;
    fake.tab = fake.midiTab;
    fake.closedListsShown = true;
    fake.freeListReadsUnanswered = 12;

    EXPECT_EQ (run().second, setUp);
    EXPECT_EQ (fake.slots, (juce::StringArray { "Push2", "KXQ_Studio_Live", "None" })) << "the user's controller stays";
    EXPECT_EQ (fake.chosen, juce::StringArray ("KXQ_Studio_Live"));
}

// A reload whose second press of the slot's pop-up opens no menu (a loaded
// Live closed it at once), while another slot's list naming the adapter is
// still readable: with no way back to its drop-down, as a list the user left
// open in a pop-up window of its own, or as a list whose way up Live left
// unanswered (the accessibility layer then gives no parent). Neither is the
// menu our press opened: nothing is pressed there, and our slot is put back.
TEST_F (LiveSetup, AReloadNeverChoosesInAListItDidNotOpen)
{
    struct Case { const char* name; bool apart; };
    const Case cases[] = { { "another slot's list shown apart", true }, { "another slot's list with its way up unanswered", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        tree = std::make_unique<FakeLiveTree> (ax, workspace, events, pid);
        current = tree.get();
        auto& t = *tree;
        t.otherPid = otherPid;
        t.settingsOpen = true;
        t.tab = t.midiTab;
        t.slots = { "KXQ_Studio_Live", "None" };
        t.closedListsShown = true;
        t.popupPressIgnored = [] (int press) { return press == 2; };
        t.decorate = [&t, apart = c.apart] (FakeElement::Ptr app)
        {
            if (t.popups.size() < 2)
                return;

            // ours shows its list only while its menu is open
            if (t.menuOpen != 0)
                t.popups[0]->clear();

            const auto list = t.popups[1]->kids.at (0);

            if (apart)
            {
                t.popups[1]->clear();
                app->add (list);
            }
            else
            {
                list->parent.reset();
            }
        };
        t.rebuild();

        EXPECT_EQ (live::setLiveSurface (services(), pid, alive).second, "Connecting to Live...");
        EXPECT_EQ (t.slots, (juce::StringArray { "KXQ_Studio_Live", "None" })) << "the other slot left as it was";
        EXPECT_EQ (t.chosen, (juce::StringArray { "None", "KXQ_Studio_Live" }));
    }
}

// A Settings window too slow to read to its slots: every pass runs out of
// time, so the setup cannot say that no slot is free.
TEST_F (LiveSetup, SlotsNotReadInTimeAreNotCalledTaken)
{
    fake.settingsOpen = true;
    fake.decorate = [this] (FakeElement::Ptr app)
    {
        if (fake.tab == fake.midiTab)
            app->kids[1]->kids[1]->onRead = [this] (const juce::String& name) { if (name == "AXChildren") clock->advance (300); };
    };

    EXPECT_EQ (run(), std::make_pair (juce::String ("error"), noControls));
    EXPECT_EQ (fake.slots, (juce::StringArray { "Push2", "None", "None" })) << "nothing chosen";

    // the same window read in time: a free slot
    fake.decorate = {};
    EXPECT_EQ (run().second, setUp);
}

TEST_F (LiveSetup, WalkLimits)
{
    const auto chain = [] (int length)
    {
        auto root = FakeElement::make ("AXGroup");
        auto at = root;

        for (int i = 1; i < length; ++i)
            at = at->add (FakeElement::make ("AXGroup"));

        return root;
    };

    const auto count = [this] (const platform::AccessibleRef& root)
    {
        int seen = 0;
        EXPECT_EQ (live::visit (services(), root, [&] (const platform::AccessibleRef&) { ++seen; }), seen);
        return seen;
    };

    EXPECT_EQ (count (chain (16)), 16);
    EXPECT_EQ (count (chain (40)), 17) << "depth 0 to 16";

    auto wide = FakeElement::make ("AXGroup");

    for (int i = 0; i < 1500; ++i)
        wide->add (FakeElement::make ("AXButton", "b" + juce::String (i)));

    EXPECT_EQ (count (wide), 1000) << "1000 elements at most";

    // a slow application: each element costs 1 ms, the walk ends after 220 ms
    auto slow = chain (16);
    std::function<void (const FakeElement::Ptr&)> slowDown = [&] (const FakeElement::Ptr& e)
    {
        e->onRead = [this] (const juce::String& name) { if (name == "AXChildren") clock->advance (1); };

        for (const auto& k : e->kids)
            slowDown (k);
    };

    for (int i = 0; i < 30; ++i)
    {
        auto branch = chain (10);
        slow->add (branch);
    }

    slowDown (slow);
    const auto start = clock->millisecondCounter();
    const auto seen = count (slow);
    EXPECT_GE (seen, 220);
    EXPECT_LE (seen, 222);
    EXPECT_LE (clock->millisecondCounter() - start, 222.0);

    // every walk starts its own budget
    EXPECT_EQ (count (slow), seen);

    // a bulk read that a busy application answered after 300 ms leaves the
    // walk its own 220 ms
    slow->onSnapshot = [this] { clock->advance (300); };
    EXPECT_EQ (count (slow), seen);
}
}
}

namespace studio::test
{
namespace
{
/** The connection with the setup of Live's Settings window itself. */
class LiveConnection : public DawFixture
{
protected:
    std::shared_ptr<platform::FakeAccessibility> ax = std::make_shared<platform::FakeAccessibility>();
    std::shared_ptr<platform::RecordingInputEvents> events = std::make_shared<platform::RecordingInputEvents>();

    void start()
    {
        daw.reset();
        auto s = services();
        s.liveSetup = nullptr;
        s.accessibility = ax;
        s.events = events;
        daw = std::make_unique<DawConnection> (std::move (s));
        daw->status = [this] (const juce::String& text) { notices.add (text); };
    }

    static juce::File pendingFile() { return StoragePaths::support().getChildFile ("pending-live-connection.json"); }
    static juce::var statusFile() { return juce::JSON::parse (StoragePaths::support().getChildFile ("live-connection-status.json")); }
};

TEST_F (LiveConnection, RequestAndStatusOutliveARestart)
{
    // Connect Live while Live is not there: the request stays outstanding
    start();
    daw->connectLive();
    daw->state();
    EXPECT_EQ (daw->livePhase, "error");
    EXPECT_TRUE (pendingFile().existsAsFile());
    EXPECT_EQ (statusFile()["phase"].toString(), "error");

    // the application quits; Live starts; the application starts again
    daw.reset();
    FakeLiveTree live (ax, workspace, events, livePid);
    live.rebuild();
    start();
    EXPECT_TRUE (daw->livePending);

    daw->state();
    EXPECT_EQ (daw->livePhase, "connecting");
    EXPECT_EQ (statusFile()["phase"].toString(), "connecting");
    EXPECT_EQ ((int) statusFile()["lastSetupPid"], livePid);
    ASSERT_TRUE (runMessagesUntil ([this] { return ! daw->liveBusy; }));

    EXPECT_EQ (live.slots, juce::StringArray ({ "Push2", "KXQ_Studio_Live", "None" }));
    EXPECT_FALSE (live.settingsOpen) << "opened by the shortcut, so closed";
    daw->state();
    EXPECT_EQ (statusFile()["phase"].toString(), "waiting");
    EXPECT_EQ (statusFile()["detail"].toString(), setUp);
    EXPECT_FALSE ((bool) statusFile()["connected"]);
    EXPECT_TRUE (pendingFile().existsAsFile()) << "until Live's adapter reports";

    // the same Live process is not set up twice
    daw->state();
    EXPECT_FALSE (daw->liveBusy);

    const auto s = report ("Ableton Live", 8);
    EXPECT_EQ (s["liveSetup"]["phase"].toString(), "ready");
    EXPECT_FALSE (pendingFile().exists());
    EXPECT_TRUE ((bool) statusFile()["connected"]);
    EXPECT_EQ (statusFile()["phase"].toString(), "ready");
    // the result is announced when it arrives, and again by the poll that records it
    const juce::StringArray expected { "Ableton Live was not found on this computer. Install Live, then click Connect Live.",
                                       "Connecting Live automatically...", setUp, setUp,
                                       "Connected. Studio follows your selected Live track." };
    EXPECT_EQ (notices, expected);

    // the next start has nothing outstanding and sets nothing up
    live.slots = { "None" };
    start();
    EXPECT_FALSE (daw->livePending);
    daw->state();
    EXPECT_EQ (daw->livePhase, "idle");
    EXPECT_EQ (live.slots, juce::StringArray ("None"));
}

TEST_F (LiveConnection, QuittingDuringTheSetupEndsItAndDropsItsResult)
{
    FakeLiveTree live (ax, workspace, events, livePid);
    live.shortcutOpens = false;  // the setup waits for a window that never comes
    live.rebuild();
    start();

    std::atomic<bool> keySent { false };
    events->onEvent = [&] (const platform::RecordingInputEvents::Event&) { keySent = true; };
    daw->configureLiveAutomatically (livePid);

    for (int i = 0; i < 5000 && ! keySent; ++i)
        juce::Thread::sleep (1);

    ASSERT_TRUE (keySent) << "the setup is under way";
    const auto alive = daw->alive;
    const auto threads = daw->liveSetupThreads;
    const auto begin = juce::Time::getMillisecondCounterHiRes();
    daw.reset();

    EXPECT_FALSE (alive->load());
    EXPECT_EQ (threads->load(), 0) << "the setup thread ended before the connection was gone";
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - begin, 1000.0);
    runPendingMessages(); // its posted result finds nothing to change
    EXPECT_TRUE (notices.isEmpty());
}

TEST_F (LiveConnection, LiveIsActivatedThroughTheWorkspace)
{
    // Live under Wine does not announce itself, but the workspace activates
    // it all the same (through the window manager): no other way is tried.
    start();
    daw->configureLiveAutomatically (4300);
    ASSERT_TRUE (runMessagesUntil ([this] { return ! daw->liveBusy; }));
    EXPECT_TRUE (workspace->activated.contains (4300));

    for (const auto& event : events->events)
        EXPECT_NE (event.kind, "front");
}
}
}
