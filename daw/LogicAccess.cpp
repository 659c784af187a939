#include "daw/LogicAccess.h"

#include "daw/AccessibleReads.h"
#include "library/StoragePaths.h"
#include "parse/GuardedParse.h"

#include <algorithm>

namespace studio::logic
{
using platform::AccessibleValue;
namespace ax = platform::accessibility;

namespace
{
constexpr float elementTimeout = 0.04f, actionTimeout = 0.25f;
constexpr int maxChildren = 1600, maxNodes = 2200, maxDepth = 19;
constexpr double inspectionMs = 260.0; ///< each pass's budget, before it grows on a busy machine
constexpr int maxBudgetLevel = 2;
constexpr float maxMenuReadTimeout = 0.32f; ///< the longest a read in Logic's menus may wait on a busy machine

using Visitor = std::function<bool (const AccessibleRef&)>;

const juce::String menuClosedSentence ("Logic's plugin menu was closed before its Audio Unit was selected. Existing plugins were kept.");
const juce::String menuNotSeenSentence ("Logic's plugin menu did not show after the slot was pressed. Existing plugins were kept.");
const juce::String menuTooLateSentence ("Logic's plugin menu opened too late, so Studio closed it. Existing plugins were kept.");
const juce::String noAnswerSentence ("Logic did not answer in time, so Studio stopped. Existing plugins were kept.");
const juce::String userMenuOpenSentence ("A Logic plugin menu was already open, so Studio left it to you. Existing plugins were kept.");
const juce::String userMenuSentence ("Another Logic slot's plugin menu was opened, so Studio stopped and left that menu to you. Existing plugins were kept.");

/** How long a slot's plug-in menu that has not shown by the end of the
    menu stages is still watched for, to be closed when it comes. */
constexpr int lateMenuWatchMs = 4000;

/** How often the slot's menu is looked for in the first 100 ms after its press. */
constexpr int firstSightStepMs = 10;

using accessible::element;
using accessible::elements;
using accessible::text;

std::vector<AccessibleRef> children (const AccessibleRef& e) { return elements (e, "AXChildren", maxChildren); }
std::vector<AccessibleRef> windows (const AccessibleRef& app) { return elements (app, "AXWindows", SIZE_MAX); }


/** A boolean true, or a number other than 0. */
bool isTrue (const AccessibleRef& e, const char* name)
{
    AccessibleValue v;
    accessible::read (e, name, v);
    return (v.type == AccessibleValue::Type::boolean && v.boolean)
        || (v.type == AccessibleValue::Type::number && (int) v.number != 0);
}

/** Not a boolean false. */
bool enabled (const AccessibleRef& e)
{
    AccessibleValue v;
    accessible::read (e, "AXEnabled", v);
    return ! (v.type == AccessibleValue::Type::boolean && ! v.boolean);
}

juce::Point<float> position (const AccessibleRef& e)
{
    AccessibleValue v;

    if (e != nullptr)
        accessible::read (e, "AXPosition", v);

    return v.type == AccessibleValue::Type::point ? v.point : juce::Point<float>();
}

bool same (const AccessibleRef& a, const AccessibleRef& b)
{
    return a != nullptr && b != nullptr && a->isSameElement (*b);
}

void addOnce (std::vector<AccessibleRef>& list, const AccessibleRef& e)
{
    for (const auto& x : list)
        if (same (x, e))
            return;

    list.push_back (e);
}

/** The element as one walk reads it: a snapshot where the accessibility
    layer offers one, else the element itself. */
AccessibleRef view (const AccessibleRef& e)
{
    auto seen = e != nullptr ? e->snapshot() : nullptr;
    return seen != nullptr ? seen : e;
}

struct Walk
{
    Session& session;
    double deadline;
    int nodes = 0;
    bool cut = false; ///< stopped at the deadline or the element limit

    /** The walk's deadline holds for every read through the snapshot that
        e belongs to, also one read that answers a whole level of a list at
        once: a walk ends in its time, not only between elements. */
    void bound (const AccessibleRef& e) const
    {
        if (e != nullptr)
            e->setDeadline (juce::Time::getMillisecondCounterHiRes() + juce::jmax (0.0, deadline - session.now()));
    }

