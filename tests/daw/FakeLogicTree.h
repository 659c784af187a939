#pragma once

// A Logic-shaped interface built in memory, laid out like the GTK fake
// application (fake_logic_app.py) as the accessibility layer shows it:
// a window with a menu bar (Track > New Software Instrument Track), an
// Inspector group holding the selected track's channel strip, the track
// rows, and, while a slot's plug-in menu is open, that menu as a child of
// the application (Audio Units > maker > product > layout).

#include "daw/LogicAccess.h"
#include "platform/testing/FakeDesktop.h"
#include "platform/testing/FakeServices.h"

#include <atomic>
#include <set>

namespace studio::test
{
using platform::FakeElement;

struct FakeLogicTree
{
    struct Track
    {
        juce::String name;
        bool instrumentTrack = false;
        juce::String format { "Stereo" };
        juce::StringArray effects;
        juce::String instrument;
    };

    struct Plugin
    {
        juce::String maker, title;
        juce::StringArray layouts { "Stereo" };
        juce::String slotName; ///< what a slot shows once inserted (default: title)
        bool enabled = true;
    };

    FakeLogicTree (std::shared_ptr<platform::FakeAccessibility> a, std::shared_ptr<platform::FakeWorkspace> w,
                   std::shared_ptr<platform::RecordingInputEvents> e, int p)
        : ax (std::move (a)), workspace (std::move (w)), events (std::move (e)), pid (p)
    {
        workspace->add (pid, "com.apple.logic10");
        workspace->frontPid = pid;

        // Logic's windows hold the focus while Logic is in front, and only then
        events->focused = [this] (const platform::InputEvents::Target& target, const platform::RecordingInputEvents::Event&)
        {
            return target.pid == pid && workspace->frontPid == pid;
        };
        events->onEvent = [this] (const platform::RecordingInputEvents::Event& event)
        {
            if (event.kind == "key" && event.code == platform::keys::escape && event.down)
            {
                escapes++;
                menuOpen = false;
                rebuild();
            }
            else if (event.kind == "closeMenus" && event.pid == pid && menuOpen)
            {
                closedInBackground++;
                menuOpen = false;
                rebuild();
            }
        };
    }

    std::shared_ptr<platform::FakeAccessibility> ax;
    std::shared_ptr<platform::FakeWorkspace> workspace;
    std::shared_ptr<platform::RecordingInputEvents> events;
    int pid;

    std::vector<Track> tracks { { "Audio 1" } };
    int selected = 0;
    std::vector<Plugin> plugins;
    bool menuOpen = false, menuForInstrument = false;
    bool trackMenuWorks = true;
    bool insertWorks = true;        ///< false: choosing a plug-in changes nothing
    bool secondStrip = false;       ///< a second channel strip 150 points to the right
    juce::String rootTitle { "Audio Units" };
    int menuAfterMs = 0;            ///< a slot's press shows its menu only this long after it, at a pause of the worker (-1: never)
    double menuDueAt = -1;          ///< when a pressed slot's menu shows, on the test clock (-1: none pending)
    int escapes = 0;
    int closedInBackground = 0; ///< menus closed without the front (closeOpenMenus)
    std::function<void (FakeElement::Ptr app)> decorate; ///< last changes to each rebuilt tree
    juce::Rectangle<float> menuFrom;    ///< the slot control the open menu drops from
    juce::Rectangle<float> pendingFrom; ///< ... and the one a late menu will drop from
    std::shared_ptr<platform::FakeClock> clock; ///< when set: deadlines are kept, and level reads take its time

    FakeElement::Ptr app, menu;

    static constexpr float slotWidth = 170, slotHeight = 30, listWidth = 20, listX = 150;

    /** The control of effect slot `index` of the selected strip (the empty
        slot after the occupied ones) that a press opens its menu from. */
    juce::Rectangle<float> slotControl (int index) const
    {
        const auto& track = tracks[(size_t) selected];
        const float y = 44 + (track.instrumentTrack ? 36.0f : 0.0f) + 36.0f * (float) index;
        return index < track.effects.size() ? juce::Rectangle<float> (4 + listX, y, listWidth, slotHeight)
                                            : juce::Rectangle<float> (4, y, slotWidth, slotHeight);
    }

    static FakeElement::Ptr sized (FakeElement::Ptr e, juce::Rectangle<float> r)
    {
        e->at (r.getX(), r.getY());
        e->values["AXSize"] = platform::AccessibleValue::ofPoint ({ r.getWidth(), r.getHeight() });
        return e;
    }

    // ---- a walk's deadline, as a snapshot keeps it ----------------------

