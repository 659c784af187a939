#include "app/StudioApplication.h"

#include "app/BrowserWindowContent.h"
#include "app/CutShortSaves.h"
#include "app/DisplayAnswers.h"
#include "app/FrameworkXAnswers.h"
#include "app/PaintOnDemand.h"
#include "app/WindowFunctions.h"
#include "library/StoragePaths.h"
#include "library/TextFiles.h"

#include <cstdlib>
#include <iostream>
#include <limits.h>

namespace
{
const juce::String appVersion ("1.3.2");

studio::BrowserWindowContent* contentOf (juce::DocumentWindow& w)
{
    return dynamic_cast<studio::BrowserWindowContent*> (w.getContentComponent());
}
}

namespace studio
{
bool writeStartupReport (const juce::String& variableValue, double elapsedMs)
{
    if (! juce::File::isAbsolutePath (variableValue))
        return false;

    auto* obj = new juce::DynamicObject();
    obj->setProperty ("nativeStartupMs", elapsedMs);
    return replaceFileJson (juce::File (variableValue), juce::var (obj));
}
}

//==============================================================================
void StudioBrowserApplication::DragHandle::mouseDown (const juce::MouseEvent& e)
{
    if (auto* parent = getParentComponent())
        dragger.startDraggingComponent (parent, e.getEventRelativeTo (parent));
}

void StudioBrowserApplication::DragHandle::mouseDrag (const juce::MouseEvent& e)
{
    if (auto* parent = getParentComponent())
        dragger.dragComponent (parent, e.getEventRelativeTo (parent), nullptr);
}

//==============================================================================
StudioBrowserApplication::Window::Window (studio::StudioProcessor& engine)
    : juce::DocumentWindow ("KXQ Studio", juce::Colour (0xff0b0b0c), 0, false)
{
    // The native window is made once, for every mode: never opaque, so it
    // gets an ARGB visual where the server has one (the wheel's clear
    // surroundings), and on top from the start, as changing either later
    // makes the framework build a new native window, which would take the
    // embedded page down with the old one. Full and mini modes paint the
    // dark background colour themselves.
    setOpaque (false);
    setAlwaysOnTop (true);
    // Painted when something changed, not on the framework's fixed tick
    // (before the native window exists, so it starts with the slow tick).
    studio::PaintOnDemand::install();
    addToDesktop();
    studio::PaintOnDemand::install();
    // The window manager drops the window's states (on top among them)
    // whenever it is hidden: they are asked for again at every showing.
    studio::keepBrowserWindowStates (*this);
    // A layout asks the server whether it is minimised once, not per child.
    studio::FrameworkXAnswers::install();

    setUsingNativeTitleBar (false);
    setTitleBarHeight (0);
    setContentOwned (engine.createEditor(), true);

    Component::addAndMakeVisible (stripHandle);
    Component::addAndMakeVisible (grabHandle);
    grabHandle.setMouseCursor (juce::MouseCursor::NormalCursor);

    setResizable (true, false);

    const auto size = studio::browserFullWindowSize();
    centreWithSize (size.x, size.y);
    studio::roundBrowserWindow (*this);

    if (auto* content = contentOf (*this))
    {
        content->restoreBrowserWindowPreferences();
        content->beginOpening();
        content->openSearch();
    }

    studio::positionBrowserWindow (*this);

    // The window is laid out in its mode and place but not yet on screen: it
    // shows with the page on it, once the page has drawn its first frame (an
    // empty frame would stand there meanwhile), or after a short wait
    // whatever the page does, so a slow or broken page still gets its window.
    firstShowPending = true;
    const auto showNow = [safe = juce::Component::SafePointer<Window> (this)]
    {
        if (safe != nullptr)
            safe->showFirstTime();
    };

    if (auto* content = contentOf (*this))
        content->callWhenPagePainted (showNow);
    else
        juce::MessageManager::callAsync (showNow);

    juce::Timer::callAfterDelay (firstShowLimitMs, showNow);
}

void StudioBrowserApplication::Window::showFirstTime()
{
    if (! std::exchange (firstShowPending, false))
        return;

    setVisible (true);

    if (afterFirstShow != nullptr)
        std::exchange (afterFirstShow, nullptr)();
}

StudioBrowserApplication::Window::~Window()
{
    clearContentComponent();
}

void StudioBrowserApplication::Window::visibilityChanged()
{
    // Shown or hidden by the user before the page drew: that stands.
    firstShowPending = false;

    if (isVisible() && afterFirstShow != nullptr)
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<Window> (this)]
        {
            if (safe != nullptr && safe->afterFirstShow != nullptr)
                std::exchange (safe->afterFirstShow, nullptr)();
        });

    if (auto* content = contentOf (*this))
        content->browserVisibilityChanged (isVisible());

    if (! isVisible())
        return;

    // Before the native window is mapped (the framework maps it after this).
    studio::restoreBrowserWindowStates (*this);

    juce::Timer::callAfterDelay (40, [safe = juce::Component::SafePointer<Window> (this)]
    {
        if (safe != nullptr && safe->focusSearchOnShow && safe->isVisible())
            if (auto* content = contentOf (*safe))
                content->focusSearch();
    });
}

void StudioBrowserApplication::Window::resized()
{
    juce::DocumentWindow::resized();

    const auto mode = studio::windowrules::windowMode (*this);
    const bool mini = getProperties()["kxqMini"];

    stripHandle.setBounds (0, 0, getWidth(), mode == "wheel" ? 0 : 8);
    grabHandle.setBounds (0, 8, mini ? 0 : 156, 48);
    stripHandle.toFront (false);
    grabHandle.toFront (false);

    // X11 shapes do not follow the window's size by themselves.
    studio::shapeBrowserWindow (*this);
}