    void run (const AccessibleRef& e, const Visitor& visit, int depth = 0)
    {
        if (depth >= maxDepth || e == nullptr)
            return;

        if (++nodes > maxNodes || session.now() > deadline)
        {
            cut = true;
            return;
        }

        if (visit (e))
            for (const auto& child : children (e))
                run (child, visit, depth + 1);
    }
};

void log (const juce::String& line)
{
    auto& actions = loadActions();

    if (actions.size() < 40)
        actions.add (line);
}

/** How long a read in Logic's menus may wait: as long as the inspection's
    reads (longer on a busy machine). */
float menuReadTimeout (const Session& session)
{
    return elementTimeout * (float) (1 << juce::jlimit (0, maxBudgetLevel, session.budgetLevel));
}

AccessibleRef applicationOf (Session& session, int pid)
{
    auto app = session.services.accessibility != nullptr ? session.services.accessibility->application (pid) : nullptr;

    if (app != nullptr)
        app->setMessagingTimeout (elementTimeout);

    return app;
}

/** The value shown by a slot drawn as a button. */
juce::String buttonSlotValue (Session& session, const AccessibleRef& e, const juce::String& description,
                              const juce::String& help, const juce::String& valueText, const juce::String& title)
{
    if (valueText.isNotEmpty() && ! genericSlotLabel (valueText))
        return valueText;

    if (title.isNotEmpty() && title != description && ! genericSlotLabel (title))
        return title;

    juce::StringArray texts;
    Walk probe { session, session.now() + 50 };
    probe.run (e, [&] (const AccessibleRef& node)
    {
        if (node == e)
            return true;

        if (text (node, "AXRole") == "AXStaticText")
        {
            auto t = text (node, "AXValue");

            if (t.isEmpty())
                t = text (node, "AXTitle");

            if (t.isNotEmpty() && ! emptySlot (t))
                texts.addIfNotAlreadyThere (t);
        }

        return true;
    });

    if (texts.size() == 1)
        return texts[0];

    if (texts.size() > 1)
        return "Unknown occupied slot";

    const auto joined = description + " " + help;

    if (joined.containsIgnoreCase ("empty") || joined.containsIgnoreCase ("no plug-in") || joined.containsIgnoreCase ("no plugin"))
        return {};

    for (const auto* separator : { ": ", ", ", "\n" })
    {
        const auto at = description.indexOf (separator);

        if (at >= 0 && genericSlotLabel (description.substring (0, at)))
        {
            const auto rest = description.substring (at + juce::String (separator).length()).trim();

            if (rest.isNotEmpty())
                return emptySlot (rest) ? juce::String() : rest;
        }
    }

    if (genericSlotLabel (description) || genericSlotLabel (valueText) || genericSlotLabel (title))
        return {};

    return "Unknown occupied slot";
}

// ---- actions ------------------------------------------------------------

bool performAction (const AccessibleRef& e, const juce::String& name)
{
    // named before the action: a chosen menu entry may be gone right after it
    const auto what = text (e, "AXRole") + " [" + text (e, "AXTitle") + "] / ";
    e->setMessagingTimeout (actionTimeout);
    const auto code = e->performAction (name);
    e->setMessagingTimeout (elementTimeout);

    log (what + name + " / result " + juce::String (code));
    return code == ax::success || code == ax::cannotComplete;
}

bool action (const AccessibleRef& e, bool pick, bool showMenu)
{
    juce::StringArray names;
    auto code = e->actionNames (names);

    // a busy Logic may leave the list of actions unanswered: asked again,
    // with an action's time; still unanswered, it counts as a read left
    // unanswered (nothing says the element has no action)
    for (int again = 0; again < 2 && names.isEmpty() && code == ax::cannotComplete; ++again)
    {
        e->setMessagingTimeout (actionTimeout);
        code = e->actionNames (names);
        e->setMessagingTimeout (elementTimeout);
    }

    if (names.isEmpty())
    {
        if (code == ax::cannotComplete)
            ++accessible::unansweredReads();

        return false;
    }

    const juce::String first = showMenu ? "AXShowMenu" : (pick ? "AXPick" : "AXPress");

    if (names.contains (first))
        return performAction (e, first);

    if (names.contains ("AXPress"))
        return performAction (e, "AXPress");

    const juce::String last = pick ? "AXPick" : "AXShowMenu";

    if (names.contains (last))
        return performAction (e, last);

    return false;
}

/** Escape to Logic, only while one of its windows holds the focus:
    nothing is brought forward, and a Logic that is not in front gets no
    key. True when it went out. */
bool escape (Session& session, int pid)
{
    return session.services.events != nullptr
        && session.services.events->strokeKeyTo ({ pid, {}, true }, platform::keys::escape, platform::modifiers::none)
               != platform::InputEvents::Delivery::notPosted;
}

/** Closes the menus our step opened: with Escape while Logic holds the
    focus; once the user has moved on, without taking the front back. */
void closeOurMenus (Session& session, int pid)
{
    if (! escape (session, pid) && session.services.events != nullptr)
        session.services.events->closeOpenMenus (pid);
}

std::vector<AccessibleRef> menuRoots (const AccessibleRef& app)
{
    std::vector<AccessibleRef> roots;
    auto e = element (app, "AXFocusedUIElement");

    for (int step = 0; e != nullptr && step <= 12; ++step)
    {
        const auto role = text (e, "AXRole");

        if (role == "AXMenu")
            addOnce (roots, e);

        if (role == "AXApplication" || role == "AXMenuBar" || step == 12)
            break;

        e = element (e, "AXParent");
    }

    for (const auto& child : children (app))
        if (text (child, "AXRole") == "AXMenu")
            addOnce (roots, child);

    if (roots.empty())
        for (const auto& w : windows (app))
            addOnce (roots, w);

    return roots;
}

std::vector<AccessibleRef> itemsOf (const AccessibleRef& menu)
{
    std::vector<AccessibleRef> items;

    for (const auto& child : children (menu))
        if (text (child, "AXRole") == "AXMenuItem")
            items.push_back (child);

    return items;
}

bool pluginMatches (const juce::String& v, const juce::String& pluginName)
{
    if (emptySlot (v))
        return false;

    if (v.isNotEmpty() && pluginName.isNotEmpty()
        && (normal (v) == normal (pluginName) || pluginIdentity (v) == pluginIdentity (pluginName)))
        return true;

    const auto shortId = pluginIdentity (v);
    return shortId.length() >= 6 && pluginIdentity (pluginName).startsWith (shortId);
}

/** Logic is away from the front: seen so three times over 250 ms. While a
    menu opens or closes the window manager may name no active window for
    a moment (longer on a busy machine), which is no move of the user's. */
bool awayFromFront (Session& session, int pid)
{
    for (const int ms : { 50, 200 })
        if (session.frontmost (pid) || (session.pause (ms, false) && session.frontmost (pid)))
            return false;

    return ! session.frontmost (pid);
}

// ---- new instrument track ------------------------------------------------

const juce::String lostBeforeLoadingSentence ("Logic lost focus before loading. Existing plugins were kept.");
const juce::String noTrackItemSentence ("Logic did not expose New Software Instrument Track. No existing instrument was replaced.");

/** Makes a new software instrument track through Logic's Track menu;
    returns the failure, or nothing. Logic must be in front (confirmed over
    250 ms): one that is not gets no key and no press. The Track menu our
    press opened is closed again when its item could not be chosen. */
juce::String newInstrumentTrack (Session& session, int pid)
{
    auto app = applicationOf (session, pid);

    if (app == nullptr)
        return noTrackItemSentence;

    if (awayFromFront (session, pid))
        return lostBeforeLoadingSentence;

    std::vector<AccessibleRef> items, bars;

    // one reading of the menu bar; false when a read went unanswered or the
    // walk ran out: what it did not find may be there all the same
    const auto collect = [&]
    {
        items.clear();
        bars.clear();
        const auto unansweredBefore = accessible::unansweredReads();
        Walk walk { session, session.now() + 400 };
        walk.run (view (app), [&] (const AccessibleRef& e)
        {
            const auto role = text (e, "AXRole");

            if (role == "AXMenuItem" && text (e, "AXTitle") == "New Software Instrument Track")
                items.push_back (e);
            else if (role == "AXMenuBarItem" && text (e, "AXTitle") == "Track")
                bars.push_back (e);

            return true;
        });

        return ! walk.cut && accessible::unansweredReads() == unansweredBefore;
    };

    // a reading Logic left unanswered is taken again, a few times
    const auto readMenus = [&] (bool& whole)
    {
        whole = collect();

        for (int again = 0; again < 3 && ! whole && items.size() != 1; ++again)
            whole = session.pause (100, false) && collect();
    };

    bool whole = false;
    readMenus (whole);

    // a press Logic left unanswered may have been carried out all the same
    const auto pressed = [] (const AccessibleRef& e)
    {
        const auto code = e->performAction ("AXPress");
        return code == ax::success || code == ax::cannotComplete;
    };

    if (items.size() == 1)
        return pressed (items.front()) ? juce::String() : noTrackItemSentence;

    if (bars.size() != 1)
        return whole ? noTrackItemSentence : noAnswerSentence;

    if (! pressed (bars.front()))
        return noTrackItemSentence;

    // the Track menu is ours now: it is used, or closed on every way out
    session.pause (80, false);
    const bool away = awayFromFront (session, pid);

    if (! away)
    {
        readMenus (whole);

        if (items.size() == 1 && pressed (items.front()))
            return {};
    }

    closeOurMenus (session, pid);
    return away ? lostBeforeLoadingSentence : (items.empty() && ! whole ? noAnswerSentence : noTrackItemSentence);
}

bool openPluginMenu (const AccessibleRef& e)
{
    juce::StringArray names;
    e->actionNames (names);

    for (const auto& name : names)
        if (name.containsIgnoreCase ("Open plug-in menu"))
            return performAction (e, name);

    return action (e, false, true);
}

// ---- the plug-in menu ------------------------------------------------------

/** Keeps the identity candidates whose layout suits the track best. */
std::vector<AccessibleRef> preferLayout (const std::vector<AccessibleRef>& candidates, const juce::String& name,
                                         const juce::String& trackFormat)
{
    const auto want = variant (name);
    std::vector<std::pair<int, AccessibleRef>> scored;

    for (const auto& c : candidates)
    {
        const auto v = variant (text (c, "AXTitle"));
        int score = 0;

        if (v == want)
            score = 100;
        else if (v == 0)
            score = 80;
        else if (trackFormat.equalsIgnoreCase ("Mono") && want != 1)
            score = v == 3 ? 70 : (v == 1 ? 60 : 0);

        if (score > 0)
            scored.emplace_back (score, c);
    }

    int best = 0;

    for (const auto& s : scored)
        best = std::max (best, s.first);

    std::vector<AccessibleRef> kept;

    for (const auto& s : scored)
        if (s.first == best)
            kept.push_back (s.second);

    return kept;
}

/** Whether a menu is a slot's plug-in menu: it holds the Audio Units entry. */
bool isPluginMenu (const AccessibleRef& menu)
{
    for (const auto& item : itemsOf (menu))
    {
        const auto title = text (item, "AXTitle");

        if (title == "Audio Units" || title == "AU Instruments" || title == "Audio Unit Instruments")
            return true;
    }

    return false;
}

/** Where an element shows on screen; empty when that cannot be read. */
juce::Rectangle<float> boundsOf (const AccessibleRef& e)
{
    AccessibleValue p, size;

    if (e == nullptr || accessible::read (e, "AXPosition", p) != ax::success || p.type != AccessibleValue::Type::point)
        return {};

    accessible::read (e, "AXSize", size);
    const auto extent = size.type == AccessibleValue::Type::point ? size.point : juce::Point<float>();
    return { p.point.x, p.point.y, juce::jmax (0.0f, extent.x), juce::jmax (0.0f, extent.y) };
}

/** The slot a load pressed, the other slots of the strip, and the menus
    that showed before the press (the user's). */
struct Press
{
    AccessibleRef slot;
    juce::Rectangle<float> slotBounds;
    std::vector<std::pair<AccessibleRef, juce::Rectangle<float>>> others;
    bool seen = false; ///< the press's own menu showed at some point
    std::vector<AccessibleRef> before; ///< menus open before the press
};

enum class Owner { unknown, ours, theirs };

/** How far a menu's edge may lie from the slot control it drops from. */
constexpr float menuEdgeTolerance = 12.0f;

/** Whether a menu was open before the press. */
bool openBefore (const AccessibleRef& menu, const Press& press)
{
    return std::any_of (press.before.begin(), press.before.end(), [&] (const AccessibleRef& b) { return same (menu, b); });
}

/** Whose a menu is. One open before the press is the user's; so is one
    that hangs from another slot: its parent is that slot, or it drops from
    it (its top at the slot's bottom edge, or its bottom at the slot's top
    when it opens upwards), nearer to it than to the pressed slot. Any
    other menu that showed after the press is the press's own, wherever it
    shows: one the window system moved to fit the screen, one a few points
    off the slot, one whose place cannot be read. Unknown only when Logic
    left a read that tells unanswered. */
Owner ownerOf (const AccessibleRef& menu, const Press& press)
{
    if (openBefore (menu, press))
        return Owner::theirs;

    const auto unansweredBefore = accessible::unansweredReads();
    const auto parent = element (menu, "AXParent");

    if (same (parent, press.slot))
        return Owner::ours;

    for (const auto& other : press.others)
        if (same (parent, other.first))
            return Owner::theirs;

    // a menu of the menu bar is the user's: a slot's press opens none
    if (parent != nullptr && text (parent, "AXRole") == "AXMenuBarItem")
        return Owner::theirs;

    const auto m = boundsOf (menu);

    if (accessible::unansweredReads() != unansweredBefore)
        return Owner::unknown;

    if (m.getWidth() <= 0 && m.getHeight() <= 0)
        return Owner::ours;

    auto owner = Owner::ours;
    float best = menuEdgeTolerance;

    const auto consider = [&] (const juce::Rectangle<float>& r, Owner who, bool orEqual)
    {
        if (r.getHeight() <= 0 || m.getX() >= r.getRight() + menuEdgeTolerance || m.getRight() <= r.getX() - menuEdgeTolerance)
            return;

        const auto gap = juce::jmin (std::abs (m.getY() - r.getBottom()), std::abs (m.getBottom() - r.getY()));

        if (gap < best || (orEqual && gap <= best))
        {
            best = gap;
            owner = who;
        }
    };

    consider (press.slotBounds, Owner::ours, true);

    for (const auto& other : press.others)
        consider (other.second, Owner::theirs, false);

    return owner;
}

/** The menus showing at the top (from menuRoots). */
std::vector<AccessibleRef> rootMenus (const AccessibleRef& app)
{
    std::vector<AccessibleRef> menus;

    for (const auto& r : menuRoots (app))
        if (text (r, "AXRole") == "AXMenu")
            menus.push_back (r);

    return menus;
}

bool isLayoutTitle (const juce::String& n)
{
    return n == "mono" || n == "stereo" || n == "monostereo" || n == "dualmono";
}

bool chooseLayout (Session& session, int pid, const AccessibleRef& app, const AccessibleRef& product,
                   const juce::String& name, const juce::String& trackFormat, juce::String& detail)
{
    const auto productTitle = text (product, "AXTitle");
    const auto pv = variant (productTitle);
    juce::StringArray wanted;

    if (pv == 1)
        wanted.add ("Mono");
    else if (pv == 2)
        wanted.add ("Stereo");
    else if (pv == 3)
        wanted.add ("Mono->Stereo");
    else
    {
        wanted.add (variant (name) == 1 ? "Mono" : "Stereo");

        if (trackFormat.equalsIgnoreCase ("Mono"))
            wanted.addArray (juce::StringArray { "Mono->Stereo", "Mono" });
    }

    log ("Selected product: " + productTitle + "; track format: " + trackFormat + "; layouts: " + wanted.joinIntoString (", "));

    bool sawLayout = false;
    bool unanswered = false; // the last pass left a read unanswered: what it did not see may be there

    for (int pass = 0; pass < 12; ++pass)
    {
        if (awayFromFront (session, pid))
        {
            // with no menu left open and no layout ever shown, the product
            // entry was the choice: the verification tells whether it took
            const auto unansweredBefore = accessible::unansweredReads();

            if (! sawLayout && rootMenus (app).empty() && accessible::unansweredReads() == unansweredBefore)
                return true;

            detail = "Logic lost focus before its Audio Unit was selected.";
            return false;
        }

        const auto unansweredAtStart = accessible::unansweredReads();

        std::vector<AccessibleRef> menus;

        for (const auto& child : children (product))
            if (text (child, "AXRole") == "AXMenu")
                menus.push_back (child);

        const auto roots = menuRoots (app);
        bool rootMenu = false;

        for (const auto& r : roots)
            rootMenu = rootMenu || text (r, "AXRole") == "AXMenu";

        if (menus.empty())
        {
            for (const auto& r : roots)
            {
                if (text (r, "AXRole") != "AXMenu")
                    continue;

                const auto parent = element (r, "AXParent");

                if (same (parent, product)
                    || (productTitle.isNotEmpty() && parent != nullptr && normal (text (parent, "AXTitle")) == normal (productTitle)))
                    menus.push_back (r);
            }
        }

        if (menus.empty())
        {
            for (const auto& r : roots)
            {
                if (text (r, "AXRole") != "AXMenu")
                    continue;

                const auto kids = children (r);
                bool all = ! kids.empty(), any = false;

                for (const auto& k : kids)
                {
                    const auto title = text (k, "AXTitle");

                    if (title.isEmpty())
                        continue;

                    const auto n = normal (title);
                    const bool layout = text (k, "AXRole") == "AXMenuItem" && (isLayoutTitle (n) || n.startsWith ("multioutput"));
                    all = all && layout;
                    any = any || layout;
                }

                if (all && any)
                    menus.push_back (r);
            }
        }

        std::vector<AccessibleRef> items;

        for (const auto& m : menus)
            for (const auto& k : children (m))
                if (text (k, "AXRole") == "AXMenuItem" && enabled (k))
                {
                    addOnce (items, k);

                    if (isLayoutTitle (normal (text (k, "AXTitle"))))
                        sawLayout = true;
                }

        for (const auto& layout : wanted)
        {
            std::vector<AccessibleRef> matches;

            for (const auto& item : items)
                if (normal (text (item, "AXTitle")) == normal (layout))
                    matches.push_back (item);

            if (matches.size() > 1)
            {
                detail = "Logic exposed more than one " + layout + " layout for " + name + ".";
                return false;
            }

            if (matches.size() == 1)
            {
                const auto unansweredBeforeAction = accessible::unansweredReads();

                if (action (matches.front(), true, false))
                    return true;

                detail = accessible::unansweredReads() != unansweredBeforeAction
                           ? noAnswerSentence
                           : "Logic could not select the " + layout + " layout.";
                return false;
            }
        }

        unanswered = accessible::unansweredReads() != unansweredAtStart;

        if (pass <= 1 || rootMenu || sawLayout || unanswered)
        {
            if (! session.pause (80, false))
                break;

            continue;
        }

        // no menu left open and no layout ever shown: the product entry was the choice
        return true;
    }

    if (unanswered && ! awayFromFront (session, pid))
    {
        detail = noAnswerSentence;
        return false;
    }

    detail = "Logic did not offer a compatible " + wanted.joinIntoString (" or ") + " layout for " + name
           + " on this " + trackFormat + " track.";
    return false;
}

bool chooseMenu (Session& session, int pid, Press& press, const juce::String& name, const juce::String& maker,
                 const juce::String& trackFormat, const juce::StringArray& related, juce::String& detail)
{
    auto app = applicationOf (session, pid);
    AccessibleRef opened;
    bool auOpened = false, makerOpened = false;
    const auto nName = normal (name), idName = pluginIdentity (name), nMaker = normal (maker);
    const auto lostFocus = "Logic lost focus before its Audio Unit was selected.";
    bool menuSeen = press.seen; // our menu showed: since the press, or at some stage
    int goneStages = 0;    // stages in a row that found no menu at all
    bool unanswered = false; // the last stage left a read unanswered: what it did not see may be there
    int unansweredBeforeAction = 0; // the count of reads left unanswered as the last action began

    // Each read may wait as long as the inspection's reads (longer on a
    // busy machine), and twice as long again after a stage Logic left a
    // read of unanswered.
    float readTimeout = menuReadTimeout (session);
    const auto tune = [&]
    {
        if (app != nullptr)
            app->setMessagingTimeout (readTimeout);

        if (opened != nullptr)
            opened->setMessagingTimeout (readTimeout);
    };
    tune();

    // Our menu, seen before, shows no more (the user closed it): no menu is
    // open at all, with Logic still in front, as an answered reading says.
    const auto gone = [&]
    {
        if (! menuSeen || ! session.frontmost (pid))
            return false;

        const auto unansweredBefore = accessible::unansweredReads();
        const bool none = rootMenus (app).empty();
        return none && accessible::unansweredReads() == unansweredBefore;
    };

    // The sentence for an action on our menu that failed: the menu was
    // closed, Logic did not answer, or it could not do it.
    const auto failed = [&] (const juce::String& couldNot) -> juce::String
    {
        if (accessible::unansweredReads() != unansweredBeforeAction)
            return noAnswerSentence;

        return gone() ? menuClosedSentence : couldNot;
    };

    bool away = false; // Logic was seen away from the front

    // At most 12 stages before our menu shows, and 12 from its first sight
    // on: a menu a busy Logic shows late is still walked to its end.
    int stagesBefore = 0, stagesAfter = 0;

    for (int stage = 0; app != nullptr && stagesBefore < 12 && stagesAfter < 12; ++stage)
    {
        ++(menuSeen ? stagesAfter : stagesBefore);

        if ((away = awayFromFront (session, pid)))
            break;

        if (unanswered)
        {
            readTimeout = juce::jmin (maxMenuReadTimeout, readTimeout * 2.0f);
            tune();
        }

        const auto unansweredAtStart = accessible::unansweredReads();
        std::vector<AccessibleRef> items;

        if (opened != nullptr)
            for (const auto& child : children (opened))
                if (text (child, "AXRole") == "AXMenu")
                    for (const auto& item : itemsOf (child))
                        addOnce (items, item);

        const auto roots = items.empty() ? menuRoots (app) : std::vector<AccessibleRef>();
        bool ourRoot = false, userMenu = false, unknownMenu = false, walkCut = false;
        int unansweredInWalks = 0;

        // Only the menu our press opened is acted on: any menu that showed
        // after the press and does not hang from another slot. A menu that
        // hangs from another slot, or was open before the press, is the
        // user's: it is left as it is. Once ours is open, a menu that is no
        // plug-in menu is one of its submenus shown on its own. Inside a
        // window (not shown on its own), only a plug-in menu counts.
        const auto take = [&] (const AccessibleRef& menu, bool onItsOwn)
        {
            const bool plugin = isPluginMenu (menu);

            if (! plugin && ! onItsOwn)
                return;

            if (! plugin && opened != nullptr)
            {
                if (! openBefore (menu, press))
                    for (const auto& item : itemsOf (menu))
                        addOnce (items, item);

                return;
            }

            const auto owner = ownerOf (menu, press);

            if (owner == Owner::ours)
            {
                ourRoot = true;

                for (const auto& item : itemsOf (menu))
                    addOnce (items, item);
            }
            else if (owner == Owner::theirs && plugin)
            {
                userMenu = true;
            }
            else if (owner == Owner::unknown)
            {
                unknownMenu = true;
            }
        };

        if (items.empty())
            for (const auto& r : roots)
                if (text (r, "AXRole") == "AXMenu")
                    take (r, true);

        if (items.empty() && ! ourRoot && ! userMenu && ! unknownMenu)
        {
            for (const auto& r : roots)
            {
                const auto unansweredBeforeWalk = accessible::unansweredReads();
                Walk walk { session, session.now() + 180 };
                walk.run (view (r), [&] (const AccessibleRef& e)
                {
                    const auto role = text (e, "AXRole");

                    if (role == "AXMenuBar")
                        return false;

                    if (role == "AXMenu")
                    {
                        take (e, false);
                        return false;
                    }

                    return role != "AXMenuItem";
                });

                walkCut = walkCut || walk.cut;
                unansweredInWalks += accessible::unansweredReads() - unansweredBeforeWalk;
            }
        }

        if (userMenu && ! ourRoot && items.empty())
        {
            detail = userMenuSentence;
            return false;
        }

        // A reading Logic left unanswered in part says nothing of what it
        // did not see: no "no menu", no "closed", no "not in the menu".
        // The walk through the windows is a last search for a menu shown
        // inside one: what it found counts, what it left unread does not
        // (a slot's menu shows on its own, read at the top).
        const bool collectAnswered = ! unknownMenu && accessible::unansweredReads() - unansweredInWalks == unansweredAtStart;

        // The menu went away under the load (the user pressed Escape): no item
        // and no open menu anywhere, twice in a row once it had shown.
        bool menuRoot = false;

        for (const auto& r : roots)
            menuRoot = menuRoot || text (r, "AXRole") == "AXMenu";

        goneStages = items.empty() && ! menuRoot && collectAnswered ? goneStages + 1 : (collectAnswered ? 0 : goneStages);
        menuSeen = menuSeen || ! items.empty() || ourRoot;
        press.seen = press.seen || menuSeen;

        if (menuSeen && goneStages >= 2 && session.frontmost (pid))
        {
            detail = menuClosedSentence;
            return false;
        }

        std::vector<AccessibleRef> exact, identity, shortened, makers, units;
        juce::StringArray samples;
        const auto stageDeadline = session.now() + 1400;
        bool timedOut = false, focusLost = false;

        for (size_t i = 0; i < items.size(); ++i)
        {
            if (i % 32 == 0 && awayFromFront (session, pid))
            {
                focusLost = true;
                break;
            }

            if (session.now() > stageDeadline)
            {
                timedOut = true;
                break;
            }

            const auto& item = items[i];
            const auto title = text (item, "AXTitle");
            const auto nTitle = normal (title);
            const bool on = enabled (item);
            const bool exactName = nTitle == nName;
            const bool exactId = pluginIdentity (title) == idName;

            if ((exactName || exactId) && on)
                (exactName ? exact : identity).push_back (item);

            if (makerOpened && ! exactName && ! exactId && nTitle.length() > 19 && nTitle.length() < idName.length()
                && idName.startsWith (nTitle))
            {
                juce::StringArray starting;

                for (const auto& r : related)
                    if (r.startsWith (nTitle))
                        starting.addIfNotAlreadyThere (r);

                if (starting.size() == 1 && starting[0] == idName && on)
                {
                    log ("Shortened product: " + title + "; details: " + text (item, "AXDescription") + " "
                         + text (item, "AXHelp") + " " + text (item, "AXValue"));
                    shortened.push_back (item);
                }
            }

            if (nTitle == nMaker && on)
                makers.push_back (item);

            if ((title == "Audio Units" || title == "AU Instruments" || title == "Audio Unit Instruments") && on)
                units.push_back (item);

            if (samples.size() < 8 && pluginIdentity (title).startsWith (idName.substring (0, 20)))
                samples.add (title);
        }

        unanswered = ! collectAnswered || accessible::unansweredReads() - unansweredInWalks != unansweredAtStart;

        if (focusLost || awayFromFront (session, pid))
        {
            detail = lostFocus;
            return false;
        }

        if (timedOut)
        {
            detail = "Logic's plugin menu did not respond in time. Close its menu and choose the plugin again.";
            return false;
        }

        if (stage == 2)
            log ("Product menu: " + juce::String ((int) items.size()) + " entries; related: " + samples.joinIntoString (", "));

        if (! auOpened && units.size() == 1)
        {
            opened = units.front();
            unansweredBeforeAction = accessible::unansweredReads();

            if (! action (opened, true, true))
            {
                detail = failed ("Logic could not open its Audio Units menu.");
                return false;
            }

            tune();

            auOpened = true;

            if (! session.pause (100, false))
                break;

            continue;
        }

        if (! makerOpened && makers.size() == 1)
        {
            opened = makers.front();
            unansweredBeforeAction = accessible::unansweredReads();

            if (! action (opened, true, true))
            {
                detail = failed ("Logic could not open the " + maker + " menu.");
                return false;
            }

            tune();

            makerOpened = true;

            if (! session.pause (100, false))
                break;

            continue;
        }

        std::vector<AccessibleRef> candidates = exact;

        if (candidates.empty())
        {
            if (identity.empty() && shortened.size() == 1)
                identity = shortened;

            if (identity.empty() && shortened.size() > 1)
            {
                detail = "Logic shortened multiple menu entries to the same product name. No plugin was selected.";
                return false;
            }

            if (! identity.empty())
                candidates = preferLayout (identity, name, trackFormat);
        }

        if (candidates.size() == 1)
        {
            opened = candidates.front();
            unansweredBeforeAction = accessible::unansweredReads();

            if (! action (opened, true, true))
            {
                detail = failed ("Logic could not open the layout submenu for " + name + ".");
                return false;
            }

            tune();

            if (! session.pause (100, false))
                break;

            return chooseLayout (session, pid, app, opened, name, trackFormat, detail);
        }

        if (candidates.size() > 1)
        {
            detail = "Logic exposed more than one menu entry for " + name + ".";
            return false;
        }

        if (! session.pause (100, false))
            break;
    }

    // A last reading left unanswered in part is taken again at the top, a
    // few times: an answered one that shows no menu at all decides as the
    // stages would have; our menu showing is ours to close.
    for (int again = 0; unanswered && ! away && app != nullptr && again < 3 && session.pause (100, false); ++again)
    {
        const auto unansweredBefore = accessible::unansweredReads();
        const auto menus = rootMenus (app);
        bool ours = false;

        for (const auto& m : menus)
            ours = ours || ownerOf (m, press) != Owner::theirs;

        if (accessible::unansweredReads() != unansweredBefore)
            continue;

        press.seen = press.seen || ours;
        unanswered = ! menus.empty();
        break;
    }

    // a menu never seen to the end of the stages did not show (yet): nobody
    // is known to have closed it; a last reading Logic left unanswered in
    // part says nothing of what it did not see
    detail = away || awayFromFront (session, pid) ? juce::String (lostFocus)
           : unanswered                               ? noAnswerSentence
           : gone()                                   ? menuClosedSentence
           : menuSeen                                 ? "Logic did not expose " + maker + " / " + name + " in its Audio Units menu."
                                                      : menuNotSeenSentence;
    return false;
}

/** After a load that ended before the menu of its slot's press showed,
    however it ended: a menu of the press's own (see ownerOf) that shows
    within the watch came late, and is closed (it would hold the user's
    mouse and keyboard). A menu that hangs from another slot is the user's
    and is left alone. The sentence says what happened: the load's own (its
    end), or, for a menu that did not show, that it came too late; "did not
    show" is never said while a reading Logic left unanswered may have
    missed a menu. */
juce::String closeLateMenu (Session& session, int pid, const Press& press, const juce::String& ended)
{
    auto app = applicationOf (session, pid);
    auto end = session.now() + lateMenuWatchMs;
    int extraLooks = 0;
    bool users = false;      // another slot's plug-in menu showed meanwhile
    bool unanswered = false; // the last look left a read unanswered

    // each read may wait longer after a look left some unanswered
    float readTimeout = menuReadTimeout (session);

    while (app != nullptr && session.now() < end)
    {
        if (! session.pause (100, false))
            break;

        if (unanswered)
            readTimeout = juce::jmin (maxMenuReadTimeout, readTimeout * 2.0f);

        app->setMessagingTimeout (readTimeout);

        const auto unansweredBefore = accessible::unansweredReads();

        for (const auto& root : rootMenus (app))
        {
            const auto owner = ownerOf (root, press);
            users = users || (owner == Owner::theirs && isPluginMenu (root));

            if (owner != Owner::ours)
                continue;

            log ("Late plugin menu closed");
            closeOurMenus (session, pid);
            return ended == menuNotSeenSentence || ended == noAnswerSentence ? menuTooLateSentence : ended;
        }

        unanswered = accessible::unansweredReads() != unansweredBefore;

        // the watch's last look left unanswered in part is taken again, a
        // few times, until one is answered
        if (unanswered && session.now() >= end && extraLooks++ < 3)
            end = session.now() + 1;
    }

    // a load that ended without an answer from Logic, or without a menu,
    // while another slot's menu showed, says so: that menu is the user's
    if (users && (ended == menuNotSeenSentence || ended == noAnswerSentence))
        return userMenuSentence;

    if (ended != menuNotSeenSentence)
        return ended;

    return unanswered ? noAnswerSentence : ended;
}

juce::StringArray nonEmptyValues (const std::vector<Slot>& slots)
{
    juce::StringArray values;

    for (const auto& s : slots)
        if (! emptySlot (s.value))
            values.add (s.value);

    return values;
}
}

const juce::String unreadSentence ("Studio could not read Logic's track and Inspector controls in time. Studio will try again.");
const juce::String offBusSentence ("Studio cannot read Logic: its window is not on the accessibility bus.");
const juce::String changingSentence ("Logic's selected track changed while Studio read it. Studio will try again.");

// ---- name rules -------------------------------------------------------------

juce::String normal (const juce::String& name)
{
    const auto lower = name.toLowerCase().replace ("(m->s)", " mono/stereo").replace ("(s)", " stereo").replace ("(m)", " mono");
    juce::String result;

    for (auto c : lower)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            result += c;

    return result;
}

bool genericSlotLabel (const juce::String& text)
{
    static const juce::StringArray labels { "audiofx", "audiofxslot", "audiofxplugin", "audiofxpluginslot", "audioeffect",
                                            "audioeffectslot", "audioeffects", "audioplugin", "audiopluginslot", "insertslot",
                                            "insert", "instrument", "instrumentslot", "instrumentplugin" };
    const auto key = normal (text).removeCharacters ("0123456789");
    return labels.contains (key);
}

bool emptySlot (const juce::String& text)
{
    return text.isEmpty() || genericSlotLabel (text) || text.equalsIgnoreCase ("Empty")
        || text.equalsIgnoreCase ("No Plug-in") || text.equalsIgnoreCase ("None");
}

juce::String pluginIdentity (const juce::String& name)
{
    auto t = name.trim();

    for (const auto* ending : { " (m->s)", " (s)", " (m)", " Mono/Stereo", " Stereo", " Mono" })
    {
        if (t.endsWithIgnoreCase (ending))
        {
            t = t.dropLastCharacters (juce::String (ending).length()).trimEnd();
            break;
        }
    }

    return normal (t);
}

int variant (const juce::String& name)
{
    const auto t = name.trim();

    if (t.endsWithIgnoreCase ("(m->s)") || t.endsWithIgnoreCase ("mono/stereo"))
        return 3;

    if (t.endsWithIgnoreCase ("(m)") || t.endsWithIgnoreCase (" mono"))
        return 1;

    if (t.endsWithIgnoreCase ("(s)") || t.endsWithIgnoreCase (" stereo"))
        return 2;

    return 0;
}

juce::StringArray& loadActions()
{
    thread_local juce::StringArray actions;
    return actions;
}

// ---- inspection ---------------------------------------------------------------

namespace
{
/** How many readings one inspection takes at most while each differs from
    the one before it. */
constexpr int maxReadings = 4;

/** How many whole readings in a row, each in half its time, bring the
    budget a step down. */
constexpr int fastReadingsToShrink = 3;

/** One reading of the selected track and its strip, the budget adjusted by
    how it went. */
Selection readOnce (Session& session, const AccessibleRef& app)
{
    Selection empty;
    std::vector<std::pair<juce::String, juce::String>> tracks; // name, identity
    std::vector<AccessibleRef> inspectors;
    // On a busy machine each read may wait longer too, as the walk's time grows.
    const auto grown = 1 << juce::jlimit (0, maxBudgetLevel, session.budgetLevel);
    app->setMessagingTimeout (elementTimeout * (float) grown);

    const auto unansweredAtStart = accessible::unansweredReads();
    const auto budget = inspectionMs * grown;
    const auto started = session.now();
    Walk first { session, started + budget };
    const auto seen = view (app); // one reading of Logic for both passes
    first.bound (seen);

    const Visitor trackVisitor = [&] (const AccessibleRef& e)
    {
        const auto role = text (e, "AXRole");
        const auto description = text (e, "AXDescription");

        if ((role == "AXRow" || role == "AXGroup" || role == "AXLayoutItem") && description.containsIgnoreCase ("track")
            && isTrue (e, "AXSelected"))
        {
            auto name = text (e, "AXTitle");

            if (name.isEmpty())
                name = description;

            const auto identity = name + "|" + text (e, "AXIdentifier") + "|" + juce::String (position (e).y);
            const bool known = std::any_of (tracks.begin(), tracks.end(), [&] (const auto& t) { return t.second == identity; });

            if (! known)
                tracks.emplace_back (name, identity);
        }

        if ((role == "AXGroup" || role == "AXSplitGroup" || role == "AXLayoutArea" || role == "AXScrollArea")
            && (description + " " + text (e, "AXIdentifier")).containsIgnoreCase ("inspector"))
        {
            inspectors.push_back (e);
            return false;
        }

        return true;
    };

    for (const auto& window : windows (seen))
        first.run (window, trackVisitor);

    std::vector<Slot> slots;
    std::vector<std::pair<float, juce::String>> modes;

    const Visitor slotVisitor = [&] (const AccessibleRef& e)
    {
        const auto role = text (e, "AXRole");
        const auto description = text (e, "AXDescription");

        if (description.equalsIgnoreCase ("channel mode"))
            modes.emplace_back (position (e).x, text (e, "AXValue"));

        if (role == "AXGroup" && description.isNotEmpty())
        {
            bool bypass = false, open = false;
            AccessibleRef list;

            for (const auto& child : children (e))
            {
                const auto childRole = text (child, "AXRole");
                const auto childDescription = text (child, "AXDescription");

                bypass = bypass || (childRole == "AXCheckBox" && childDescription == "bypass");
                open = open || (childRole == "AXButton" && childDescription == "open");

                if (childRole == "AXButton" && childDescription == "list")
                    list = child;
            }

            if (bypass && open && list != nullptr)
            {
                const auto at = position (e);
                slots.push_back ({ list, description, at.x, at.y, false, description, text (e, "AXHelp"),
                                   text (e, "AXTitle"), text (e, "AXValue") });
                return false;
            }
        }

        if (role == "AXPopUpButton" || role == "AXMenuButton" || role == "AXButton")
        {
            const auto help = text (e, "AXHelp");
            const auto identifier = text (e, "AXIdentifier");
            const auto combined = description + " " + help + " " + identifier;
            const bool instrument = combined.containsIgnoreCase ("instrument slot") || description.equalsIgnoreCase ("Instrument")
                                 || combined.containsIgnoreCase ("instrument plug-in");
            const bool slot = instrument || combined.containsIgnoreCase ("audio fx") || combined.containsIgnoreCase ("audio effect slot")
                           || combined.containsIgnoreCase ("audio plug-in") || combined.containsIgnoreCase ("insert slot");

            if (slot && ! description.trim().startsWithIgnoreCase ("bypass") && ! identifier.containsIgnoreCase ("bypass"))
            {
                const auto valueText = text (e, "AXValue");
                const auto title = text (e, "AXTitle");
                const auto at = position (e);
                slots.push_back ({ e, buttonSlotValue (session, e, description, help, valueText, title), at.x, at.y,
                                   instrument, description, help, title, valueText });
            }
        }

        return true;
    };

    // A read the busy application left unanswered is an element not seen,
    // as much as one past the deadline.
    const bool firstComplete = ! first.cut && accessible::unansweredReads() == unansweredAtStart;
    const auto unansweredAfterFirst = accessible::unansweredReads();
    bool secondCut = false;

    const auto firstMs = session.now() - started;
    const auto secondStarted = session.now();

    for (const auto& inspector : inspectors)
    {
        Walk second { session, session.now() + budget };
        second.bound (inspector);
        second.run (inspector, slotVisitor);
        secondCut = secondCut || second.cut;
    }

    const bool secondComplete = ! secondCut && accessible::unansweredReads() == unansweredAfterFirst;
    const auto slowestMs = juce::jmax (firstMs, session.now() - secondStarted);

    // A reading cut short gives the next try more time. Time is given back
    // only after several whole readings in a row took at most half of it,
    // and then no less than the slowest of them took: one fast reading on
    // a busy machine says little about the next.
    if (! firstComplete || ! secondComplete)
    {
        session.budgetLevel = juce::jmin (maxBudgetLevel, session.budgetLevel + 1);
        session.fastReadings = 0;
        session.slowestFastMs = 0;
    }
    else if (session.budgetLevel > 0 && slowestMs <= budget / 2)
    {
        session.slowestFastMs = juce::jmax (session.slowestFastMs, slowestMs);

        if (++session.fastReadings >= fastReadingsToShrink && session.slowestFastMs <= budget / 2)
        {
            --session.budgetLevel;
            session.fastReadings = 0;
            session.slowestFastMs = 0;
        }
    }
    else
    {
        session.fastReadings = 0;
        session.slowestFastMs = 0;
    }

    // Only a reading that saw everything may say that no track is selected
    // or that its strip is not showing; a strip read in part is not shown
    // as the track's slots either.
    if (tracks.size() <= 1 && (! firstComplete || ! secondComplete))
    {
        empty.unread = true;
        return empty;
    }

    empty.complete = firstComplete && secondComplete;

    if (tracks.size() != 1 || slots.empty())
        return empty;

    Selection selection;
    selection.complete = empty.complete;
    float minX = slots.front().x;

    for (const auto& s : slots)
        minX = std::min (minX, s.x);

    for (const auto& s : slots)
        if (std::abs (s.x - minX) < 24.0f)
            (s.instrument ? selection.instruments : selection.effects).push_back (s);

    for (const auto& [x, mode] : modes)
    {
        if (std::abs (x - minX) < 24.0f)
        {
            selection.trackFormat = mode;
            break;
        }
    }

    const auto byY = [] (const Slot& a, const Slot& b) { return a.y < b.y; };
    std::sort (selection.effects.begin(), selection.effects.end(), byY);
    std::sort (selection.instruments.begin(), selection.instruments.end(), byY);

    selection.target = tracks.front().first;
    selection.targetId = tracks.front().second;
    selection.valid = ! selection.effects.empty();
    return selection;
}

bool sameSlots (const std::vector<Slot>& a, const std::vector<Slot>& b)
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].value != b[i].value || a[i].x != b[i].x || a[i].y != b[i].y
            || (a[i].element != nullptr) != (b[i].element != nullptr)
            || (a[i].element != nullptr && ! a[i].element->isSameElement (*b[i].element)))
            return false;

    return true;
}

