// FL's automation: the Sampler channel through FL's menus, the effect moved
// up by reading FL's mixer labels, and the tick that answers the adapter's
// requests (threads, browser-refresh keys, answer files).

#include "daw/FlAutomation.h"
#include "platform/testing/FakeWindows.h"
#include "tests/daw/DawFixture.h"
#include "tests/daw/FakeFlMenus.h"

#include "library/StoragePaths.h"

#include <unistd.h>

namespace studio::test
{
namespace
{
using platform::RecordingInputEvents;
namespace ax = platform::accessibility;
namespace mods = platform::modifiers;

// Process ids for the fakes. The tests move the front by setting workspace->frontPid to one or the
// other: flPid means FL has it, otherPid means the user has gone elsewhere.
constexpr int flPid = 4101, otherPid = 4300;

/** A recogniser that reads the lines it was given. */
struct ListedText final : platform::TextRecogniser
{
    // An unset optional stands for a recogniser that failed, which the mover reports differently
    // from lines that were read but hold no matching label.
    std::optional<std::vector<platform::RecognisedLine>> lines;

    std::optional<std::vector<platform::RecognisedLine>> recognise (const juce::File& picture) override
    {
        // The picture has to be on disk while recognise runs. A missing file fails the test, but
        // the given lines are still returned, so the rest of the path runs too.
        EXPECT_TRUE (picture.existsAsFile());
        return lines;
    }
};

/** The events posted, one line each. */
juce::StringArray eventLog (const RecordingInputEvents& events)
{
    // Events can be posted from an automation thread, so the recorder's own lock is held while the
    // list is read. The mutex is not recursive: a caller that already holds it must not call this.
    const std::lock_guard<std::mutex> guard (events.lock);
    juce::StringArray log;

    for (const auto& e : events.events)
    {
        // Events of another kind than key and mouse leave no line. For a key only Command is shown
        // among the modifiers, as in "key 15 down command"; a key sent with Shift would read like
        // a plain one.
        if (e.kind == "key")
        {
            log.add ("key " + juce::String (e.code) + (e.down ? " down" : " up")
                     + ((e.modifierFlags & mods::command) != 0 ? " command" : ""));
        }
        else if (e.kind == "mouse")
        {
            // A mouse action that is neither move nor down is written as up. Positions are rounded
            // to one decimal, the same form clickAt() gives, so both can be compared as text.
            const char* what = e.mouse == platform::InputEvents::MouseAction::move ? "move"
                             : e.mouse == platform::InputEvents::MouseAction::down ? "down" : "up";
            log.add (juce::String ("mouse ") + what + " " + juce::String (e.position.x, 1) + ","
                     + juce::String (e.position.y, 1) + (e.modifierFlags != 0 ? " flags" : ""));
        }
    }

    return log;
}

// Takes juce::String items so that plain literals and joined texts such as "mouse down " + clickAt
// (2) can stand in one list and be compared with eventLog() in order.
juce::StringArray lines (std::initializer_list<juce::String> items)
{
    juce::StringArray result;

    for (const auto& item : items)
        result.add (item);

    return result;
}

// Text that does not parse gives a void var, whose properties read as empty strings and zeros. A
// missing answer file therefore shows as a failed comparison with the expected message or token,
// not as a crash.
juce::var parse (const juce::String& json) { return juce::JSON::parse (json); }

// What the adapter says about FL at this moment. The automation compares a request with it before
// acting, so tests rewrite this file to play a change in FL between the request and the action.
juce::File bridgeState() { return dawpaths::flAdapterFolder().getChildFile ("bridge-state.json"); }

/** The FL automation over fakes, with FL (pid 4101) in front. */
class FlAutomation : public DawFixture
{
protected:
    // Table tests call SetUp() again for each case. That restores what is assigned here, but
    // accessibility, events, windows and text are made with the fixture object and live on, so
    // those tests clear recorded events and hooks themselves. The base runs first because
    // workspace and permissions come from it.
    void SetUp() override
    {
        DawFixture::SetUp();
        workspace->add (flPid, "com.image-line.flstudio");
        workspace->frontPid = flPid;
        automation.accessibility = accessibility;
        automation.events = events;
        automation.workspace = workspace;
        automation.permissions = permissions;
        automation.windows = windows;
        // Each recogniser gets a copy of text as it is when the recogniser is made. Lines set by a
        // test after SetUp() but before the call it checks are therefore seen.
        automation.makeRecogniser = [this] { return std::make_unique<ListedText> (text); };
        // Waits take no real time. Tests about waiting put their own function here, and a repeated
        // SetUp() takes it away again.
        automation.sleep = [] (int) {};
    }

    std::shared_ptr<platform::FakeAccessibility> accessibility = std::make_shared<platform::FakeAccessibility>();
    std::shared_ptr<RecordingInputEvents> events = std::make_shared<RecordingInputEvents>();
    std::shared_ptr<platform::FakeWindowList> windows = std::make_shared<platform::FakeWindowList>();
    ListedText text;
    fl::Services automation;
};

// ---- Sampler channel ---------------------------------------------------------

class FlSamplerChannel : public FlAutomation
{
protected:
    void SetUp() override
    {
        FlAutomation::SetUp();
        // The state repeats the token and the before values of create()'s default request. Both
        // have to agree before Sampler is pressed; RefusalsPressNothing shows what a difference in
        // either gives.
        writeBytes (bridgeState(), R"({"addChannel":{"token":"t1","before":{"channels":1,"selected":0}}})");
    }

    // Returns the error to show, empty when the channel was created. The request is the adapter's
    // JSON; the default matches the state file written in SetUp().
    juce::String create (const juce::String& request = R"({"token":"t1","before":{"channels":1,"selected":0}})")
    {
        return fl::createFlSamplerChannel (automation, flPid, bridgeState(), parse (request));
    }