    double deadline = -1; ///< on the test clock; -1: none (a fresh reading has none)
    std::set<const FakeElement*> levelsRead; ///< level reads answered in this reading (kept, as a snapshot keeps them)

    void keepDeadlines()
    {
        app->onSnapshot = [this] { deadline = -1; levelsRead.clear(); };
        app->onDeadline = [this] (double d) { noteDeadline (d); };
    }

    void noteDeadline (double d)
    {
        if (clock != nullptr)
            deadline = clock->ms + (d - juce::Time::getMillisecondCounterHiRes());
    }

    /** e's children come in one read that answers a whole level of a long
        list at once, which takes ms of the test clock (once a reading: the
        answer is kept): a read the walk's deadline cuts short gives up
        then, unanswered. */
    void levelRead (const FakeElement::Ptr& e, double ms)
    {
        std::weak_ptr<FakeElement> weak = e;
        e->onDeadline = [this] (double d) { noteDeadline (d); };
        e->onRead = [this, weak, ms] (const juce::String& name)
        {
            auto self = weak.lock();

            if (self == nullptr || clock == nullptr)
                return;

            self->unanswered = false;

            if (name != "AXChildren" || levelsRead.count (self.get()) > 0)
                return;

            if (deadline >= 0 && clock->ms + ms > deadline)
            {
                clock->ms = juce::jmax (clock->ms, deadline);
                self->unanswered = true;
                return;
            }

            clock->advance (ms);
            levelsRead.insert (self.get());
        };
    }

    /** A menu that closed: its elements are gone (no children, no actions), as the application's are. */
    static void retire (const FakeElement::Ptr& e)
    {
        for (const auto& k : e->kids)
            retire (k);

        e->kids.clear();
        e->actions.clear();
    }

    static int press (std::function<void()> f)
    {
        f();
        return platform::accessibility::success;
    }

    void rebuild()
    {
        // the application element stays; its contents are made anew
        if (app == nullptr)
        {
            app = ax->addApplication (pid);
            keepDeadlines();
        }

        app->clear();
        selected = juce::jlimit (0, (int) tracks.size() - 1, selected);
        auto window = app->add (FakeElement::make ("AXWindow", "Logic Pro - Untitled"));
        auto body = window->add (FakeElement::make ("AXGroup"));

        auto bar = body->add (FakeElement::make ("AXMenuBar"));
        auto trackItem = bar->add (FakeElement::make ("AXMenuBarItem", "Track"))->action ("AXPress");
        auto trackMenu = trackItem->add (FakeElement::make ("AXMenu", "Track"));
        trackMenu->add (FakeElement::make ("AXMenuItem", "New Audio Track"))->action ("AXPress");
        trackMenu->add (FakeElement::make ("AXMenuItem", "New Software Instrument Track"))
            ->action ("AXPress", [this] { return press ([this] { if (trackMenuWorks) newInstrumentTrack(); }); });

        auto inspector = body->add (FakeElement::make ("AXGroup", {}, "Inspector"));
        inspector->onDeadline = [this] (double d) { noteDeadline (d); };
        strip (inspector, tracks[(size_t) selected], 4.0f, true);

        if (secondStrip)
            strip (inspector, Track { "Stereo Out", false, "Stereo", { "Limiter" }, {} }, 154.0f, false);

        auto list = body->add (FakeElement::make ("AXList", {}, "Tracks"));

        for (size_t i = 0; i < tracks.size(); ++i)
            list->add (FakeElement::make ("AXRow", tracks[i].name,
                                          tracks[i].instrumentTrack ? "Software instrument track" : "Audio track"))
                ->text ("AXIdentifier", "track-" + juce::String ((int) i + 1))
                ->flag ("AXSelected", (int) i == selected)
                ->at (280.0f, 25.0f + 21.0f * (float) i);

        if (menu != nullptr)
            retire (menu);

        menu = menuOpen ? app->add (pluginMenu()) : nullptr;

        if (decorate != nullptr)
            decorate (app);
    }

