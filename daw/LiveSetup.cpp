#include "daw/LiveSetup.h"

#include "daw/AccessibleReads.h"

#include <cmath>

namespace studio::live
{
using platform::AccessibleValue;
namespace ax = platform::accessibility;

const juce::StringArray adapterNames { "KXQ_Studio_Live", "KXQ Studio Live" };

namespace
{
constexpr float messagingTimeout = 0.04f;
constexpr int maxDepth = 16, maxNodes = 1000, maxChildren = 1000;
constexpr double walkMs = 220.0;
/** How long the Control Surface rows must read the same before "no slot":
    longer than the pauses between rows that a loaded Live has shown them
    with (up to 3.5 s). */
constexpr double settledMs = 4000.0;
/** How long the Control Surface page is watched for its rows: a page that
    shows none, or none read whole, in that time has shown no controls. Rows
    read whole are watched on until they settle, up to the setup's time. */
constexpr double watchMs = 7000.0;

// Every wait is a time on the clock, never a count of tries: on a busy
// machine, or with a busy Live, each try takes longer.
constexpr double frontWaitMs = 1000.0;   ///< for Live to come in front
constexpr double windowLookMs = 1500.0;  ///< for Live to answer for its windows at all
constexpr double windowShowMs = 3000.0;  ///< for the Settings window the shortcut asked for
constexpr double tabMs = 3000.0;         ///< for the MIDI tab to be read and pressed
constexpr double menuMs = 1500.0;        ///< for a menu's entry to show once its pop-up was pressed
constexpr double lateAnswerMs = 500.0;   ///< for a press answered late to show in the slot
/** No step of the setup starts later than this after it began; only putting
    a reloaded slot back and closing the window the setup opened go on. */
constexpr double setupMs = 15000.0;
/** How long a reloaded slot is read back, and put back where it shows
    anything but the adapter. */
constexpr double restoreMs = 4000.0;
/** How long a reading of a slot waits for Live's answer: a reading blocks
    nothing of the user's, and one left unanswered says nothing. */
constexpr float readBackTimeout = 0.5f;
/** How long the Settings window the setup opened is looked for and closed. */
constexpr double closeMs = 3000.0;
/** A slot that shows something else this long after our last press there
    did not take it. */
constexpr double takenMs = 1000.0;

// Key codes of the ANSI keyboard; the Command modifier reaches Live as the
// event layer maps it (Control on Linux, which is Live's own Settings
// shortcut there).
constexpr int commaKey = 43;

const juce::String pausedDetail ("Connection paused. Return to Studio and click Connect Live again.");
const juce::String focusLostDetail ("Connection paused because Live lost focus. Click Connect Live again.");
const juce::String reloadFailedDetail ("Live could not reload its Studio connection.");
const juce::String slotFailedDetail ("Live could not open an available connection slot. Click Connect Live again.");
const juce::String noSlotDetail ("Live has no available connection slot. Existing controllers were kept.");
const juce::String noControlsDetail ("Studio could not find Live's connection controls. Click Connect Live to try again.");
const juce::String restartDetail ("Save your Live set, then close and reopen Live once. Studio will finish connecting automatically.");

using accessible::element;
using accessible::elements;

int pressCode (const AccessibleRef& e)
{
    return e != nullptr ? e->performAction ("AXPress") : ax::failure;
}

bool press (const AccessibleRef& e)
{
    return pressCode (e) == ax::success;
}

/** One setup run: the services, Live's process and the shared flag. */
struct Run
{
    const Services& services;
    int pid;
    const std::shared_ptr<std::atomic<bool>>& alive;
    AccessibleRef app;
    double deadline = 0; ///< no step starts after this (millisecond counter)

    bool timeLeft() const { return now() < deadline; }

    bool connectionGone() const { return alive == nullptr || ! alive->load(); }

    /** The connection still exists and Live is in front at this look. */
    bool inFront() const
    {
        return alive != nullptr && alive->load() && services.workspace != nullptr
            && services.workspace->frontmost().pid == pid;
    }