    // Read when Sampler is pressed, not when the menus are built, so a test can change it after
    // the fixture is set up.
    int samplerResult = ax::success;
    // Counts the presses that reached the Sampler item, failed ones included, so a retry shows as
    // 2.
    int samplerPresses = 0;
    FakeFlMenus fl { *accessibility, flPid, [this] { ++samplerPresses; return samplerResult; } };
};

TEST_F (FlSamplerChannel, PressesTheOneSamplerItemOfTheAddMenu)
{
    EXPECT_EQ (create(), "");
    EXPECT_EQ (accessibility->performed, juce::StringArray ("AXMenuItem [Sampler] AXPress"));
    EXPECT_LE (fl.app->timeout, 0.15f);
}

TEST_F (FlSamplerChannel, OpensTheAddMenuWhenItShowsNoSampler)
{
    // FL fills its Add menu only once it is opened
    fl.addMenu->kids.erase (fl.addMenu->kids.begin() + 1);
    // The fake's own press of Add is dropped and replaced by one that fills the menu. Each press
    // adds a Sampler, so pressing Add twice would leave two, a state the automation refuses as
    // ambiguous.
    fl.add->actions.clear();
    fl.add->action ("AXPress", [this]
    {
        fl.addMenu->add (platform::FakeElement::make ("AXMenuItem", "Sampler"))
            ->action ("AXPress", [this] { ++samplerPresses; return ax::success; });
        return ax::success;
    });

    EXPECT_EQ (create(), "");
    EXPECT_EQ (accessibility->performed,
               juce::StringArray ({ "AXMenuBarItem [Add] AXPress", "AXMenuItem [Sampler] AXPress" }));
}

TEST_F (FlSamplerChannel, AFailedPressIsRetriedOnceThroughTheAddMenu)
{
    // Both presses fail: the first on the item already showing, the second after Add was opened
    // once. The second failure ends the attempt with the error, so there is no endless retry.
    samplerResult = ax::failure;
    EXPECT_EQ (create(), "FL could not create the blank instrument channel. Existing channels were kept.");
    EXPECT_EQ (samplerPresses, 2);
    EXPECT_EQ (*fl.addPresses, 1);
}

TEST_F (FlSamplerChannel, RefusalsPressNothing)
{
    const juce::String lost ("FL lost focus before creating the instrument channel. Existing channels were kept.");
    const juce::String noAdd ("FL's Add menu is unavailable. Existing channels were kept.");
    const juce::String hidden ("FL did not expose its built-in Sampler action. Existing channels were kept.");
    const juce::String failed ("FL could not create the blank instrument channel. Existing channels were kept.");

    using Self = std::remove_pointer_t<decltype (this)>;

    // The fixtures' members are protected, and C++ lets a test reach them only through its own
    // class or one derived from it. The arrange functions therefore take Self, the class TEST_F
    // generates, and not FlSamplerChannel.
    struct Case
    {
        const char* what;
        std::function<void (Self&)> arrange;
        juce::String request;
        juce::String error;
    };

    const juce::String request (R"({"token":"t1","before":{"channels":1,"selected":0}})");
    // A request whose token the state file no longer holds gets the same message as lost focus.
    // Channels that differ from the request's before values, here 2 and 1 against 1 and 0, get the
    // message of a failed creation, though Sampler is not pressed.
    const std::vector<Case> cases {
        { "another application in front", [] (Self& t) { t.workspace->frontPid = otherPid; }, request, lost },
        { "the adapter asks for another token", [] (Self&) {},
          R"({"token":"t0","before":{"channels":1,"selected":0}})", lost },
        { "the adapter asks for nothing", [] (Self&) { writeBytes (bridgeState(), "{}"); }, request, lost },
        { "no menu bar", [] (Self& t) { t.fl.app->values.erase ("AXMenuBar"); }, request, noAdd },
        { "no Add menu", [] (Self& t) { t.fl.add->text ("AXTitle", "Insert"); }, request, noAdd },
        { "two Sampler items", [] (Self& t)
          { t.fl.addMenu->add (platform::FakeElement::make ("AXMenuItem", "Sampler"))->action ("AXPress"); }, request, hidden },
        { "no Sampler even once opened", [] (Self& t) { t.fl.sampler->text ("AXTitle", "Sampler 2"); },
          request, hidden },
        { "the channels changed meanwhile", [] (Self&)
          { writeBytes (bridgeState(), R"({"addChannel":{"token":"t1","before":{"channels":2,"selected":1}}})"); },
          request, failed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        accessibility->performed.clear();
        // Cases damage the menus, for example by removing the menu bar or renaming an item, so
        // each case starts with new ones for the same pid. They have to be in place before arrange
        // runs, or its change would be lost. This Sampler succeeds, so a wrong press would count.
        FakeFlMenus menus (*accessibility, flPid, [this] { ++samplerPresses; return ax::success; });
        fl = std::move (menus);
        samplerPresses = 0;
        c.arrange (*this);

        EXPECT_EQ (create (c.request), c.error);
        EXPECT_EQ (samplerPresses, 0);
        // Opening Add to look for Sampler creates no channel and is allowed in a refusal. Its
        // presses are taken out of the list first, and whatever is left was pressed wrongly.
        accessibility->performed.removeString ("AXMenuBarItem [Add] AXPress");
        EXPECT_TRUE (accessibility->performed.isEmpty()) << accessibility->performed.joinIntoString (", ");
    }
}

TEST (FlAccessibility, VisitStopsAtDepth14AndAt1500Children)
{
    using platform::FakeElement;
    auto root = FakeElement::make ("AXGroup");
    auto deepest = root;

    // The chain reaches depth 20 below the root at depth 0. A visit that stops at depth 14 sees
    // the root and levels 1 to 14, which makes 15 groups; levels 15 to 20 stay out.
    for (int i = 0; i < 20; ++i)
        deepest = deepest->add (FakeElement::make ("AXGroup", "level " + juce::String (i + 1)));

    // The list is at depth 1 and its rows at depth 2, far from the depth limit, so the count of
    // children alone cuts 1600 rows to 1500. Its own role is AXList, which neither counter takes.
    auto wide = root->add (FakeElement::make ("AXList", "wide"));

    for (int i = 0; i < 1600; ++i)
        wide->add (FakeElement::make ("AXRow"));

    int levels = 0, rows = 0;
    fl::visit (root, [&] (const platform::AccessibleRef& e)
    {
        const auto role = fl::attribute (e, "AXRole");
        levels += role == "AXGroup" ? 1 : 0;
        rows += role == "AXRow" ? 1 : 0;
    }, 0);

    EXPECT_EQ (levels, 15);   // depths 0 to 14
    EXPECT_EQ (rows, 1500);

    // attribute() gives text only: a number reads as empty, just as an attribute that is not
    // there. The last check reads an element below the depth limit, since that limit belongs to
    // visit() and not to attribute().
    root->values["AXValue"] = platform::AccessibleValue::ofNumber (3);
    EXPECT_EQ (fl::attribute (root, "AXValue"), "");
    EXPECT_EQ (fl::attribute (root, "AXHelp"), "");
    EXPECT_EQ (fl::attribute (deepest, "AXTitle"), "level 20");
}

TEST_F (FlAutomation, MainWindowFocusedNeedsFlInFrontWithItsMainWindow)
{
    FakeFlMenus fl (*accessibility, flPid, [] { return ax::success; });
    EXPECT_TRUE (fl::flMainWindowFocused (automation, flPid));
    EXPECT_LE (fl.app->timeout, 0.15f);

    // FL still has the front here, but the focus is in a plug-in's window. Further down it is the
    // other way round: the main window is focused while another application is in front. Either
    // one alone has to give false.
    fl.focusWindow ("Fruity Limiter (Master)");
    EXPECT_FALSE (fl::flMainWindowFocused (automation, flPid));

    fl.focusWindow ("mysong.flp - FL Studio 21");
    EXPECT_TRUE (fl::flMainWindowFocused (automation, flPid)) << "a saved project's title";

    fl.focusWindow ("FL Studio 21 - Song");
    workspace->frontPid = otherPid;
    EXPECT_FALSE (fl::flMainWindowFocused (automation, flPid));
    EXPECT_FALSE (fl::flMainWindowFocused (automation, 4999)) << "no accessible application";
}

TEST (FlTitles, TheTitleFormsOfFlsMainWindow)
{
    // The name may open the title or close it after a project name, with or without a version
    // number. "Notes - FL Studio tips" fails because other words follow the name, " - FL Studio
    // 21" because no project stands before the dash. A dash inside the project, as in "my -
    // song.flp", does no harm.
    struct Case
    {
        const char* title;
        bool names;
    };

    for (const auto& c : { Case { "FL Studio 21 - Untitled", true }, Case { "FL Studio 21", true }, Case { "FL Studio", true },
                           Case { "mysong.flp - FL Studio 21", true }, Case { "my - song.flp - FL Studio 20.8.4", true },
                           Case { "mysong.flp - FL Studio", true }, Case { "Fruity Limiter (Master)", false },
                           Case { "Notes - FL Studio tips", false }, Case { " - FL Studio 21", false },
                           Case { "mysong.flp - FL Studio 21 - Mixer", false }, Case { "", false } })
        EXPECT_EQ (platform::titleNames (c.title, fl::flName), c.names) << c.title;

    // An empty name asks nothing of the title, so whatever the title says is accepted.
    EXPECT_TRUE (platform::titleNames ("anything", {}));
}

// ---- Mixer placement ---------------------------------------------------------------

TEST (FlLabels, LabelMatches)
{
    // Labels are compared by letters and digits without regard to case. A label that is only the
    // start of the name counts from 8 such characters on: "FruityPa" has 8 and matches, "Fruity P"
    // has 7 because the blank is not counted. A label longer than the name does not match.
    struct Case { const char* label; const char* name; bool matches; };

    const Case cases[] {
        { "Fruity Parametric", "Fruity Parametric EQ 2", true },   // cut short, 16 characters
        { "Fruity Limiter", "Fruity Limiter", true },
        { "fruity-limiter!", "Fruity Limiter", true },              // case and punctuation
        { "  ZamComp ", "ZamComp", true },
        { "EQ", "EQ 2", false },                                    // too short to be cut short
        { "Fruity P", "Fruity Parametric EQ 2", false },            // 7 characters
        { "FruityPa", "Fruity Parametric EQ 2", true },             // 8 characters
        { "Fruity Parametric EQ 2", "Fruity Parametric", false },   // longer than the name
        { "Slot 3", "Slot 3", true },
        { "Slot 3", "Slot 4", false },
        { "", "", true },
        { "Delay", "Fruity Delay 3", false },                       // a later part of the name
    };

    for (const auto& c : cases)
        EXPECT_EQ (fl::labelMatches (c.label, c.name), c.matches) << c.label << " / " << c.name;
}

class FlMixerPlacement : public FlAutomation
{
protected:
    // The slot column in screen points: slot i has its label at x 700 and y 100 + 22 * i, 12
    // points high. Slot 2, which most tests move, is at y 144.
    static constexpr float rowX = 700, firstRowY = 100, rowStep = 22, rowHeight = 12;

    // The state file and the recognised lines are both derived from expected at this moment. A
    // test that changes expected has to write both again, or FL's state and the picture would
    // disagree with the request.
    void SetUp() override
    {
        FlAutomation::SetUp();
        windows->windows = { flWindow };
        windows->picture = juce::Image (juce::Image::ARGB, 800, 600, true);
        writeBytes (bridgeState(), stateText());
        text.lines = rows (expected);
    }

    /** A recognised line at a place on the screen, as the recogniser gives it. */
    static platform::RecognisedLine line (const juce::String& t, float x, float y)
    {
        // Recognised boxes are fractions of the picture, so screen points are taken relative to
        // the window and divided by its size. With the window at 100, 50 and 800 by 600, a label
        // at 700, 100 becomes 0.75 and about 0.083, and the 12 points of height become 0.02.
        const auto b = flWindow.bounds.toFloat();
        return { t, 0.9f, { (x - b.getX()) / b.getWidth(), (y - b.getY()) / b.getHeight(),
                            80.0f / b.getWidth(), rowHeight / b.getHeight() } };
    }

    /** FL's slot column: a name per slot, "Slot N" for an empty one. */
    static std::vector<platform::RecognisedLine> rows (const juce::StringArray& names, float x = rowX)
    {
        // The position in names is the slot's index, counted from 0, while the label of an empty
        // slot counts from 1. The empty entry at index 3 is read as "Slot 4" at y 166.
        std::vector<platform::RecognisedLine> lines;

        for (int i = 0; i < names.size(); ++i)
            lines.push_back (line (names[i].isEmpty() ? "Slot " + juce::String (i + 1) : names[i], x, firstRowY + rowStep * (float) i));

        return lines;
    }

    juce::String stateText() const
    {
        // Some failure cases edit this text by replacing "insert":2 or "token":"t1", so those
        // parts have to stay exactly as written, without blanks. If they changed, the replacement
        // would do nothing and the case would test an unchanged state.
        return R"({"reorder":{"token":"t1"},"insert":2,"slots":)" + juce::JSON::toString (toVar (expected), true) + "}";
    }

    static juce::var toVar (const juce::StringArray& names)
    {
        // Empty names stay in the list as empty strings. Leaving them out would move later effects
        // to other slots, because the index is the slot number.
        juce::Array<juce::var> list;

        for (const auto& n : names)
            list.add (n);

        return list;
    }

    // Asks to move the effect in the given slot, counted from 0, one place up. The default 2 is
    // ZamComp, and track 2 has to agree with the insert in the state file. The var takes ownership
    // of the new object, and each call makes its own, so a test can alter one request without
    // touching another.
    juce::var request (int slot = 2) const
    {
        auto* r = new juce::DynamicObject();
        r->setProperty ("token", "t1");
        r->setProperty ("slot", slot);
        r->setProperty ("expected", toVar (expected));
        r->setProperty ("track", 2);
        return juce::var (r);
    }

    juce::String move (const juce::var& r) { return fl::moveFlEffectUp (automation, flPid, bridgeState(), r); }
    juce::String move() { return move (request()); }

    /** Where a click on slot i lands: left of its label's first letter. */
    static juce::String clickAt (int slot)
    {
        // The x is 0.55 of the label's height left of its start, the y its middle. For slot 2 that
        // is 700 - 6.6 = 693.4 and 100 + 44 + 6 = 150, written "693.4,150.0".
        return juce::String (rowX - rowHeight * 0.55f, 1) + "," + juce::String (firstRowY + rowStep * (float) slot + rowHeight / 2, 1);
    }

    // Static because line() and the arrange functions of the tables use it without a fixture
    // object. The first number is the window id that the capture is later expected to ask for.
    static inline const platform::ScreenWindow flWindow { 11, flPid, "FL Studio 21 - Song", "FL64.exe", { 100, 50, 800, 600 } };
    // Ten slots, as a valid request needs; an empty string is a slot without an effect. It is not
    // reset by SetUp(), so a change lasts for the rest of a test.
    juce::StringArray expected { "Fruity Limiter", "Fruity Parametric EQ 2", "ZamComp", "", "", "", "", "", "", "" };
};

TEST_F (FlMixerPlacement, ClicksTheAddedEffectAndTypesU)
{
    EXPECT_EQ (move(), "");
    EXPECT_EQ (eventLog (*events), lines ({ "mouse move " + clickAt (2), "mouse down " + clickAt (2),
                                            "mouse up " + clickAt (2), "key 32 down", "key 32 up" }));
    // The slots are read from one capture of FL's own window, by its id, and not from a picture of
    // the whole screen.
    EXPECT_EQ (windows->captured, std::vector<juce::uint64> { 11 });
}

TEST_F (FlMixerPlacement, AnEmptySlotAboveIsFoundByItsSlotLabel)
{
    expected = { "Fruity Limiter", "", "ZamComp", "", "", "", "", "", "", "" };
    writeBytes (bridgeState(), stateText());
    text.lines = rows (expected);   // the empty slot reads "Slot 2"

    EXPECT_EQ (move(), "");
    EXPECT_TRUE (eventLog (*events).contains ("mouse down " + clickAt (2)));
}

TEST_F (FlMixerPlacement, TheClickPointAllowsForALeadingSymbol)
{
    text.lines = rows (expected);
    text.lines->at (2).text = "+ ZamComp";   // a mark FL draws before the name
    EXPECT_EQ (move(), "");
    // The label's box starts at the same x as before, but now with "+ " in it. The click moves
    // right by 0.9 of the height, 10.8 points, to 704.2, which keeps it just left of the name's
    // first letter and not left of the mark.
    const auto at = juce::String (rowX + rowHeight * 0.35f, 1) + "," + juce::String (firstRowY + rowStep * 2 + rowHeight / 2, 1);
    EXPECT_TRUE (eventLog (*events).contains ("mouse down " + at)) << eventLog (*events).joinIntoString ("; ");
}

TEST_F (FlMixerPlacement, RequestChecksComeBeforeAnyCapture)
{
    const juce::String unverified ("The effect placement could not be verified.");
    // Despite its name the request starts complete; the shortened list replaces its ten names just
    // below. The four requests refused here are slot 0, which has none above it, slot 10, which is
    // past the last, a list of nine names, and a request with no slot at all.
    auto nine = request();
    auto shorter = expected;
    shorter.remove (9);
    nine.getDynamicObject()->setProperty ("expected", toVar (shorter));
    auto missing = request();
    missing.getDynamicObject()->removeProperty ("slot");

    for (const auto& [r, error] : std::vector<std::pair<juce::var, juce::String>> {
             { request (0), unverified }, { request (10), unverified }, { nine, unverified }, { missing, unverified } })
        EXPECT_EQ (move (r), error);

    // With the permission gone, a request that is otherwise valid is refused too. The counters
    // below cover this and the four earlier calls together: a refused request must neither capture
    // a window nor post an event.
    permissions->screenCapture = false;
    EXPECT_EQ (move(), "Screen Recording permission is needed to locate FL's effect slots.");

    EXPECT_EQ (windows->captures.load(), 0);
    EXPECT_TRUE (events->events.empty());
}

TEST_F (FlMixerPlacement, FailuresBeforeTheClickTouchNothing)
{
    const juce::String ambiguous ("I couldn't locate an unambiguous pair of FL effect slots. The added effect was kept.");
    const juce::String changed ("The selected insert or effects changed before placement.");

    using Self = std::remove_pointer_t<decltype (this)>;

    struct Case
    {
        const char* what;
        std::function<void (Self&)> arrange;
        juce::String error;
    };

    // Each case spoils one thing in a setting that would otherwise succeed. The pair has to be
    // unique, in one column and one row apart: 50 points instead of 22 fail, and so does a shift
    // of 6 points to the side. The covering window spans 650 to 850 and 140 to 240, which takes in
    // the click at 693.4, 150.
    const std::vector<Case> cases {
        { "FL shows no main window", [] (Self& t)
          { t.windows->windows = { { 12, flPid, "Fruity Limiter", "FL64.exe", { 0, 0, 300, 200 } },
                                   { 13, otherPid, "FL Studio 21 - Song", "other", { 0, 0, 300, 200 } } }; },
          "FL's mixer window is not visible." },
        { "the capture fails", [] (Self& t) { t.windows->picture = {}; }, "FL's effect slots could not be read." },
        { "the recognition fails", [] (Self& t) { t.text.lines.reset(); }, "FL's effect labels could not be read." },
        { "no label of the added effect", [] (Self& t) { t.text.lines->at (2).text = "Zam"; }, ambiguous },
        { "two inserts show the same pair", [] (Self& t)
          { for (const auto& l : rows (t.expected, 300)) t.text.lines->push_back (l); }, ambiguous },
        { "labels not one row apart", [] (Self& t)
          { t.text.lines = { line ("Fruity Parametric EQ 2", rowX, 100), line ("ZamComp", rowX, 150) }; }, ambiguous },
        { "labels not in one column", [] (Self& t)
          { t.text.lines = { line ("Fruity Parametric EQ 2", rowX, 100), line ("ZamComp", rowX + 6, 122) }; }, ambiguous },
        { "the slots changed", [] (Self& t)
          { writeBytes (bridgeState(), t.stateText().replace ("\"ZamComp\"", "\"Other\"")); }, changed },
        { "another insert is selected", [] (Self& t)
          { writeBytes (bridgeState(), t.stateText().replace ("\"insert\":2", "\"insert\":3")); }, changed },
        { "the request was withdrawn", [] (Self& t)
          { writeBytes (bridgeState(), t.stateText().replace ("\"token\":\"t1\"", "\"token\":\"t2\"")); }, changed },
        { "FL is no longer in front, nothing else changed", [] (Self& t) { t.workspace->frontPid = otherPid; },
          "FL lost focus before the slot move. Effects were kept." },
        { "the slots changed and FL is no longer in front", [] (Self& t)
          {
              // Two reasons apply at once, and the changed slots are the one reported. Lost focus
              // is named when the state still agrees with the request, as in the case before this.
              writeBytes (bridgeState(), t.stateText().replace ("\"ZamComp\"", "\"Other\""));
              t.workspace->frontPid = otherPid;
          }, changed },
        { "a plug-in window covers the slot", [] (Self& t)
          { t.windows->windows.insert (t.windows->windows.begin(),
                                       { 12, otherPid, "ZamComp", "zamcomp-host", { 650, 140, 200, 100 } }); },
          "FL's effect slots are covered by zamcomp-host. Effects were kept." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        // The recorder outlives SetUp(), so what an earlier case posted is cleared before this one
        // is judged.
        events->events.clear();
        c.arrange (*this);
        EXPECT_EQ (move(), c.error);
        EXPECT_TRUE (events->events.empty()) << eventLog (*events).joinIntoString ("; ");
    }
}

TEST_F (FlMixerPlacement, FlLeftWhileItsWindowWasReadIsSaidSo)
{
    // the user went to another window or desktop as the move began: FL's
    // window is gone from the screen, or what was read of it is no use
    using Self = std::remove_pointer_t<decltype (this)>;

    struct Case
    {
        const char* what;
        std::function<void (Self&)> arrange;
    };

    const std::vector<Case> cases {
        { "FL's window hidden with its desktop", [] (Self& t) { t.windows->windows.clear(); } },
        { "the capture fails", [] (Self& t) { t.windows->picture = {}; } },
        { "the recognition fails", [] (Self& t) { t.text.lines.reset(); } },
        { "the labels are another window's", [] (Self& t) { t.text.lines = rows ({ "Notes", "Letters" }); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        events->events.clear();
        c.arrange (*this);
        // The front is taken after SetUp(), which gives it back to FL. With FL in front, the same
        // failures have messages of their own; once it is not, what could not be read no longer
        // matters and lost focus is the answer in each case.
        workspace->frontPid = otherPid;
        EXPECT_EQ (move(), "FL lost focus before the slot move. Effects were kept.");
        EXPECT_TRUE (events->events.empty()) << eventLog (*events).joinIntoString ("; ");
    }
}

TEST_F (FlMixerPlacement, AWindowBesideTheSlotDoesNotCover)
{
    // The window list runs from front to back. Notes is in front of FL but ends at x 600, short of
    // the click at 693.4; the desktop contains the click point but is behind FL. Neither may stop
    // the move.
    windows->windows.insert (windows->windows.begin(), { 12, otherPid, "Notes", "notes", { 0, 0, 600, 700 } });
    windows->windows.push_back ({ 13, otherPid, "Desktop", "desktop", { 0, 0, 1920, 1080 } });   // behind FL
    EXPECT_EQ (move(), "");
}

TEST_F (FlMixerPlacement, FocusLostAfterTheClickTypesNoU)
{
    // The front goes over while the click is being posted. The log has to end with the button up:
    // the button is not left pressed, and U, which would go to the other application, is not
    // typed.
    events->onEvent = [this] (const RecordingInputEvents::Event& e)
    {
        if (e.kind == "mouse" && ! e.down)
            workspace->frontPid = otherPid;
    };

    EXPECT_EQ (move(), "FL lost focus before the slot move. Effects were kept.");
    EXPECT_EQ (eventLog (*events), lines ({ "mouse move " + clickAt (2), "mouse down " + clickAt (2),
                                            "mouse up " + clickAt (2) }));
}

TEST_F (FlMixerPlacement, AMoveWhoseEventsDidNotGoAsPlannedIsNotAMove)
{
    const juce::String lostFocus ("FL lost focus before the slot move. Effects were kept.");
    const juce::String modified ("A modifier key was held down during the slot move. Effects were kept.");
    const juce::String notTaken ("FL's mixer did not take the click on the effect's slot. Effects were kept.");
    using Mouse = platform::InputEvents::MouseAction;
    using Event = RecordingInputEvents::Event;

    struct Case
    {
        const char* what;
        // An empty function refuses nothing, so the cases about modifiers leave it out.
        std::function<bool (const Event&)> refused;  ///< FL's main window does not take this event
        int userModifiers;                           ///< held from the start
        bool controlAfterClick;                      ///< pressed by the user between the click and U
        juce::String error;
        juce::StringArray log;
    };

    const auto down = "mouse down " + clickAt (2), up = "mouse up " + clickAt (2), pointer = "mouse move " + clickAt (2);
    // A refused pointer move or button down leaves no event and ends the move as lost focus. Once
    // the button is down its release goes out and is logged even when refused, and the same holds
    // for the release of U, so nothing stays pressed. A modifier held from the start stops the
    // move before the pointer is touched.
    const std::vector<Case> cases {
        { "Control held from the start", {}, mods::control, false, modified, {} },
        { "Shift held from the start", {}, mods::shift, false, modified, {} },
        { "the pointer move goes elsewhere", [] (const Event& e) { return e.mouse == Mouse::move; }, 0, false, lostFocus, {} },
        { "the button down goes elsewhere", [] (const Event& e) { return e.mouse == Mouse::down; }, 0, false, lostFocus,
          lines ({ pointer }) },
        { "the button up goes elsewhere", [] (const Event& e) { return e.kind == "mouse" && ! e.down; }, 0, false, notTaken,
          lines ({ pointer, down, up }) },
        { "Control pressed after the click", {}, 0, true, modified, lines ({ pointer, down, up }) },
        { "U down goes elsewhere", [] (const Event& e) { return e.kind == "key" && e.down; }, 0, false, lostFocus,
          lines ({ pointer, down, up }) },
        { "U up goes elsewhere", [] (const Event& e) { return e.kind == "key" && ! e.down; }, 0, false, lostFocus,
          lines ({ pointer, down, up, "key 32 down", "key 32 up" }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        events->events.clear();
        events->userModifiers = c.userModifiers;
        // Asked about each event with the window it is meant for. Besides playing the refusals, it
        // checks that the mover names FL's main window as target and does not just post to
        // whatever has the focus.
        events->focused = [&c] (const platform::InputEvents::Target& target, const Event& e)
        {
            EXPECT_EQ (target.name, "FL Studio") << "FL's main window, by its title";
            return c.refused == nullptr || ! c.refused (e);
        };
        events->onEvent = [&] (const Event& e)
        {
            // The button's release is the last event before U, so a modifier set here is held when
            // the key is due. U with Control would be another shortcut, so the mover has to look
            // at the modifiers again after the click.
            if (c.controlAfterClick && e.kind == "mouse" && ! e.down)
                events->userModifiers = mods::control;
        };

        EXPECT_EQ (move(), c.error);
        EXPECT_EQ (eventLog (*events), c.log);
        EXPECT_TRUE (events->stillDown().isEmpty()) << events->stillDown().joinIntoString (", ");
    }

    // The hooks refer to the loop's case and to locals of this test, while the recorder lives on
    // in the fixture. They are removed before those references end.
    events->focused = nullptr;
    events->onEvent = nullptr;
}

TEST_F (FlMixerPlacement, AModifierLetGoWithinASecondIsWaitedFor)
{
    // the Shift of the user's Shift-click, let go a moment later
    events->userModifiers = mods::shift;
    int waited = 0;
    // Adds up the waits the mover asks for and lets Shift go once they reach 300 ms. No real time
    // passes, so the release depends only on the mover continuing to wait.
    automation.sleep = [&] (int ms)
    {
        if ((waited += ms) >= 300)
            events->userModifiers = 0;
    };

    EXPECT_EQ (move(), "");
    // A move with no modifier held waits 40 + 20 + 20 + 80 = 160 ms in all, so 300 can only be
    // reached by waiting for the key.
    EXPECT_GE (waited, 300);
    EXPECT_EQ (eventLog (*events), lines ({ "mouse move " + clickAt (2), "mouse down " + clickAt (2), "mouse up " + clickAt (2),
                                            "key 32 down", "key 32 up" }));
}

TEST_F (FlMixerPlacement, WaitsAroundTheClick)
{
    juce::StringArray log;
    automation.sleep = [&] (int ms) { log.add ("wait " + juce::String (ms)); };
    events->onEvent = [&] (const RecordingInputEvents::Event& e) { log.add (e.kind); };

    EXPECT_EQ (move(), "");
    // The three mouse entries are move, button down and button up, each followed by its wait. The
    // key entries are U down and up with no wait between them, so the focus has little time to
    // change in the middle of the keystroke.
    EXPECT_EQ (log, juce::StringArray ({ "mouse", "wait 40", "mouse", "wait 20", "mouse", "wait 20", "wait 80", "key", "key" }));
}

/** FL's mixer insert panel drawn as FL draws it: light names on dark slots. */
juce::Image renderMixer (const juce::StringArray& names)
{
    // The same size as flWindow, so a point in the picture is the same distance from the window's
    // corner on the screen.
    juce::Image image (juce::Image::ARGB, 800, 600, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff2b3035));
    g.setColour (juce::Colour (0xff3c4248));
    g.fillRect (560, 40, 220, 520);
    g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 15.0f, juce::Font::plain));

    for (int i = 0; i < names.size(); ++i)
    {
        const auto y = 60 + i * 24;
        g.setColour (juce::Colour (0xff4a5057));
        g.fillRect (570, y, 200, 21);
        g.setColour (juce::Colour (0xffe8ecef));
        // The text starts 20 points right of the slot's edge at 570. The click belongs in that
        // gap, beside the letters but still on the slot.
        g.drawText (names[i].isEmpty() ? "Slot " + juce::String (i + 1) : names[i], 590, y, 175, 21,
                    juce::Justification::centredLeft);
    }

    g.setColour (juce::Colour (0xffc8ccd0));
    // Text above the slots that a recogniser will also read. It names no slot, so it must not
    // disturb the search for the pair.
    g.drawText ("Insert 2 - Drums", 570, 12, 200, 20, juce::Justification::centredLeft);
    return image;
}

TEST_F (FlMixerPlacement, ReadsARenderedMixerWithTheSystemRecogniser)
{
    windows->picture = renderMixer (expected);
    // The platform's recogniser takes the place of the given lines, so the boxes are measured from
    // the picture and may differ by a little. The checks below therefore use the slot's rectangle
    // instead of an exact point.
    automation.makeRecogniser = [] { return platform::makeTextRecogniser(); };

    EXPECT_EQ (move(), "");
    const auto log = eventLog (*events);
    // Has to stop the test when it fails, because entries of the log and of the events are read by
    // index below.
    ASSERT_EQ (log.size(), 5) << log.joinIntoString ("; ");
    EXPECT_TRUE (log[3] == "key 32 down" && log[4] == "key 32 up") << log.joinIntoString ("; ");

    // the click lands on the ZamComp row (slot 2), left of its text, inside FL's window
    const auto click = events->events[1].position;
    // The window's corner at 100, 50 is added to the place in the picture: slot 2 covers x 670 to
    // 870 and y 158 to 179. The text begins at 690, so the limit of 692 on the click allows the
    // recogniser 2 points.
    const auto row = juce::Rectangle<float> (100 + 570, 50 + 60 + 2 * 24, 200, 21);
    EXPECT_TRUE (row.contains (click)) << click.toString();
    EXPECT_LT (click.x, 100 + 590 + 2);
}

// ---- The pending-load tick ----------------------------------------------------------

/** A pending FL load over fakes, with FL's menus and windows. */
class FlTick : public FlAutomation
{
protected:
    // Starts each test with a load already pending, since the adapter's requests are answered only
    // while their load is. The preset is written and the adapter reported before load(), whose
    // message confirms that it began; without that the remaining checks would mean nothing.
    void SetUp() override
    {
        FlAutomation::SetUp();
        workspace->raiseSucceeds = true;
        auto s = services();
        s.accessibility = accessibility;
        s.events = events;
        s.windows = windows;
        s.makeTextRecogniser = [this] { return std::make_unique<ListedText> (text); };
        // The services are moved into the connection, so the fakes have to be filled in before
        // this. The fixture keeps its own shared pointers to them and can still change and inspect
        // them.
        daw = std::make_unique<DawConnection> (std::move (s));
        daw->status = [this] (const juce::String& n) { notices.add (n); };

        writeBytes (flPluginPreset ("ZamComp", "VST3", false), "kind=effect\nplugin=ZamComp\n");
        report ("FL Studio", 7);
        ASSERT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, {}), "Loading ZamComp on Insert 1 - Vocals...");
        // Loading may have brought FL forward by itself. The list starts empty so that the tests
        // count only the raises made for the adapter's requests.
        workspace->raised.clear();
    }

    void TearDown() override
    {
        // Automation threads work on the fakes this fixture owns, so they have to end before those
        // go. The limit of 30 s is real time, not the test clock, and running into it fails the
        // test.
        EXPECT_TRUE (fl::waitForAutomationThreads (30000));
        FlAutomation::TearDown();
    }

    /** The adapter reports the pending request with extra keys (UDP and its
        state file), then the tick runs once after ms. */
    void adapterAsks (const juce::String& extra, double ms = 20)
    {
        // The request id is that of the load now pending, because requests under another id are
        // ignored. The extra text is joined straight on and so has to begin with a comma. The file
        // and the report carry the same keys, so an automation thread that reads the file finds
        // what the tick was told.
        const auto keys = ",\"requestId\":\"" + daw->requestId + "\",\"busy\":true" + extra;
        writeBytes (bridgeState(), adapterState ("FL Studio", 7, keys));
        report ("FL Studio", 7, keys);
        tick (ms);
    }

    void tick (double ms = 20)
    {
        // The clock moves first, so the callback sees a time ms later than the report. It is
        // called once however large ms is: 3000 is a stall followed by a single tick, not many
        // ticks.
        clock->advance (ms);
        daw->timerCallback();
    }

    static juce::File answerFile (const char* name) { return dawpaths::flAdapterFolder().getChildFile (name); }
    static juce::File diagnostic() { return StoragePaths::support().getChildFile ("fl-refresh-diagnostic.json"); }

    FakeFlMenus fl { *accessibility, flPid, [this] { ++samplerPresses; return ax::success; } };
    // Atomic because the menu is pressed on the automation's thread while the test reads the
    // count.
    std::atomic<int> samplerPresses { 0 };
};

TEST_F (FlTick, AChannelRequestRunsOncePerTokenAndOnlyWithFlInFront)
{
    const juce::String ask (R"(,"addChannel":{"token":"c1","before":{"channels":1,"selected":0}})");

    workspace->frontPid = ownPid;          // the application itself in front
    adapterAsks (ask);
    adapterAsks (ask);
    // Without this wait a missing answer file would prove little, as a thread wrongly started
    // might not have written it yet.
    ASSERT_TRUE (fl::waitForAutomationThreads (30000));
    EXPECT_FALSE (answerFile ("bridge-add-channel.json").exists()) << "nothing until FL is in front";

    // an earlier answer, still read by whoever opened it
    const auto answer = answerFile ("bridge-add-channel.json");
    const auto earlier = answer.getSiblingFile ("earlier-answer.json");
    writeBytes (answer, "{\"token\":\"c0\",\"error\":\"\"}");
    // A hard link gives the old answer's file a second name. Writing into that file would change
    // what both names show; the old text under the second name later proves that the new answer
    // came as a new file put in its place, so a reader that had the old one open does not see it
    // change halfway.
    ASSERT_EQ (::link (answer.getFullPathName().toRawUTF8(), earlier.getFullPathName().toRawUTF8()), 0);

    workspace->frontPid = flPid;
    adapterAsks (ask);
    ASSERT_TRUE (fl::waitForAutomationThreads (30000));
    adapterAsks (ask);
    adapterAsks (ask);
    ASSERT_TRUE (fl::waitForAutomationThreads (30000));

    // The request was repeated twice after its answer, and the token already taken kept it from
    // running again. Had it run, FL would have gained a channel with each report.
    EXPECT_EQ (samplerPresses.load(), 1);
    // The exact text is compared, line ends included, because the adapter reads this file.
    EXPECT_EQ (answer.loadFileAsString(), "{\r\n  \"token\": \"c1\",\r\n  \"error\": \"\"\r\n}");
    EXPECT_EQ (earlier.loadFileAsString(), "{\"token\":\"c0\",\"error\":\"\"}") << "written in place";
    EXPECT_FALSE (daw->addChannelBusy->load());

    // a new token is a new channel
    adapterAsks (ask.replace ("c1", "c2"));
    ASSERT_TRUE (fl::waitForAutomationThreads (30000));
    EXPECT_EQ (samplerPresses.load(), 2);
    EXPECT_EQ (parse (answer.loadFileAsString())["token"].toString(), "c2");
}

TEST_F (FlTick, ARequestForAnotherLoadIsNotTaken)
{
    // Written by hand because adapterAsks() would put in the current request id. All three kinds
    // of request are there at once, and ten ticks of 20 ms give them time to be taken wrongly.
    const auto keys = R"(,"requestId":"older","busy":true,"addChannel":{"token":"c1","before":{}},"reorder":{"token":"m1"},"refreshBrowser":true,"browserFocused":true)";
    writeBytes (bridgeState(), adapterState ("FL Studio", 7, keys));
    report ("FL Studio", 7, keys);

    for (int i = 0; i < 10; ++i)
        tick();

    ASSERT_TRUE (fl::waitForAutomationThreads (30000));
    EXPECT_TRUE (daw->lastAddChannelToken.isEmpty() && daw->lastReorderToken.isEmpty());
    EXPECT_TRUE (events->events.empty());
    EXPECT_FALSE (diagnostic().exists());
}

TEST_F (FlTick, AMoveWaitsForFlRaisedAndFocused)
{
    const juce::String ask (R"(,"reorder":{"token":"m1","slot":2,"expected":[],"track":1})");
    // The missing permission is reported ahead of the empty slot list in this request, so the
    // thread's answer is known without a window to read.
    permissions->screenCapture = false;    // the thread then answers at once

    adapterAsks (ask);                      // raises FL, ends the tick
    EXPECT_EQ (workspace->raised, juce::StringArray (juce::String (flPid) + " FL Studio"));
    EXPECT_TRUE (daw->lastReorderToken.isEmpty());

    // The token is recorded when the move is taken, so an empty one shows that no thread was
    // started. The move needs both time since the raise and the main window in focus: here the
    // time is too short, and further down the wrong window has the focus.
    adapterAsks (ask, 60);                  // 60 ms after the raise
    adapterAsks (ask, 59);                  // 119 ms
    EXPECT_TRUE (daw->lastReorderToken.isEmpty());

    fl.focusWindow ("Fruity Limiter (Master)");
    adapterAsks (ask, 1);                   // 120 ms, but a plug-in window has the focus
    EXPECT_TRUE (daw->lastReorderToken.isEmpty());

    fl.focusWindow ("FL Studio 21 - Song");
    adapterAsks (ask, 500);
    EXPECT_EQ (daw->lastReorderToken, "m1");
    // Taking the move ends the wait for the raise, so its time goes back to 0 and a later move
    // starts with a raise of its own.
    EXPECT_EQ (daw->reorderRaiseMs, 0);
    ASSERT_TRUE (fl::waitForAutomationThreads (30000));

    const auto answer = parse (answerFile ("bridge-reorder.json").loadFileAsString());
    EXPECT_EQ (answer["token"].toString(), "m1");
    EXPECT_EQ (answer["error"].toString(), "Screen Recording permission is needed to locate FL's effect slots.");

    adapterAsks (ask);
    adapterAsks (ask, 200);
    EXPECT_EQ (workspace->raised.size(), 1) << "the same token is not taken again";
}

TEST_F (FlTick, RefreshRaisesFlOnceThenPostsCommandRWholeInOneTick)
{
    const juce::String ask (R"(,"refreshBrowser":true,"browserFocused":true)");

    adapterAsks (ask);   // raised
    EXPECT_EQ (workspace->raised, juce::StringArray (juce::String (flPid) + " FL Studio"));
    EXPECT_TRUE (events->events.empty());

    // the modifier goes with R: nothing of ours is down when the tick ends
    adapterAsks (ask);
    // Key down and key up come in a single tick. If they were spread over two, a stall between
    // them would leave the key pressed, and the user's own typing would mix with it.
    EXPECT_EQ (eventLog (*events), juce::StringArray ({ "key 15 down command", "key 15 up command" }));
    EXPECT_TRUE (events->stillDown().isEmpty());
    EXPECT_EQ (events->modifiersHeld(), mods::none);
    EXPECT_EQ (daw->refreshStage, 5);
    EXPECT_FALSE (answerFile ("bridge-refresh.json").exists());

    // FL gets 100 ms to act on the shortcut before the adapter is told to go on. After 99 ms there
    // is no answer; the next tick, 1 ms later, writes it.
    adapterAsks (ask, 99);
    EXPECT_FALSE (answerFile ("bridge-refresh.json").exists()) << "100 ms after the shortcut";
    adapterAsks (ask, 1);
    const auto answer = parse (answerFile ("bridge-refresh.json").loadFileAsString());
    EXPECT_EQ (answer["requestId"].toString(), daw->requestId);
    EXPECT_EQ (answer["error"].toString(), "");
    EXPECT_EQ (eventLog (*events).size(), 2);
    EXPECT_EQ (workspace->raised.size(), 1) << "FL was brought forward once";

    for (const auto& e : events->events)
        EXPECT_EQ (e.window, "FL Studio");

    const auto diag = parse (diagnostic().loadFileAsString());
    // The diagnostic is for finding out later how far a refresh came. Stage 5 is the one reached
    // once the shortcut has gone out.
    EXPECT_EQ ((int) diag["stage"], 5);
    EXPECT_EQ ((int) diag["flPid"], flPid);
    EXPECT_EQ ((int) diag["frontPid"], flPid);

    // the load's end lets nothing go: nothing is down
    daw->releaseRefreshModifier();
    // Both events of the shortcut are already in the log, so a third would be a release of
    // something that is not down.
    EXPECT_EQ (eventLog (*events).size(), 2);
}

TEST_F (FlTick, TheUserTakingTheFrontAwayEndsTheRefreshAndNothingBringsFlBack)
{
    const juce::String ask (R"(,"refreshBrowser":true,"browserFocused":true)");
    const juce::String lost ("FL lost focus before the browser refresh. Existing plugins were kept.");
    using Self = std::remove_pointer_t<decltype (this)>;
    using Event = RecordingInputEvents::Event;

    struct Case
    {
        const char* what;
        std::function<void (Self&)> arrange;   ///< after FL was raised
        juce::StringArray log;
    };

    const std::vector<Case> cases {
        { "another application comes in front", [&] (Self& t)
          {
              // The front is lost after the raise. At 20 ms that may still be the window manager
              // at work, so nothing is answered; at 20 + 80 = 100 ms it counts as the user's
              // choice and ends the refresh.
              t.workspace->frontPid = otherPid;
              t.adapterAsks (ask, 20);
              EXPECT_FALSE (answerFile ("bridge-refresh.json").exists()) << "the window manager may still be passing the front";
              t.adapterAsks (ask, 80);
          }, {} },
        { "the focus leaves as the shortcut goes out", [&] (Self& t)
          {
              // Unlike focused, which is asked before an event goes out and can stop it, keptFocus
              // reports on an event already posted. The key is therefore in the log, its release
              // follows so that it does not stay down, and the refresh still ends as lost focus.
              t.events->keptFocus = [] (const platform::InputEvents::Target&, const Event& e) { return ! (e.code == 15 && e.down); };
              t.adapterAsks (ask);
          }, { "key 15 down command", "key 15 up command" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A finished refresh belongs to its load, so each case needs a new connection and a new
        // load. TearDown() first waits for threads that may still use the old one.
        TearDown();
        SetUp();
        events->events.clear();

        adapterAsks (ask);   // raised
        c.arrange (*this);
        events->keptFocus = nullptr;

        ASSERT_TRUE (answerFile ("bridge-refresh.json").exists());
        EXPECT_EQ (parse (answerFile ("bridge-refresh.json").loadFileAsString())["error"].toString(), lost);
        EXPECT_EQ (eventLog (*events), c.log);
        EXPECT_TRUE (events->stillDown().isEmpty()) << events->stillDown().joinIntoString (", ");

        // FL in front again, the adapter still asking: nothing is raised or typed again
        workspace->frontPid = flPid;

        // The request has been answered, and the adapter repeating it must not start it over.
        // Otherwise FL would keep jumping in front of the window the user has chosen.
        for (int i = 0; i < 10; ++i)
            adapterAsks (ask);

        EXPECT_EQ (workspace->raised.size(), 1);
        EXPECT_EQ (eventLog (*events), c.log);
    }
}

TEST_F (FlTick, AShortcutFlsMainWindowDidNotTakeGoesOutOnceItDoes)
{
    const juce::String ask (R"(,"refreshBrowser":true,"browserFocused":true)");
    using Event = RecordingInputEvents::Event;

    // the focus is passing as R would go down: nothing goes out, and the next tick tries again
    bool refuse = true;
    events->focused = [&] (const platform::InputEvents::Target& target, const Event& e)
    {
        EXPECT_EQ (target.pid, flPid);
        EXPECT_EQ (target.name, "FL Studio");
        return ! (refuse && e.code == 15 && e.down);
    };

    // The first of these ticks raises FL and the other three try the shortcut. A refusal before
    // the key goes down is harmless, so the stage stays at 1 for another try and no error is
    // written.
    for (int i = 0; i < 4; ++i)
        adapterAsks (ask);

    EXPECT_TRUE (events->events.empty());
    EXPECT_FALSE (answerFile ("bridge-refresh.json").exists());
    EXPECT_EQ (daw->refreshStage, 1);

    refuse = false;
    adapterAsks (ask);
    EXPECT_EQ (eventLog (*events), juce::StringArray ({ "key 15 down command", "key 15 up command" }));
    adapterAsks (ask, 100);
    EXPECT_EQ (parse (answerFile ("bridge-refresh.json").loadFileAsString())["error"].toString(), "");
    EXPECT_EQ (workspace->raised.size(), 1);
    // The hook refers to a local of this test, while the recorder lives on in the fixture.
    events->focused = nullptr;
}

TEST_F (FlTick, AModifierTheUserHoldsIsWaitedForAWhile)
{
    const juce::String ask (R"(,"refreshBrowser":true,"browserFocused":true)");

    struct Case
    {
        const char* what;
        int held;
        double letGoAfterMs;   ///< < 0: held throughout
        juce::String error;
        // Whole shortcuts expected; each gives two events in the log, down and up.
        int strokes;
    };

    const juce::String held ("A modifier key was held down before the browser refresh. Existing plugins were kept.");

    for (const auto& c : { Case { "Shift of a Shift-click, let go", mods::shift, 300, "", 1 },
                           Case { "Alt, let go just in time", mods::option, 980, "", 1 },
                           Case { "Shift held throughout", mods::shift, -1, held, 0 },
                           // the shortcut's own Control up would end the user's press
                           Case { "Control, let go", mods::control | mods::command, 300, "", 1 },
                           Case { "Control held throughout", mods::control | mods::command, -1, held, 0 } })
    {
        SCOPED_TRACE (c.what);
        TearDown();
        SetUp();
        events->events.clear();
        events->userModifiers = c.held;

        adapterAsks (ask);   // raised
        double waited = 0;

        // The first pass is the tick that first sees the modifier. A key let go at 980 lets the
        // shortcut out in that same pass, and its answer comes 100 ms later at 1080, so the limit
        // of 1100 leaves just enough room for it.
        for (; waited <= 1100 && ! answerFile ("bridge-refresh.json").exists(); waited += 20)
        {
            if (c.letGoAfterMs >= 0 && waited >= c.letGoAfterMs)
                events->userModifiers = 0;

            adapterAsks (ask);
        }

        ASSERT_TRUE (answerFile ("bridge-refresh.json").exists());
        EXPECT_EQ (parse (answerFile ("bridge-refresh.json").loadFileAsString())["error"].toString(), c.error);
        EXPECT_EQ (eventLog (*events).size(), c.strokes * 2) << eventLog (*events).joinIntoString ("; ");
        events->userModifiers = 0;
    }
}

TEST_F (FlTick, ALayoutWithoutRIsSaidSoAtOnce)
{
    const juce::String ask (R"(,"refreshBrowser":true,"browserFocused":true)");
    events->untypable = { platform::keys::keyCodeForCharacter ('r') };

    adapterAsks (ask);
    // The answer comes from the very first tick, before FL is raised. Bringing FL forward would
    // take the user's window away for a shortcut that cannot be typed.
    ASSERT_TRUE (answerFile ("bridge-refresh.json").exists()) << "no wait for what cannot come";
    EXPECT_EQ (parse (answerFile ("bridge-refresh.json").loadFileAsString())["error"].toString(),
               "FL's browser refresh (Control+R) cannot be typed on the keyboard layout in use. Existing plugins were kept.");
    EXPECT_TRUE (workspace->raised.isEmpty());
    EXPECT_TRUE (events->events.empty());
}

TEST_F (FlTick, AStallAfterTheRaiseWhileTheUserLeftIsTheUserLeaving)
{
    const juce::String ask (R"(,"refreshBrowser":true,"browserFocused":true)");

    struct Case
    {
        const char* what;
        int front;            ///< in front once the machine comes back
        int userModifiers;    ///< held throughout
        juce::String error;
    };

    const juce::String lost ("FL lost focus before the browser refresh. Existing plugins were kept.");

    for (const auto& c : { Case { "the user went to their window", otherPid, 0, lost },
                           Case { "the user went to their window, Shift held", otherPid, mods::shift, lost },
                           Case { "FL kept the front, Shift held", flPid, mods::shift,
                                  "A modifier key was held down before the browser refresh. Existing plugins were kept." } })
    {
        SCOPED_TRACE (c.what);
        TearDown();
        SetUp();
        events->events.clear();
        events->userModifiers = c.userModifiers;

        adapterAsks (ask);   // raised
        EXPECT_EQ (daw->refreshStage, 1);

        // One more tick lets the wait for the modifier begin before the stall. After 3 s that wait
        // is over as well, so two reasons are ready at once and the test shows which is told.
        if (c.userModifiers != 0)
            adapterAsks (ask);   // the modifier is seen, and waited for

        // the machine stalls for 3 s; meanwhile the user's window comes in front
        workspace->frontPid = c.front;
        // A single late tick in which the time limits have all run out. The front decides the
        // message: if another application has it, the user left, even with Shift held; if FL has
        // it, the held key is the reason.
        adapterAsks (ask, 3000);

        ASSERT_TRUE (answerFile ("bridge-refresh.json").exists());
        EXPECT_EQ (parse (answerFile ("bridge-refresh.json").loadFileAsString())["error"].toString(), c.error);
        EXPECT_TRUE (events->events.empty());
        EXPECT_EQ (workspace->raised.size(), 1);
        events->userModifiers = 0;
    }
}

TEST_F (FlTick, AMainWindowThatCannotBeToldTakesNoKeys)
{
    // The workspace can no longer say which of FL's windows is the main one. Keys sent then might
    // land in a plug-in's window, so both the refresh and the move are answered with an error and
    // nothing is posted.
    workspace->mainUnclear = true;
    fl.focusWindow ("Fruity Limiter (Master)");

    adapterAsks (R"(,"refreshBrowser":true,"browserFocused":true)");
    adapterAsks (R"(,"refreshBrowser":true,"browserFocused":true)");
    EXPECT_EQ (parse (answerFile ("bridge-refresh.json").loadFileAsString())["error"].toString(),
               "FL's main window could not be told from its other windows. Existing plugins were kept.");

    const juce::String move (R"(,"reorder":{"token":"m1","slot":2,"expected":[],"track":1})");
    adapterAsks (move);
    adapterAsks (move, 200);
    EXPECT_EQ (parse (answerFile ("bridge-reorder.json").loadFileAsString())["error"].toString(),
               "FL's main window could not be told from its other windows. Effects were kept.");
    EXPECT_TRUE (events->events.empty());
}

TEST_F (FlTick, TheUserTakingTheFrontAwayBeforeTheMoveEndsIt)
{
    const juce::String move (R"(,"reorder":{"token":"m1","slot":2,"expected":[],"track":1})");
    adapterAsks (move);   // raised
    workspace->frontPid = otherPid;
    // 40 ms after the raise the lost front is still put down to the window manager; with the next
    // 60 ms it is 100 ms and taken as the user leaving. The refresh follows the same rule.
    adapterAsks (move, 40);
    EXPECT_FALSE (answerFile ("bridge-reorder.json").exists()) << "the window manager may still be passing the front";
    adapterAsks (move, 60);
    ASSERT_TRUE (answerFile ("bridge-reorder.json").exists());
    EXPECT_EQ (parse (answerFile ("bridge-reorder.json").loadFileAsString())["error"].toString(),
               "FL lost focus before the slot move. Effects were kept.");

    // FL coming back to the front does not revive the move. Its token is already answered, so it
    // is neither raised again nor left busy.
    workspace->frontPid = flPid;
    adapterAsks (move, 200);
    EXPECT_EQ (workspace->raised.size(), 1) << "nothing brings FL back";
    EXPECT_FALSE (daw->reorderBusy->load());
    EXPECT_TRUE (events->events.empty());
}

TEST_F (FlTick, RefreshWithoutEventPermissionStaysAtStageZero)
{
    // Without leave to post events the refresh cannot begin, so it stays at stage 0 and no answer
    // is written. The diagnostic is the only trace, and it shows which permission is missing.
    permissions->postEvents = false;
    const juce::String ask (R"(,"refreshBrowser":true,"browserFocused":true)");
    adapterAsks (ask);

    const auto diag = parse (diagnostic().loadFileAsString());
    EXPECT_EQ ((int) diag["stage"], 0);
    EXPECT_EQ ((int) diag["accessibility"], 1);
    EXPECT_FALSE ((bool) diag["postEvents"]);
    EXPECT_EQ ((int) diag["flPid"], flPid);

    // With the file gone, a second one written during the next ten ticks would be noticed. It is
    // written when the stage changes and not on each tick, which would mean a disk write every 20
    // ms.
    diagnostic().deleteFile();

    for (int i = 0; i < 10; ++i)
        adapterAsks (ask);

    EXPECT_EQ (daw->refreshStage, 0);
    EXPECT_FALSE (diagnostic().exists()) << "one diagnostic per stage";
    EXPECT_TRUE (events->events.empty());
    EXPECT_FALSE (answerFile ("bridge-refresh.json").exists());
}

TEST_F (FlTick, FlNotKeptInFrontIsToldToTheAdapter)
{
    // the window manager refused FL's activation, or another window took the front back
    workspace->frontPid = otherPid;

    // the refresh: no key goes out, and the adapter learns why before its own limit
    const juce::String refresh (R"(,"refreshBrowser":true,"browserFocused":true)");
    adapterAsks (refresh);
    // The first ask starts the limit. This tick comes 40 ms before its end and has to stay silent;
    // the next, 60 ms later, is 20 ms past it and gets the answer.
    adapterAsks (refresh, DawConnection::flFrontLimitMs - 40);
    EXPECT_FALSE (answerFile ("bridge-refresh.json").exists());
    adapterAsks (refresh, 60);
    ASSERT_TRUE (answerFile ("bridge-refresh.json").exists());
    const auto refreshAnswer = parse (answerFile ("bridge-refresh.json").loadFileAsString());
    EXPECT_EQ (refreshAnswer["requestId"].toString(), daw->requestId);
    EXPECT_EQ (refreshAnswer["error"].toString(), "FL could not be kept in front before loading. Existing plugins were kept.");
    EXPECT_TRUE (events->events.empty());

    // the move: FL raised once it was in front, then another window holds the focus
    const juce::String move (R"(,"reorder":{"token":"m1","slot":2,"expected":[],"track":1})");
    workspace->frontPid = flPid;
    adapterAsks (move);
    EXPECT_EQ (workspace->raised.size(), 1);
    fl.focusWindow ("Notes");

    // The raise starts this limit. Twelve ticks reach 2,400 ms, still inside it, and the
    // thirteenth at 2,600 ms is past it.
    for (int i = 0; i < 12; ++i)   // 2,400 ms
        adapterAsks (move, 200);

    EXPECT_FALSE (answerFile ("bridge-reorder.json").exists());
    adapterAsks (move, 200);
    ASSERT_TRUE (answerFile ("bridge-reorder.json").exists());
    const auto moveAnswer = parse (answerFile ("bridge-reorder.json").loadFileAsString());
    EXPECT_EQ (moveAnswer["token"].toString(), "m1");
    EXPECT_EQ (moveAnswer["error"].toString(), "FL could not be kept in front before the slot move. Effects were kept.");

    // answered once; no move was started
    answerFile ("bridge-reorder.json").deleteFile();
    // With the answer deleted, a second answer to the same token would bring the file back.
    adapterAsks (move, 200);
    EXPECT_FALSE (answerFile ("bridge-reorder.json").exists());
    EXPECT_FALSE (daw->reorderBusy->load());
    EXPECT_TRUE (events->events.empty());
}

TEST_F (FlTick, TheFrontLimitRunsFromWhenTheAdapterAsked)
{
    // the adapter's 3 s wait for the refresh starts when it asks; the
    // application's 2.5 s start at the same instant, however late the
    // request reaches it. An instant that cannot be the adapter's (ahead of
    // the wall clock, older than a load lasts) counts from first sight.
    struct Case
    {
        const char* label;
        double age;       ///< how long before the application sees it the adapter asked
        // Seen late, the request is already 1500 ms old, so 980 more make 2480, inside the limit
        // of 2500, and the 40 after that make 2520. The other two cases count from first sight,
        // where exactly 2500 is still silent and 2540 is not.
        double quietMs;   ///< from first sight, the last tick without an answer
    };

    workspace->frontPid = otherPid;

    for (const auto& c : { Case { "seen late", 1500, 980 }, Case { "ahead of the clock", -5000, 2500 },
                           Case { "older than a load", 40000, 2500 } })
    {
        SCOPED_TRACE (c.label);
        const auto askedAt = (double) clock->now().toMilliseconds() - c.age;
        const auto ask = R"(,"refreshBrowser":true,"browserFocused":true,"refreshAskedAt":)" + juce::String ((juce::int64) askedAt);

        // No time passes in this tick, so the first sight falls on the instant askedAt was
        // reckoned from and the ages above hold exactly.
        adapterAsks (ask, 0);
        adapterAsks (ask, c.quietMs);
        EXPECT_FALSE (answerFile ("bridge-refresh.json").exists());
        adapterAsks (ask, 40);
        ASSERT_TRUE (answerFile ("bridge-refresh.json").exists());
        EXPECT_EQ (parse (answerFile ("bridge-refresh.json").loadFileAsString())["error"].toString(),
                   "FL could not be kept in front before loading. Existing plugins were kept.");

        // the next load
        answerFile ("bridge-refresh.json").deleteFile();
        // Just over 30 s lets the pending load run out. The next case then gets a load of its own,
        // with nothing already answered for it; FL has to be reported again before it can start.
        tick (30001);
        ASSERT_FALSE (daw->isLoadPending());
        report ("FL Studio", 7);
        ASSERT_EQ (daw->load ("ZamComp", "VST3", false, {}, -1, false, false, {}), "Loading ZamComp on Insert 1 - Vocals...");
    }
}

TEST_F (FlTick, TheFocusedWindowGatesTheKeys)
{
    const juce::String ask (R"(,"refreshBrowser":true,"browserFocused":true)");
    fl.focusWindow ("Fruity Limiter (Master)");

    for (int i = 0; i < 4; ++i)
        adapterAsks (ask);

    // FL was raised, which brings the stage to 1, but the focus is in a plug-in's window. The
    // three ticks after the raise post nothing, since Command+R would go to the plug-in.
    EXPECT_EQ (daw->refreshStage, 1);
    EXPECT_TRUE (events->events.empty());
}
}
}
