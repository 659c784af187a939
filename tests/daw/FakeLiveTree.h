#pragma once

// A Live-shaped interface built in memory, laid out like the Settings window
// of the GTK fake application (fake_live_app.py) as the accessibility layer
// shows it: the main window, and while it is open the Settings window with
// its tab buttons and, on the MIDI tab, one row per Control Surface slot (the
// slot's pop-up and its Input and Output pop-ups). A pop-up's menu, while
// open, is its child. The shortcut (Command+comma) opens the Settings
// window, Escape closes an open menu, the window's close button closes it.

#include "daw/LiveSetup.h"
#include "platform/testing/FakeDesktop.h"
#include "platform/testing/FakeServices.h"

namespace studio::test
{
using platform::FakeElement;

struct FakeLiveTree
{
    FakeLiveTree (std::shared_ptr<platform::FakeAccessibility> a, std::shared_ptr<platform::FakeWorkspace> w,
                  std::shared_ptr<platform::RecordingInputEvents> e, int p)
        : ax (std::move (a)), workspace (std::move (w)), events (std::move (e)), pid (p)
    {
        workspace->add (pid, "com.ableton.live");
        workspace->frontPid = pid;

        // Live's windows hold the focus while Live is in front, and only then
        events->focused = [this] (const platform::InputEvents::Target& target, const platform::RecordingInputEvents::Event&)
        {
            return target.pid == pid && workspace->frontPid == pid;
        };

        events->onEvent = [this] (const platform::RecordingInputEvents::Event& event)
        {
            if (event.kind == "closeMenus" && event.pid == pid && menuOpen >= 0)
            {
                ++closedInBackground;
                menuOpen = -1;
                rebuild();
                return;
            }

            if (event.kind != "key" || ! event.down)
                return;

            if (event.code == 43 && event.modifierFlags == platform::modifiers::command && shortcutOpens && shortcutOpensAfterMs > 0)
            {
                opensInMs = shortcutOpensAfterMs;
            }
            else if (event.code == 43 && event.modifierFlags == platform::modifiers::command && shortcutOpens)
            {
                settingsOpen = true;
                tab = "Look/Feel";
                rebuild();
            }
            else if (event.code == platform::keys::escape && menuOpen >= 0)
            {
                ++escapes;
                menuOpen = -1;
                rebuild();
            }
        };
    }

    std::shared_ptr<platform::FakeAccessibility> ax;
    std::shared_ptr<platform::FakeWorkspace> workspace;
    std::shared_ptr<platform::RecordingInputEvents> events;
    int pid;