    /** Live is active: the connection still exists and Live is in front, or
        comes back there within 250 ms. While a window or a menu of Live's
        opens or closes, the window manager may name no active window for a
        moment (longer on a busy machine), which is no move of the user's. */
    bool active() const
    {
        if (inFront())
            return true;

        for (const int ms : { 50, 200 })
        {
            if (alive == nullptr || ! alive->load())
                return false;

            sleep (ms);

            if (inFront())
                return true;
        }

        return false;
    }

    double now() const
    {
        return services.clock != nullptr ? services.clock->millisecondCounter() : juce::Time::getMillisecondCounterHiRes();
    }

    void sleep (int ms) const
    {
        if (services.sleep != nullptr)
            services.sleep (ms);
        else
            juce::Thread::sleep (ms);
    }

    /** A whole key stroke to Live, only while one of its windows (the
        main one, its Settings window) holds the focus: nothing is brought
        forward, and a Live that is not in front gets no key. True when it
        went out; a key refused while Live stays active (as confirmed over
        250 ms) is tried again, a few times. */
    bool key (int code, int modifierFlags) const
    {
        for (int attempt = 0; services.events != nullptr && attempt < 3; ++attempt)
        {
            if (services.events->strokeKeyTo ({ pid, {}, true }, code, modifierFlags)
                != platform::InputEvents::Delivery::notPosted)
                return true;

            if (! active())
                return false;
        }

        return false;
    }

    /** The Settings window, from one reading of Live's windows; answered
        tells whether every read of it was answered in time (a busy Live
        leaves some unanswered: then a window not found may be there). */
    AccessibleRef settingsWindow (bool& answered) const
    {
        const auto unansweredBefore = accessible::unansweredReads();
        const auto seen = app->snapshot();
        AccessibleRef found;

        for (const auto& window : elements (seen != nullptr ? seen : app, "AXWindows", SIZE_MAX))
        {
            const auto title = attribute (window, "AXTitle");

            if (title.containsIgnoreCase ("Settings") || title.containsIgnoreCase ("Preferences"))
            {
                found = window;
                break;
            }
        }

        answered = accessible::unansweredReads() == unansweredBefore;
        return found;
    }

    /** Whether a menu item is an entry of popup's own list: its way up,
        every step of it read, leads to popup itself. Only the menu our
        press opened is ours: an entry of another pop-up's list (a drop-down
        holds its list whether it is open or not, as a combo box reads over
        AT-SPI, and pressing an entry of a closed list chooses it in that
        pop-up), of a list shown apart with no way back to a pop-up (one the
        user had open), or one whose way up was not answered, is left alone. */
    static bool inPopUp (const AccessibleRef& item, const AccessibleRef& popup)
    {
        if (popup == nullptr)
            return false;

        auto e = item;

        for (int level = 0; level < 4; ++level)
        {
            AccessibleValue up;

            if (e->attribute ("AXParent", up) != ax::success || up.type != AccessibleValue::Type::element || up.element == nullptr)
                return false;

            e = up.element;

            if (e->isSameElement (*popup))
                return true;

            AccessibleValue role;

            if (e->attribute ("AXRole", role) != ax::success || role.type != AccessibleValue::Type::text)
                return false;

            if (role.text == "AXPopUpButton" || role.text == "AXWindow" || role.text == "AXApplication")
                return false;
        }

        return false;
    }