    void strip (const FakeElement::Ptr& inspector, const Track& track, float x, bool live)
    {
        auto group = inspector->add (FakeElement::make ("AXGroup", {}, "Channel strip"))->at (x, 25);
        group->add (FakeElement::make ("AXStaticText", track.format, "channel mode"))->text ("AXValue", track.format)->at (x, 25);
        float y = 44;

        if (track.instrumentTrack)
        {
            const juce::Rectangle<float> r (x, y, slotWidth, slotHeight);
            sized (group->add (FakeElement::make ("AXButton", track.instrument, "Instrument slot")), r)
                ->action ("AXPress", [this, live, r] { return press ([this, live, r] { if (live) openMenu (true, r); }); });
            y += 36;
        }

        for (const auto& effect : track.effects)
        {
            const juce::Rectangle<float> r (x + listX, y, listWidth, slotHeight);
            auto slot = sized (group->add (FakeElement::make ("AXGroup", {}, effect)), { x, y, slotWidth, slotHeight });
            slot->add (FakeElement::make ("AXCheckBox", {}, "bypass"))->action ("AXPress");
            slot->add (FakeElement::make ("AXButton", effect, "open"))->action ("AXPress");
            sized (slot->add (FakeElement::make ("AXButton", "v", "list")), r)
                ->action ("AXPress", [this, live, r] { return press ([this, live, r] { if (live) openMenu (false, r); }); });
            y += 36;
        }

        const juce::Rectangle<float> r (x, y, slotWidth, slotHeight);
        sized (group->add (FakeElement::make ("AXButton", {}, "Audio FX slot " + juce::String (track.effects.size() + 1))), r)
            ->action ("AXPress", [this, live, r] { return press ([this, live, r] { if (live) openMenu (false, r); }); });
    }

    FakeElement::Ptr pluginMenu()
    {
        // drops from the slot's control, as a pop-up menu does
        auto root = sized (FakeElement::make ("AXMenu", {}, "plug-in menu"), { menuFrom.getX(), menuFrom.getBottom(), 200, 60 });
        root->add (FakeElement::make ("AXMenuItem", "No Plug-in"))->action ("AXPress");
        root->add (FakeElement::make ("AXMenuItem", "Channel EQ"))->action ("AXPress");
        auto units = root->add (FakeElement::make ("AXMenuItem", menuForInstrument ? "AU Instruments" : rootTitle))->action ("AXPress");
        auto makers = units->add (FakeElement::make ("AXMenu", units->values["AXTitle"].text));
        std::map<juce::String, FakeElement::Ptr> byMaker;

        for (const auto& plugin : plugins)
        {
            auto& products = byMaker[plugin.maker];

            if (products == nullptr)
                products = makers->add (FakeElement::make ("AXMenuItem", plugin.maker))->action ("AXPress")
                               ->add (FakeElement::make ("AXMenu", plugin.maker));

            auto product = products->add (FakeElement::make ("AXMenuItem", plugin.title))->flag ("AXEnabled", plugin.enabled);

            if (plugin.layouts.size() > 1)
            {
                product->action ("AXPress");
                auto layouts = product->add (FakeElement::make ("AXMenu", plugin.title));

                for (const auto& layout : plugin.layouts)
                    layouts->add (FakeElement::make ("AXMenuItem", layout))
                        ->action ("AXPress", [this, plugin] { return press ([this, plugin] { insert (plugin); }); });
            }
            else
            {
                product->action ("AXPress", [this, plugin] { return press ([this, plugin] { insert (plugin); }); });
            }
        }

        return root;
    }

    void openMenu (bool instrument, juce::Rectangle<float> from)
    {
        menuForInstrument = instrument;

        if (menuAfterMs != 0)
        {
            // late, or never
            menuDueAt = menuAfterMs > 0 && clock != nullptr ? clock->ms + menuAfterMs : -1.0;
            pendingFrom = from;
            return;
        }

        menuFrom = from;

        menuOpen = true;
        rebuild();
    }

    /** The user opens the plug-in menu of effect slot `index` themselves
        (it takes the place of any menu showing, as a pop-up menu does). */
    void userOpensMenu (int index)
    {
        menuForInstrument = false;
        menuFrom = slotControl (index);
        menuOpen = true;
        rebuild();
    }

    /** The worker paused: a menu pressed for earlier may show now. */
    void paused()
    {
        if (menuDueAt >= 0 && clock != nullptr && clock->ms >= menuDueAt)
        {
            menuDueAt = -1;
            menuFrom = pendingFrom;
            menuOpen = true;
            rebuild();
        }
    }

    void insert (const Plugin& plugin)
    {
        chosen.add (plugin.title);
        inserts++;
        auto& track = tracks[(size_t) selected];
        const auto shown = plugin.slotName.isNotEmpty() ? plugin.slotName : plugin.title;

        if (insertWorks)
        {
            if (menuForInstrument)
                track.instrument = shown;
            else
                track.effects.add (shown);
        }

        menuOpen = false;
        rebuild();
    }

    void newInstrumentTrack()
    {
        tracks.push_back ({ "Inst " + juce::String ((int) tracks.size() + 1), true });
        selected = (int) tracks.size() - 1;
        rebuild();
    }

    juce::StringArray chosen; ///< titles of the entries that inserted something
    std::atomic<int> inserts { 0 }; ///< how many entries were chosen (readable from another thread)
};
}