    bool settingsOpen = false, shortcutOpens = true;
    juce::String settingsTitle { "Settings" };
    juce::StringArray tabs { "Look/Feel", "Audio", "Link, Tempo & MIDI", "File & Folder" };
    juce::String tab { "Look/Feel" };
    juce::String midiTab { "Link, Tempo & MIDI" };
    juce::String tabRole { "AXRadioButton" };
    juce::String popupDescription { "Control Surface" };   ///< each slot pop-up's description (its ports': "Control Surface")
    juce::StringArray slots { "Push2", "None", "None" };   ///< what each Control Surface slot shows
    juce::StringArray menuItems { "None", "APC40", "Push2", "KXQ_Studio_Live" };
    int menuOpen = -1;             ///< slot whose menu is open, or -1
    int escapes = 0, closes = 0;
    int closedInBackground = 0; ///< menus closed without the front (closeOpenMenus)
    bool popupsWork = true;        ///< false: pressing a pop-up fails
    int popupFailure = platform::accessibility::failure; ///< what a pop-up's press that fails answers
    bool popupAnswersLate = false; ///< a pop-up's press opens the menu but answers after the time-out
    int popupPresses = 0;          ///< the slots' pop-ups pressed so far
    std::function<bool (int press)> popupPressIgnored; ///< presses (counted from 1) that answer but open no menu (a menu closed at once)
    int tabPressesLost = 0;        ///< a Live still laying out its new window: this many tab presses answer after the time-out and do nothing
    bool itemAnswersLate = false;  ///< a menu item's press chooses it but answers after the time-out
    int itemPressesLost = 0;       ///< this many menu item presses answer after the time-out and choose nothing
    int otherPid = 0;              ///< takes the front when something named in loseFocusOn happens
    juce::String loseFocusOn;      ///< "tab", "popup", "item"
    bool focusFlickers = false;    ///< what loseFocusOn names leaves no window in front only until the next pause
    std::function<void (FakeElement::Ptr app)> decorate; ///< last changes to each rebuilt tree
    int rowsAfterMs = -1;          ///< the MIDI page's slot rows show this long after the page (-1: at once)
    int rowEveryMs = -1;           ///< the rows show one at a time, this long apart, the first with the page (-1: together)
    double onPageMs = 0;           ///< how long the setup has paused since the page showed
    int shortcutOpensAfterMs = 0;  ///< a busy Live: the shortcut's Settings window shows this long after the key
    int opensInMs = -1;            ///< the Settings window the shortcut asked for shows in this long (-1: none asked for)
    int closeFailures = 0;         ///< this many presses of the close button do nothing (a window not yet handled by the window manager)
    int windowReadsUnanswered = 0; ///< a busy Live: this many reads of its window list go unanswered
    int windowReadsUnansweredOnceOpen = 0; ///< the same, counted from when the Settings window opens
    bool closedListsShown = false; ///< every pop-up holds its list, open or not (as AT-SPI reads a combo box)
    int freeListReadsUnanswered = 0; ///< a busy Live: this many reads of free slots' lists go unanswered

    FakeElement::Ptr app, mainWindow, settingsWindow;
    std::vector<FakeElement::Ptr> popups; ///< the slots' pop-ups keep their identity while the window is open

    void focusLost (const juce::String& what)
    {
        if (what == loseFocusOn)
            workspace->frontPid = focusFlickers ? 0 : otherPid;
    }

    void rebuild()
    {
        if (app == nullptr)
        {
            app = ax->addApplication (pid);
            app->onRead = [this] (const juce::String& name)
            {
                auto& left = settingsOpen && windowReadsUnansweredOnceOpen > 0 ? windowReadsUnansweredOnceOpen
                                                                                 : windowReadsUnanswered;
                app->unanswered = name == "AXWindows" && left > 0;

                if (app->unanswered)
                    --left;
            };
        }

        // windows keep their identity while they are open; their contents are made anew
        app->clear();

        if (mainWindow == nullptr)
            mainWindow = FakeElement::make ("AXWindow", "Untitled - Ableton Live 12 Suite");

        mainWindow->clear();
        app->add (mainWindow);
        mainWindow->add (FakeElement::make ("AXGroup", {}, "Arrangement"))
            ->add (FakeElement::make ("AXButton", "Tempo & MIDI help", "Tempo"))->flag ("AXEnabled", true);

        if (! settingsOpen)
        {
            settingsWindow = nullptr;
            popups.clear();
        }
        else if (settingsWindow == nullptr)
            settingsWindow = FakeElement::make ("AXWindow", settingsTitle);

        if (settingsWindow != nullptr)
        {
            settingsWindow->clear();
            settings (app->add (settingsWindow));
        }

        if (decorate != nullptr)
            decorate (app);
    }