    /** Presses the first menu item named one of names, in the open menu of
        popup, the focused element or anywhere in Live (tries 100 ms apart
        for up to 1.5 s, none started after until, the first always);
        Escape closes the menu when none was chosen. menuSeen tells
        whether any menu item was seen; menuReadFully whether some walk saw
        menu items and read every element it meant to, each read answered,
        and no press went unanswered: only then is a name missing from the
        menu known to be missing. A press that a busy Live left unanswered
        may have chosen the item all the same, or come before the menu could
        take it: the pop-up is read again to see what it holds, and the item
        is pressed again while it still shows. */
    bool pickFromMenu (const AccessibleRef& popup, const juce::StringArray& names, double until, bool* menuSeen = nullptr,
                       bool* menuReadFully = nullptr) const
    {
        bool chosen = false, sawItems = false, answered = true, pressUnanswered = false, pressedThisTry = false;
        const auto chooser = [&] (const AccessibleRef& e)
        {
            if (chosen)
                return;

            AccessibleValue role;

            if (e->attribute ("AXRole", role) == ax::cannotComplete)
                answered = false;

            if (role.type != AccessibleValue::Type::text || role.text != "AXMenuItem")
                return;

            sawItems = true;

            if (menuSeen != nullptr)
                *menuSeen = true;

            AccessibleValue title;

            if (e->attribute ("AXTitle", title) == ax::cannotComplete)
                answered = false;

            if (title.type != AccessibleValue::Type::text || ! names.contains (title.text))
                return;

            // An entry left alone here (another slot's, or of a list not
            // known to be ours) still shows that Live offers the name: a walk
            // that met one has not read a menu without it.
            if (! inPopUp (e, popup))
            {
                answered = false;
                return;
            }

            if (pressedThisTry || ! active())
                return;

            pressedThisTry = true;
            const auto code = pressCode (e);

            if (code == ax::success)
                chosen = true;
            else if (code == ax::cannotComplete)
                pressUnanswered = true;
        };

        // What the pop-up shows once Live has caught up says whether an
        // unanswered press chose (a fresh reading: a snapshot keeps the value
        // it first read).
        const auto popupHolds = [&]
        {
            const auto fresh = popup != nullptr ? popup->snapshot() : nullptr;
            const auto& from = fresh != nullptr ? fresh : popup;
            AccessibleValue value;
            return from != nullptr && from->attribute ("AXValue", value) == ax::success
                && value.type == AccessibleValue::Type::text && names.contains (value.text);
        };

        const auto triesEnd = juce::jmin (until, now() + menuMs);

        for (bool first = true; ! chosen && (first || now() < triesEnd); first = false)
        {
            if (! active())
                break;

            pressedThisTry = false;

            for (const auto& root : { popup, element (app, "AXFocusedUIElement"), app })
            {
                bool complete = false;
                sawItems = false;
                answered = true;
                visit (services, root, chooser, &complete);

                if (menuReadFully != nullptr && sawItems && complete && answered && ! pressUnanswered)
                    *menuReadFully = true;

                if (chosen || pressedThisTry)
                    break;
            }

            if (! chosen && pressUnanswered && active())
                chosen = popupHolds();

            if (! chosen && now() < triesEnd)
                sleep (100);
        }

        // A press left unanswered on the last try may still be taken.
        for (const auto lateEnd = now() + lateAnswerMs; pressUnanswered && ! chosen && now() < lateEnd && active();)
        {
            sleep (100);
            chosen = popupHolds();
        }

        if (pressUnanswered && menuReadFully != nullptr)
            *menuReadFully = false;

        // the menu this step opened is closed: with Escape while Live holds
        // the focus, else without taking the front back
        if (! chosen && ! key (platform::keys::escape, platform::modifiers::none) && services.events != nullptr)
            services.events->closeOpenMenus (pid);

        return chosen;
    }

    /** Opens popup and chooses "None" or the adapter in it. A press that a
        busy Live left unanswered may have opened the menu all the same. */
    bool choose (const AccessibleRef& popup, bool none, double until) const
    {
        if (! active())
            return false;

        if (const auto opened = pressCode (popup); opened != ax::success && opened != ax::cannotComplete)
            return false;

        return pickFromMenu (popup, none ? juce::StringArray { "None" } : adapterNames, until);
    }

    /** What the slot of popup shows now, read afresh (a snapshot keeps the
        value it first read) and given time to be answered; code is the
        read's answer. */
    juce::String slotValue (const AccessibleRef& popup, int& code) const
    {
        const auto fresh = popup != nullptr ? popup->snapshot() : nullptr;

        if (fresh != nullptr)
            fresh->setMessagingTimeout (readBackTimeout);

        const auto& from = fresh != nullptr ? fresh : popup;
        AccessibleValue value;
        code = from != nullptr ? from->attribute ("AXValue", value) : ax::failure;
        return value.type == AccessibleValue::Type::text ? value.text : juce::String();
    }