void StudioBrowserApplication::Window::closeButtonPressed()
{
    setVisible (false);
}

void StudioBrowserApplication::Window::showAndFocus (bool focusSearch)
{
    if (auto* content = contentOf (*this))
        content->beginOpening();

    studio::positionBrowserWindow (*this);
    focusSearchOnShow = focusSearch;
    setVisible (true);
    toFront (true);
    studio::activateBrowserWindow (*this);

    if (focusSearch)
        if (auto* content = contentOf (*this))
            content->openSearch();

    juce::Timer::callAfterDelay (80, [safe = juce::Component::SafePointer<Window> (this)]
    {
        if (safe != nullptr && safe->focusSearchOnShow && safe->isVisible() && studio::browserWindowHasFocus (*safe))
            if (auto* content = contentOf (*safe))
                content->focusSearch();
    });
}

void StudioBrowserApplication::Window::performTrayAction (const juce::String& action)
{
    showAndFocus (false);

    if (auto* content = contentOf (*this))
        content->performTrayAction (action);
}

//==============================================================================
StudioBrowserApplication::StudioBrowserApplication() = default;

StudioBrowserApplication::~StudioBrowserApplication()
{
    releaseAll();
}

void StudioBrowserApplication::releaseAll()
{
    cutShortSaves.reset();
    instanceChannel.reset();
    hotkeys.reset();
    tray.reset();
    window.reset();
    processor.reset();
}

const juce::String StudioBrowserApplication::getApplicationName() { return "KXQ Studio"; }
const juce::String StudioBrowserApplication::getApplicationVersion() { return appVersion; }

// The framework's own single-instance check on Linux is a lock file shared by
// every user of the machine (/var/tmp), which another user can hold. The
// per-user channel below does the job instead, so the framework's is off.
bool StudioBrowserApplication::moreThanOneInstanceAllowed() { return true; }

void StudioBrowserApplication::initialise (const juce::String&)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();

    // No display reached (none named, or its server not answering): the
    // framework then knows no screen at all, and no window can be made.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        const char* named = std::getenv ("DISPLAY");
        const auto reason = named == nullptr ? std::string ("DISPLAY is not set")
                          : *named == 0      ? std::string ("DISPLAY is empty")
                                             : "DISPLAY is \"" + std::string (named) + "\"";
        std::cerr << studio::noDisplaySentence (reason) << std::endl;
        setApplicationReturnValue (1);
        quit();
        return;
    }

    instanceChannel = std::make_unique<studio::platform::SingleInstance> ([] (const juce::String& message)
    {
        juce::MessageManager::callAsync ([message]
        {
            if (auto* app = dynamic_cast<StudioBrowserApplication*> (juce::JUCEApplicationBase::getInstance()))
                app->anotherInstanceStarted (message);
        });
    });

    // Two starts at once: the one that lost the channel hands over and ends.
    if (! instanceChannel->isListening() && studio::platform::SingleInstance::sendToRunning ("show"))
    {
        instanceChannel.reset();
        quit();
        return;
    }

    // Every save of ours (and of the helpers we start) records the folder it
    // writes to, so the clean-up of saves cut short below knows them all.
    const auto support = studio::StoragePaths::support();
    const auto record = studio::saveFoldersRecord (support);
    studio::startRecordingSaveFolders (record);

    processor = std::make_unique<studio::StudioProcessor>();
    window = std::make_unique<Window> (*processor);
    tray = std::make_unique<studio::BrowserTray> ([this] (juce::String action) { menuAction (action); },
                                                  [this] { return windowShowing(); });
    hotkeys = std::make_unique<studio::BrowserHotkeys> ([this] (juce::String action) { shortcutAction (action); });

    // Saves a run did not finish (killed, a power cut) leave their temporary
    // files; only the one running copy clears them, once the window and its
    // page are up: the folders may be the user's, on a drive that does not answer.
    cutShortSaves = std::make_unique<studio::CutShortSaves> (record, support, [this] (const juce::String& sentence)
    {
        if (window != nullptr)
            if (auto* content = contentOf (*window))
                content->tell (sentence);
    });

    window->afterFirstShow = [this]
    {
        if (cutShortSaves != nullptr)
            cutShortSaves->start();
    };

    studio::writeStartupReport (juce::SystemStats::getEnvironmentVariable ("KXQ_STUDIO_PERF_REPORT", {}),
                                juce::Time::getMillisecondCounterHiRes() - start);
}

void StudioBrowserApplication::shutdown()
{
    releaseAll();
}

void StudioBrowserApplication::anotherInstanceStarted (const juce::String&)
{
    if (window != nullptr)
        window->showAndFocus (true);
}

void StudioBrowserApplication::systemRequestedQuit()
{
    quit();
}

void StudioBrowserApplication::menuAction (const juce::String& action)
{
    if (window == nullptr)
        return;

    if (action == "open")
        window->showAndFocus (true);
    else if (action == "hide")
        window->setVisible (false);
    else if (action == "quit")
        quit();
    else if (action == "about")
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "KXQ Studio",
                                                "Version " + appVersion + "\nYour plugins, pictures and chains, in one library.");
    else if (action == "voiceSearch" || action == "assistant")
        return;
    else
        window->performTrayAction (action);
}

bool StudioBrowserApplication::windowShowing() const
{
    return window != nullptr && window->isVisible();
}

void StudioBrowserApplication::shortcutAction (const juce::String& action)
{
    if (window == nullptr || action != "toggle")
        return;

    if (window->isVisible() && studio::browserWindowHasFocus (*window))
        window->setVisible (false);
    else
        window->showAndFocus (true);
}