/** Two readings show the same track with the same strip, slot for slot. */
bool agree (const Selection& a, const Selection& b)
{
    return a.valid && b.valid && a.targetId == b.targetId && a.target == b.target && a.trackFormat == b.trackFormat
        && sameSlots (a.effects, b.effects) && sameSlots (a.instruments, b.instruments);
}
}

Selection inspect (Session& session, int pid)
{
    Selection empty;

    if (session.services.permissions == nullptr || ! session.services.permissions->accessibilityTrusted())
        return empty;

    auto app = applicationOf (session, pid);

    if (app == nullptr)
    {
        empty.offBus = true;
        return empty;
    }

    // The track rows and the strip are read a moment apart (the rows of a
    // long list a level at a time, the strip from the window's reading),
    // so a selection that moves in between pairs one track's name with
    // another's slots. A reading stands only when the one before it shows
    // the same track and the same strip; otherwise Logic is read again, a
    // few times at most.
    for (int reading = 0; reading < maxReadings; ++reading)
    {
        auto seen = readOnce (session, app);

        if (! seen.valid)
        {
            // a finding (no track, no strip) ends the agreement too; a
            // reading cut short says nothing either way
            if (! seen.unread)
                session.lastReading.reset();

            return seen;
        }

        const auto before = session.lastReading;
        session.lastReading = std::make_shared<const Selection> (seen);

        if (before != nullptr && agree (*before, seen))
            return seen;
    }

    empty.changing = true;
    return empty;
}