    /** Reload: "None", then the adapter again, in the slot that held it.
        However that ends, the slot is read back until it holds the adapter
        (two readings in a row), and put back where it shows anything else
        a while after our last press there, for up to 4 s: the user's
        working connection is never left at "None" unsaid. The adapter is
        reloaded when the slot left it and took it again. */
    std::pair<juce::String, juce::String> reload (const AccessibleRef& popup, const juce::String& held) const
    {
        bool left = choose (popup, true, deadline), reloaded = false;

        if (left)
        {
            sleep (250);
            reloaded = choose (popup, false, deadline);
        }

        const auto end = now() + restoreMs;
        auto lastPress = now();
        int holding = 0, code = ax::success;
        juce::String shown;    ///< what the last answered reading showed
        bool read = false;     ///< whether any reading was answered
        bool lostFront = false;

        for (;;)
        {
            int answer = ax::failure;
            const auto value = slotValue (popup, answer);

            if (answer == ax::success)
            {
                shown = value;
                read = true;
                holding = adapterNames.contains (value) ? holding + 1 : 0;
                left = left || holding == 0;
            }
            else
            {
                code = answer;
            }

            if (holding >= 2 || now() >= end || connectionGone())
                break;

            // put back on the last answer seen: later readings a loaded Live
            // left unanswered do not hold it off
            if (read && holding == 0 && now() - lastPress >= takenMs)
            {
                // Put back, only while Live is in front: opening a menu of
                // Live's would take the user's keys and clicks elsewhere.
                if (! active())
                {
                    lostFront = true;
                    break;
                }

                reloaded = choose (popup, false, end);
                lastPress = now();
                continue;
            }

            sleep (150);
        }

        const auto adapter = adapterNames.contains (held) ? held : adapterNames[0];

        if (holding > 0)
            return left && reloaded ? std::pair<juce::String, juce::String> { "waiting", "Connecting to Live..." }
                            : std::pair<juce::String, juce::String> { "error", reloadFailedDetail + " Its Control Surface slot still holds "
                                                                                  + shown + ". Click Connect Live to retry." };

        const auto fix = " Choose " + adapter + " there in Live's Settings (Link, Tempo & MIDI), then click Connect Live.";

        if (! read)
            return { "error", reloadFailedDetail + (code == ax::cannotComplete
                                                    ? " Live did not answer when Studio read its Control Surface slot back:"
                                                    : " Studio could not read its Control Surface slot back:")
                              + " check that it holds " + adapter + " in Live's Settings (Link, Tempo & MIDI), then click Connect Live." };

        const auto showing = " its Control Surface slot shows " + (shown.isNotEmpty() ? shown : juce::String ("nothing"))
                           + " instead of " + adapter + ".";

        if (lostFront)
            return { "error", "Connection paused because Live lost focus while Studio reloaded its connection:" + showing + fix };

        return { "error", reloadFailedDetail + " Studio could not put it back:" + showing + fix };
    }

