#pragma once

#include "app/BrowserHotkeys.h"
#include "app/BrowserTray.h"
#include "app/CutShortSaves.h"
#include "app/WindowFunctions.h"
#include "engine/StudioProcessor.h"
#include "platform/SingleInstance.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The application: one engine, one borderless window holding the studio
    window, and the menu-bar item and global shortcuts that act on it. */
class StudioBrowserApplication : public juce::JUCEApplication
{
public:
    /** Lets the user move the borderless window by dragging. It gets the
        mouse above the page's native view too. */
    class DragHandle : public juce::Component
    {
    public:
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;

    private:
        juce::ComponentDragger dragger;
        studio::InputArea inputArea { *this };
    };

    /** The one window. Closing it only hides it. */
    class Window : public juce::DocumentWindow
    {
    public:
        explicit Window (studio::StudioProcessor& engine);
        ~Window() override;

        void visibilityChanged() override;
        void resized() override;
        void closeButtonPressed() override;

        /** Places, shows and activates the window; focusSearch also opens the page's search. */
        void showAndFocus (bool focusSearch);
        /** Shows the window, then hands a menu action to the studio window. */
        void performTrayAction (const juce::String& action);

        /** Puts the window on screen the first time, unless it was shown
            or hidden since it was made. */
        void showFirstTime();

        /** How long the first showing waits for the page's first frame. */
        static constexpr int firstShowLimitMs = 4000;

        bool focusSearchOnShow = true;
        /** Called once, when the window is first on screen (the page drew, or the wait for it ended). */
        std::function<void()> afterFirstShow;
        DragHandle grabHandle;
        DragHandle stripHandle;

    private:
        bool firstShowPending = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Window)
    };

    StudioBrowserApplication();
    ~StudioBrowserApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** A chosen menu item's action ("open", "hide", "quit", "about", ...). */
    void menuAction (const juce::String& action);
    /** Whether the menu offers "Hide": the window exists and is showing. */
    bool windowShowing() const;
    /** A pressed global shortcut's action ("toggle"). */
    void shortcutAction (const juce::String& action);

private:
    std::unique_ptr<studio::BrowserTray> tray;
    std::unique_ptr<studio::StudioProcessor> processor;
    std::unique_ptr<Window> window;
    std::unique_ptr<studio::BrowserHotkeys> hotkeys;
    std::unique_ptr<studio::platform::SingleInstance> instanceChannel;
    std::unique_ptr<studio::CutShortSaves> cutShortSaves;

    void releaseAll();
};

namespace studio
{
/** Writes {"nativeStartupMs": ms} to the file named by the variable's value
    when that is an absolute path; any other value writes nothing. Returns
    true when the report was written; failures are otherwise ignored. */
bool writeStartupReport (const juce::String& variableValue, double elapsedMs);
}