juce::var snapshot (const Selection& selection, const juce::String& requestId, const juce::String& result)
{
    juce::Array<juce::var> slots;
    int empties = 0;
    bool unknown = false;

    for (const auto& s : selection.effects)
    {
        const bool isEmpty = emptySlot (s.value);
        empties += isEmpty ? 1 : 0;
        unknown = unknown || s.value == "Unknown occupied slot";
        slots.add (isEmpty ? juce::String() : s.value);
    }

    const int count = (int) selection.effects.size();

    auto* o = new juce::DynamicObject();
    o->setProperty ("host", "Logic Pro");
    o->setProperty ("connected", selection.valid);
    o->setProperty ("protocol", 8);
    o->setProperty ("target", selection.target);
    o->setProperty ("targetId", selection.targetId);
    o->setProperty ("insert", -1);
    o->setProperty ("slots", slots);
    o->setProperty ("slotsVerified", selection.valid && ! unknown);
    o->setProperty ("freeSlots", empties == 0 ? 0 : std::max (empties, empties - count + 15));
    o->setProperty ("requestId", requestId);
    o->setProperty ("busy", false);
    o->setProperty ("canLoad", selection.valid);
    o->setProperty ("error", result.isNotEmpty() ? result
                             : (selection.valid ? juce::String()
                                : selection.unread ? unreadSentence
                                : selection.offBus ? offBusSentence
                                : selection.changing ? changingSentence
                                                   : juce::String ("Select one Logic track and show its Inspector channel strip (Audio FX slots).")));
    return juce::var (o);
}