    std::pair<juce::String, juce::String> configure (const AccessibleRef& window) const
    {
        // The MIDI tab. A walk that a busy Live left unfinished (out of
        // time, or a read unanswered) before the tab was pressed has not
        // seen the whole window: it is walked again, as the slots are. So is
        // one whose press on the tab went unanswered: a Live still laying out
        // the window it has just opened answers late, or not at all, and the
        // tab is pressed again until a press is answered (a tab pressed twice
        // stays chosen).
        bool tabPressed = false, tabPressUnanswered = false;
        const auto tabEnd = juce::jmin (deadline, now() + tabMs);

        for (bool first = true; ! tabPressed && (first || now() < tabEnd) && active(); first = false)
        {
            bool complete = false, pressUnanswered = false;
            const auto unansweredBefore = accessible::unansweredReads();

            visit (services, window, [&] (const AccessibleRef& e)
            {
                if (tabPressed)
                    return;

                const auto role = attribute (e, "AXRole");

                if (role != "AXRadioButton" && role != "AXButton" && role != "AXRow")
                    return;

                const auto text = attribute (e, "AXDescription") + " " + attribute (e, "AXTitle") + " " + attribute (e, "AXValue");

                if ((text.contains ("Tempo & MIDI") || text.contains ("Link/MIDI")) && ! pressUnanswered && active())
                {
                    const auto code = pressCode (e);
                    tabPressed = code == ax::success;
                    pressUnanswered = code == ax::cannotComplete;
                }
            }, &complete);

            tabPressUnanswered = tabPressUnanswered || pressUnanswered;

            if (tabPressed || (complete && ! pressUnanswered && accessible::unansweredReads() == unansweredBefore))
                break;

            sleep (120);
        }

        sleep (200);

        // The Control Surface choices, watched until a free slot or the
        // adapter shows, or the rows have read the same for the settling
        // time: rows may show late, or one at a time, and a reading of some
        // of them is no reading of Live's slots. "No slot" rests only on the
        // readings since the last change, whatever changed before; a page
        // that shows no rows read whole within the watch, or rows still
        // changing when the setup's time is up, gives the could-not-find
        // sentence. While rows show but none is
        // free, each pass takes the time a walk may take (its budget, then
        // the pause), so rows that keep coming are seen come.
        AccessibleRef adapterPopup, freePopup;
        juce::String adapterHeld;   ///< what the adapter's slot showed
        bool adapterChosen = false, settled = false;

        // A pop-up's help text is one more read from Live for each pop-up in
        // each pass, which a loaded machine makes long enough to end the walk
        // before the last rows: it is read once per pop-up (a row made anew
        // is a new pop-up) and kept for the passes after.
        std::vector<std::pair<AccessibleRef, juce::String>> helps;
        const auto help = [&] (const AccessibleRef& e)
        {
            for (const auto& [popup, text] : helps)
                if (popup->isSameElement (*e))
                    return text;

            AccessibleValue read;
            const auto code = accessible::read (e, "AXHelp", read);
            const auto text = read.type == AccessibleValue::Type::text ? read.text : juce::String();

            if (code != ax::cannotComplete)
                helps.emplace_back (e, text);

            return text;
        };
        juce::StringArray stillRows;   ///< the rows as the whole readings since the last change read them
        int stillReadings = 0;          ///< how many whole readings read them so
        double stillSince = 0;          ///< when the first of those readings ended
        const auto watchStart = now();

        for (;;)
        {
            if (! active())
                break;

            // A pass is a reading of every slot only when no read of it went
            // unanswered (a row's texts among them: one read unanswered would
            // read as a row changed) and the walk was not cut short; one that
            // is not says nothing about whether the rows changed.
            bool answered = true, complete = false;
            juce::StringArray rows;
            const auto passStart = now();
            const auto unansweredBefore = accessible::unansweredReads();

            visit (services, window, [&] (const AccessibleRef& e)
            {
                AccessibleValue role;

                if (e->attribute ("AXRole", role) == ax::cannotComplete)
                    answered = false;

                if (role.type != AccessibleValue::Type::text || role.text != "AXPopUpButton")
                    return;

                const auto text = attribute (e, "AXDescription") + " " + attribute (e, "AXTitle") + " " + help (e);
                const bool surface = (text.contains ("Remote Script") && text.contains ("Type"))
                                  || (text.containsIgnoreCase ("Control Surface") && ! text.containsIgnoreCase ("Input")
                                      && ! text.containsIgnoreCase ("Output"));

                if (! surface)
                    return;

                AccessibleValue read;

                if (e->attribute ("AXValue", read) == ax::cannotComplete)
                    answered = false;

                const auto value = read.type == AccessibleValue::Type::text ? read.text : juce::String();
                rows.add (text + "\n" + value);

                if (adapterNames.contains (value))
                {
                    adapterChosen = true;

                    if (adapterPopup == nullptr)
                    {
                        adapterPopup = e;
                        adapterHeld = value;
                    }
                }
                else if (value == "None" && freePopup == nullptr)
                {
                    freePopup = e;
                }
            }, &complete);

            if (freePopup != nullptr || adapterChosen)
                break;

            if (complete && answered && accessible::unansweredReads() == unansweredBefore)
            {
                const auto readAt = now();

                if (rows.isEmpty() || stillReadings == 0 || rows != stillRows)
                {
                    // no rows yet, or rows other than before: still from here on at most
                    stillRows = rows;
                    stillReadings = rows.isEmpty() ? 0 : 1;
                    stillSince = readAt;
                }
                else if (++stillReadings >= 2 && readAt - stillSince >= settledMs)
                {
                    settled = true;
                    break;
                }
            }

            // Rows read whole and none free are watched until they settle
            // (they may still be coming one at a time), up to the setup's
            // time; a page that showed none read whole, only for the watch.
            if (now() >= (stillReadings > 0 ? deadline : juce::jmin (deadline, watchStart + watchMs)))
                break;

            const auto walked = now() - passStart;
            sleep (rows.isEmpty() ? 120 : 120 + juce::jmax (0, (int) std::ceil (walkMs - walked)));
        }

        if (adapterChosen)
            return reload (adapterPopup, adapterHeld);

        if (freePopup != nullptr)
        {
            if (! active())
                return { "error", focusLostDetail };

            // A press that a busy Live left unanswered in time may still
            // have opened the menu: only a menu never seen then says the
            // slot did not open.
            const auto opened = pressCode (freePopup);

            if (opened != ax::success && opened != ax::cannotComplete)
                return { "error", slotFailedDetail };

            bool menuSeen = false, menuReadFully = false;

            if (pickFromMenu (freePopup, adapterNames, deadline, &menuSeen, &menuReadFully))
                return { "waiting", "Live is set up. Waiting for its connection..." };

            if (opened != ax::success && ! menuSeen)
                return { "error", slotFailedDetail };

            // The menu was searched to the end only while Live stayed in front.
            if (! active())
                return { "error", focusLostDetail };

            // "Not in the menu" (so Live must restart) only after a reading
            // of the whole menu: a walk that ran out of time, or a menu never
            // seen, says nothing about what Live offers.
            return menuReadFully ? std::pair<juce::String, juce::String> { "restart", restartDetail }
                                 : std::pair<juce::String, juce::String> { "error", noControlsDetail };
        }

        // A scan cut short by another application says nothing about Live's slots.
        if (! active())
            return { "error", focusLostDetail };

        // "No slot" only once the rows, read whole, have stopped changing: a
        // walk that ran out of time, came before the rows or saw them still
        // coming saw too little to say so.
        // (A tab whose presses all went unanswered may have been chosen: the
        // rows, read whole and still, show that it was.)
        return { "error", (tabPressed || tabPressUnanswered) && settled ? noSlotDetail : noControlsDetail };
    }
};
}

juce::String attribute (const AccessibleRef& e, const juce::String& name)
{
    return accessible::text (e, name);
}

int visit (const Services& services, const AccessibleRef& root, const std::function<void (const AccessibleRef&)>& visitor,
           bool* complete)
{
    const auto now = [&] { return services.clock != nullptr ? services.clock->millisecondCounter()
                                                             : juce::Time::getMillisecondCounterHiRes(); };
    // The bulk read of a snapshot is one read of the application, bounded
    // by its own time-out; the walk's time starts once it is in, so a busy
    // application that took long to answer it still has its tree walked.
    auto start = root != nullptr ? root->snapshot() : nullptr;
    const auto deadline = now() + walkMs;
    int counter = 0, seen = 0;
    bool cut = false;

    std::function<void (const AccessibleRef&, int)> walk = [&] (const AccessibleRef& e, int depth)
    {
        if (e == nullptr || depth > maxDepth)
            return;

        if (counter++ >= maxNodes || now() > deadline)
        {
            cut = true;
            return;
        }

        ++seen;
        visitor (e);

        // Children a busy application left unanswered are elements not read.
        AccessibleValue children;

        if (e->attribute ("AXChildren", children) == ax::cannotComplete)
            cut = true;

        if (children.type != AccessibleValue::Type::elements)
            return;

        if (children.elements.size() > (size_t) maxChildren)
            children.elements.resize ((size_t) maxChildren);

        for (const auto& child : children.elements)
            walk (child, depth + 1);
    };

    walk (start != nullptr ? start : root, 0);

    if (complete != nullptr)
        *complete = ! cut;

    return seen;
}

std::pair<juce::String, juce::String> setLiveSurface (const Services& services, int pid,
                                                      const std::shared_ptr<std::atomic<bool>>& alive)
{
    Run run { services, pid, alive, services.accessibility != nullptr ? services.accessibility->application (pid) : nullptr };

    // A Live that shows nothing to the accessibility service has no controls to drive.
    if (run.app == nullptr)
        return { "error", noControlsDetail };

    run.app->setMessagingTimeout (messagingTimeout);
    const auto start = run.now();
    run.deadline = start + setupMs;

    while (! run.inFront() && run.now() - start < frontWaitMs)
        run.sleep (50);

    // Live was not brought in front within that second: nothing is sent or pressed.
    if (! run.inFront())
        return { "error", pausedDetail };

    // A Live too busy to answer has not said whether its Settings window is
    // open: look again before sending the shortcut, which would open it.
    bool answered = false;
    auto window = run.settingsWindow (answered);

    for (const auto lookEnd = run.now() + windowLookMs; window == nullptr && ! answered && run.now() < lookEnd && run.active();)
    {
        run.sleep (100);
        window = run.settingsWindow (answered);
    }

    const bool wasOpen = window != nullptr;
    bool opened = false; // the shortcut went out, so the window is ours to close

    if (! wasOpen && answered)
    {
        // a shortcut Live did not get opened nothing: the step ends as Live lost focus
        if (run.active() && ! (opened = run.key (commaKey, platform::modifiers::command)))
            return { "error", focusLostDetail };

        for (const auto shownBy = run.now() + windowShowMs; run.now() < shownBy && run.timeLeft();)
        {
            if (! run.active())
                break;

            run.sleep (100);

            if ((window = run.settingsWindow (answered)) != nullptr)
                break;
        }
    }

    std::pair<juce::String, juce::String> result;

    if (window != nullptr && run.active())
        result = run.configure (window);
    else if (window == nullptr && ! answered && run.active())
        result = { "error", noControlsDetail }; // unanswered reads are no focus loss: Live could not be read
    else
        result = { "error", pausedDetail };

    // A Settings window the setup opened is closed again, on every way out:
    // also when Live has lost the front (closing a window brings nothing
    // forward), one that a busy Live never let the setup read, or showed
    // only after the setup stopped looking for it (a Live handling the
    // shortcut late). Its window list and close button are reads from Live,
    // which a busy Live may leave unanswered within the messaging time-out;
    // a press that went out is followed by looks until a reading answered
    // in full shows the window gone, and made again when the window still
    // shows a while after it (a window the window manager did not handle
    // yet): all of it for up to 3 s by the clock. A setup whose connection
    // is gone (the application quitting) looks once.
    if (opened)
    {
        const auto closeEnd = run.now() + closeMs;
        double pressedAt = -1; // when our last press that went out was made

        for (;;)
        {
            bool seen = true;

            if (window == nullptr)
                window = run.settingsWindow (seen);

            if (window == nullptr && seen && pressedAt >= 0)
                break; // gone since our press
        
            if (window != nullptr && (pressedAt < 0 || run.now() - pressedAt >= takenMs))
                if (const auto close = element (window, "AXCloseButton"); close != nullptr && press (close))
                    pressedAt = run.now();

            window = nullptr; // read afresh: the one read may be gone, or read before it could be closed

            if (run.connectionGone() || run.now() >= closeEnd)
                break;

            run.sleep (100);
        }
    }

    return result;
}
}