    void settings (const FakeElement::Ptr& window)
    {
        auto close = FakeElement::make ("AXButton", {}, "close");
        close->action ("AXPress", [this]
        {
            if (closeFailures > 0)
            {
                --closeFailures;
                return platform::accessibility::failure;
            }

            ++closes;
            settingsOpen = false;
            menuOpen = -1;
            rebuild();
            return platform::accessibility::success;
        });
        window->values["AXCloseButton"] = platform::AccessibleValue::ofElement (close);

        auto tabGroup = window->add (FakeElement::make ("AXGroup", {}, "Tabs"));

        for (const auto& name : tabs)
            tabGroup->add (FakeElement::make (tabRole, name))->action ("AXPress", [this, name]
            {
                if (tabPressesLost > 0)
                {
                    --tabPressesLost;
                    return platform::accessibility::cannotComplete;
                }

                tab = name;
                onPageMs = 0;
                focusLost ("tab");
                rebuild();
                return platform::accessibility::success;
            });

        if (tab != midiTab)
            return;

        auto pane = window->add (FakeElement::make ("AXGroup", {}, "Control Surfaces"));

        if (rowsAfterMs >= 0 && onPageMs < rowsAfterMs)
            return; // the page is there, its rows are not yet

        const int shown = rowEveryMs > 0 ? juce::jmin (slots.size(), 1 + (int) (onPageMs / rowEveryMs)) : slots.size();

        for (int i = 0; i < shown; ++i)
        {
            auto row = pane->add (FakeElement::make ("AXGroup"));
            const auto description = popupDescription + " " + juce::String (i + 1);

            // A slot seen before keeps its pop-up; one that is new or renamed gets its own.
            if ((int) popups.size() <= i || popups[(size_t) i]->values["AXDescription"].text != description)
            {
                popups.resize ((size_t) i);
                popups.push_back (FakeElement::make ("AXPopUpButton", {}, description));
            }

            auto popup = row->add (popups[(size_t) i]);
            popup->clear();
            popup->actions.clear();
            popup->text ("AXValue", slots[i]);
            popup->action ("AXPress", [this, i]
            {
                if (! popupsWork)
                    return popupFailure;

                if (++popupPresses, popupPressIgnored != nullptr && popupPressIgnored (popupPresses))
                    return platform::accessibility::success;

                menuOpen = i;
                focusLost ("popup");
                rebuild();
                return popupAnswersLate ? platform::accessibility::cannotComplete : platform::accessibility::success;
            });

            if (menuOpen == i || closedListsShown)
            {
                // Pressing an entry of a closed list chooses it all the same.
                auto menu = popup->add (FakeElement::make ("AXMenu"));
                std::vector<FakeElement::Ptr> list { menu };

                for (const auto& item : menuItems)
                    list.push_back (menu->add (FakeElement::make ("AXMenuItem", item))->action ("AXPress", [this, i, item]
                    {
                        if (itemPressesLost > 0)
                        {
                            --itemPressesLost;
                            return platform::accessibility::cannotComplete;
                        }

                        slots.set (i, item);
                        chosen.add (item);
                        menuOpen = -1;
                        focusLost ("item");
                        rebuild();
                        return itemAnswersLate ? platform::accessibility::cannotComplete : platform::accessibility::success;
                    }));

                // A busy Live leaves the first reads of free slots' lists unanswered.
                if (slots[i] == "None")
                    for (auto& e : list)
                        e->onRead = [this, raw = e.get()] (const juce::String&)
                        {
                            raw->unanswered = freeListReadsUnanswered > 0;

                            if (raw->unanswered)
                                --freeListReadsUnanswered;
                        };
            }

            for (const auto* port : { "Input", "Output" })
                row->add (FakeElement::make ("AXPopUpButton", {}, "Control Surface " + juce::String (i + 1) + " " + port))
                    ->text ("AXValue", "None")->action ("AXPress");
        }
    }

    /** The setup paused: rows that were to appear late may show now. */
    void paused (int ms)
    {
        onPageMs += ms;

        if (focusFlickers && workspace->frontPid == 0)
            workspace->frontPid = pid;

        if (opensInMs >= 0 && (opensInMs -= ms) <= 0)
        {
            opensInMs = -1;
            settingsOpen = true;
            tab = tabs[0];
            rebuild();
        }

        if (settingsOpen && tab == midiTab && (rowsAfterMs >= 0 || rowEveryMs > 0))
            rebuild();
    }

    juce::StringArray chosen; ///< titles of the menu items chosen, in order
};
}