juce::var slotDiagnostics (const std::vector<Slot>& slots)
{
    juce::Array<juce::var> list;

    for (const auto& s : slots)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("value", s.value);
        o->setProperty ("description", s.description);
        o->setProperty ("help", s.help);
        o->setProperty ("title", s.title);
        o->setProperty ("rawValue", s.rawValue);
        o->setProperty ("x", s.x);
        o->setProperty ("y", s.y);
        list.add (juce::var (o));
    }

    return list;
}

// ---- one request ----------------------------------------------------------------

juce::String load (Session& session, int pid, const Selection& selection, const juce::var& request)
{
    const auto requestName = request.getProperty ("name", {}).toString();
    const auto deadline = session.now() + 27000;
    Selection work = selection;

    // the catalog's Audio Unit of that name, which must be unique
    juce::StringArray matches, related;
    juce::String pluginName, pluginMaker;
    const auto catalog = guarded::parseJsonFile (StoragePaths::support().getChildFile ("library.json"));

    if (const auto* entries = catalog.getArray())
    {
        for (const auto& entry : *entries)
        {
            const auto name = entry.getProperty ("name", {}).toString();

            if (entry.getProperty ("format", {}).toString() == "AudioUnit" && normal (name) == normal (requestName))
            {
                pluginName = name;
                pluginMaker = entry.getProperty ("manufacturer", {}).toString();
                matches.addIfNotAlreadyThere (name + "|" + pluginMaker);
            }
        }
    }

    if (matches.size() != 1)
        return "Logic requires a unique installed Audio Unit version of " + requestName
             + ". Scan Audio Units in Studio and Logic Plug-in Manager.";

    for (const auto& entry : *catalog.getArray())
        if (entry.getProperty ("format", {}).toString() == "AudioUnit"
            && normal (entry.getProperty ("manufacturer", {}).toString()) == normal (pluginMaker))
            related.addIfNotAlreadyThere (pluginIdentity (entry.getProperty ("name", {}).toString()));

    // the connection brought Logic to the front before submitting
    for (int i = 0; i < 40 && ! session.frontmost (pid); ++i)
        if (! session.pause (50, true))
            break;

    work = inspect (session, pid);

    // A reading cut short by a busy machine is taken again, with more time
    // each try.
    for (int again = 0; again < maxBudgetLevel && ! work.valid && work.unread && session.now() <= deadline; ++again)
    {
        if (! session.pause (100, true))
            break;

        work = inspect (session, pid);
    }

    if (! work.valid && work.unread)
        return "Studio could not read Logic's track and Inspector controls in time. Existing plugins were kept.";

    if (! work.valid && work.offBus)
        return "Studio cannot read Logic: its window is not on the accessibility bus. Existing plugins were kept.";

    if (! work.valid || work.targetId != request.getProperty ("targetId", {}).toString())
        return "Selected Logic track changed. Existing plugins were kept.";

    if (awayFromFront (session, pid))
        return lostBeforeLoadingSentence;

    if ((bool) request.getProperty ("requireEmpty", false))
        for (const auto& s : work.effects)
            if (! emptySlot (s.value))
                return "This Logic track already has effects. Select an empty track for the chain.";

    if ((bool) request.getProperty ("nextEmpty", false))
        return "Select an empty Logic track before loading this chain.";

    if (const auto* before = request.getProperty ("beforeNames", {}).getArray(); before != nullptr && ! before->isEmpty())
        return "Logic cannot safely insert before that effect yet. Existing effects were kept.";

    const bool instrument = (bool) request.getProperty ("instrument", false);
    bool newTrack = false;
    std::vector<Slot> slots = work.effects;

    if (instrument)
    {
        if (work.instruments.size() == 1 && emptySlot (work.instruments.front().value))
        {
            slots = work.instruments;
        }
        else
        {
            if (const auto failed = newInstrumentTrack (session, pid); failed.isNotEmpty())
                return failed;

            const auto previous = work.targetId;

            for (int i = 0; i < 25 && session.now() <= deadline; ++i)
            {
                if (! session.pause (100, true))
                    break;

                work = inspect (session, pid);

                if (work.valid && work.targetId != previous && ! work.instruments.empty())
                    break;
            }

            if (work.targetId == previous || work.instruments.size() != 1)
                return "Logic did not confirm the new instrument track. Check Logic before retrying.";

            slots = work.instruments;
            newTrack = true;
        }
    }

    const Slot* chosen = nullptr;

    if (newTrack)
        chosen = slots.empty() ? nullptr : &slots.front();
    else
        for (const auto& s : slots)
            if (chosen == nullptr && emptySlot (s.value))
                chosen = &s;

    if (chosen == nullptr)
        return "No empty Logic slot is available. Existing plugins were kept.";

    const auto verifyTargetId = work.targetId;

    // where the chosen slot and the others show: a menu is ours when it drops from the one pressed
    if (chosen->element == nullptr)
        return "Logic could not open the empty plugin slot.";

    // Where the slots show, read whole: a menu hangs from another slot only
    // by what these places say, so a reading Logic left unanswered in part
    // is taken again, a few times, before anything is pressed.
    Press press;

    for (int look = 0;; ++look)
    {
        const auto unansweredBefore = accessible::unansweredReads();
        press = Press { chosen->element, boundsOf (chosen->element), {} };

        for (const auto* list : { &work.effects, &work.instruments })
            for (const auto& s : *list)
                if (s.element != nullptr && ! same (s.element, chosen->element))
                    press.others.emplace_back (s.element, boundsOf (s.element));

        if (accessible::unansweredReads() == unansweredBefore)
            break;

        if (look >= 3 || ! session.pause (100, false))
            return noAnswerSentence;
    }

    auto app = applicationOf (session, pid);

    if (app != nullptr)
        app->setMessagingTimeout (menuReadTimeout (session));

    // A menu open before the press is the user's: the press would take its
    // place. Logic's menus are read again while a reading is left
    // unanswered in part, a few times.
    for (int look = 0;; ++look)
    {
        const auto unansweredBefore = accessible::unansweredReads();
        press.before = app != nullptr ? rootMenus (app) : std::vector<AccessibleRef>();
        const bool answered = accessible::unansweredReads() == unansweredBefore;

        if (answered)
            break;

        if (look >= 3 || ! session.pause (100, false))
            return noAnswerSentence;
    }

    for (const auto& menu : press.before)
        if (isPluginMenu (menu))
            return userMenuOpenSentence;

    if (awayFromFront (session, pid))
        return lostBeforeLoadingSentence;

    const auto unansweredBeforePress = accessible::unansweredReads();

    if (! openPluginMenu (chosen->element))
        return accessible::unansweredReads() != unansweredBeforePress ? noAnswerSentence
                                                                      : juce::String ("Logic could not open the empty plugin slot.");

    // The menu is looked for from the press on, so that one the user
    // closes at its first sight is known to have shown (and to have been
    // closed, not to be still coming). Each look is kept short (the
    // application's menus and their roles) so a busy machine still sees a
    // menu that shows for a moment; whose each one is, is told after.
    bool running = true;

    if (app != nullptr)
    {
        std::vector<AccessibleRef> sighted;
        const auto look = [&]
        {
            for (const auto& child : children (app))
                if (text (child, "AXRole") == "AXMenu" && ! openBefore (child, press))
                    addOnce (sighted, child);
        };

        for (int waited = 0; running && waited < 100; waited += firstSightStepMs)
        {
            look();
            running = session.pause (firstSightStepMs, true);
        }

        if (running)
            look();

        // a menu gone again reads no parent and no place: it hung from no other slot
        for (const auto& menu : sighted)
            press.seen = press.seen || ownerOf (menu, press) != Owner::theirs;
    }
    else
    {
        running = session.pause (100, true);
    }

    juce::String detail;

    if (! running || ! chooseMenu (session, pid, press, pluginName, pluginMaker, work.trackFormat, related, detail))
    {
        if (detail.isEmpty())
            detail = "Logic did not confirm the inserted Audio Unit. Check the track before retrying.";

        // However the load ended, a menu of our press that has not shown
        // may still come: it is closed when it does.
        if (! press.seen)
            return closeLateMenu (session, pid, press, detail);

        // The user's own menu is theirs to close.
        if (detail == userMenuSentence)
            return detail;

        // Escape closes the menu left open; a menu already closed needs none.
        // Once the user has moved on, the menus the load opened are closed
        // without taking the front back.
        if (detail != menuClosedSentence)
            closeOurMenus (session, pid);

        return detail.isNotEmpty() ? detail : "Logic did not confirm the inserted Audio Unit. Check the track before retrying.";
    }

    const auto before = nonEmptyValues (slots);

    for (int i = 0; i < 100 && session.now() <= deadline; ++i)
    {
        if (! session.pause (100, true))
            break;

        const auto check = inspect (session, pid);

        if (! check.valid)
            continue;

        if (check.targetId != verifyTargetId)
            return "Selected Logic track changed before the load was verified.";

        const auto after = nonEmptyValues (instrument ? check.instruments : check.effects);
        const bool found = std::any_of (after.begin(), after.end(), [&] (const juce::String& v) { return pluginMatches (v, pluginName); });
        bool orderKept = after.size() >= before.size();

        for (int k = 0; orderKept && k < before.size(); ++k)
            orderKept = after[k] == before[k];

        // an effect counts only when the new slot shows the chosen plug-in
        if ((instrument && found) || (! instrument && orderKept && after.size() == before.size() + 1 && found))
            return "Loaded " + requestName + " on " + check.target + ".";
    }

    return "Logic did not confirm the inserted Audio Unit. Check the track before retrying.";
}
}
