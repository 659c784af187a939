#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace studio
{
/** What the application's window asks of its content, the studio window.
    The window finds it with a run-time type test on its content component
    and skips every call when the content is missing or of another type. */
class BrowserWindowContent
{
public:
    virtual ~BrowserWindowContent() = default;

    /** Applies the saved window mode and size before the first showing. */
    virtual void restoreBrowserWindowPreferences() = 0;
    /** Prepares the page for the window being opened. */
    virtual void beginOpening() = 0;
    /** Opens the page's search. */
    virtual void openSearch() = 0;
    /** Puts the keyboard in the page's search field. */
    virtual void focusSearch() = 0;
    /** Told whenever the window is shown or hidden. */
    virtual void browserVisibilityChanged (bool visible) = 0;
    /** Carries out a menu action the shell does not handle itself. */
    virtual void performTrayAction (const juce::String& action) = 0;
    /** Calls `painted` once on the message thread when the page has drawn
        its first frame, or as soon as it is clear that none will come. */
    virtual void callWhenPagePainted (std::function<void()> painted) = 0;
    /** Shows a notice in the page. */
    virtual void tell (const juce::String& notice) = 0;
};
}
