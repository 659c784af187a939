#pragma once

#include "platform/HotKeys.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace studio
{
/** The shortcut bindings: the system-wide keys of the studio actions
    ("toggle" shows or hides the window; "voiceSearch" and "assistant") and
    the plug-in shortcuts the page uses while it has focus, kept in
    key-bindings.json in the support folder, and the queue modifier kept in
    shortcut-settings.json.

    A binding is {"id", "code" (a web key code name), "modifiers" (Command
    256, Shift 512, Option 2048, Control 4096), "label"}. Every change is
    checked, registered and written as one step: a refused change leaves the
    files, the list and the registered keys as they were.

    When the desktop refuses a stored key at start, the show/hide key alone
    is in force for the run; the stored list stays on disk, and a change made
    meanwhile is made to the stored list and checked against all of it. A
    stored list that breaks the rules is kept aside as damaged
    ("key-bindings.damaged-<date>-<time>.json") and the show/hide key alone
    starts afresh. A file that cannot be read whole gives the bindings that
    can be read, and is kept aside before the next write.
*/
class BrowserHotkeys
{
public:
    /** onAction receives the id of a pressed studio action. */
    explicit BrowserHotkeys (std::function<void (juce::String)> onAction);
    BrowserHotkeys (std::function<void (juce::String)> onAction, std::unique_ptr<platform::HotKeyRegistrar> registrar);
    ~BrowserHotkeys();

    /** Checks the list, then registers its studio actions in place of the
        keys registered now. On a refusal nothing stays registered. */
    juce::Result registerBindings (const juce::Array<juce::var>& list);
    /** Sets and stores the queue modifier (0, 256, 512, 2048 or 4096). */
    juce::Result setQueueModifier (int modifier);
    /** Adds, replaces or (with "remove") removes the binding of an id; with
        "replaceKey" plug-in shortcuts on the same key give way. */
    juce::Result update (const juce::var& binding);
    /** The rules every list must pass (see validateBrowserShortcuts). */
    juce::Result validate (const juce::Array<juce::var>& list, int modifier) const;
    /** Unregisters every key. */
    void clear();
    /** The text of a key code name's key in the keyboard layout in force. */
    juce::String keyLabel (const juce::String& code) const;

    /** A registered key was pressed: number is its binding's index + 1.
        False for a number that names no binding. A press while the page
        records a key is swallowed. */
    bool pressed (int number);

    static constexpr int commandBit = 256, shiftBit = 512, optionBit = 2048, controlBit = 4096;

    bool recording = false;                          ///< the page is recording a key
    std::function<void (juce::String)> onAction;
    juce::Array<juce::var> bindings;                 ///< the bindings in force
    std::set<int> registered;                        ///< registered key numbers (index + 1)
    int queueModifier = controlBit;
    /** The stored list while the show/hide key alone is in force (fallback). */
    std::optional<juce::Array<juce::var>> stored;
    /** A stored list that broke the rules was kept aside as damaged at start. */
    bool setAside = false;
    /** The last registered key pressed while the page recorded ({"code",
        "modifiers"}), and how many such presses there were: the press never
        reaches the page, which learns of it through its state. */
    juce::var recordedPress;
    int recordedPresses = 0;

    /** Whether the show/hide key of the bindings in force is held. */
    bool toggleHeld() const;

private:
    std::unique_ptr<platform::HotKeyRegistrar> keys;

    juce::Result writeBindings (const juce::Array<juce::var>& list);

    JUCE_DECLARE_NON_COPYABLE (BrowserHotkeys)
};

/** The default binding: "toggle" on Control+Option+S. */
juce::var defaultBrowserBinding();

/** The macOS virtual key code of a web key code name; -1 for a name not accepted. */
int browserKeyCode (const juce::String& name);

/** Checks a list of bindings with a queue modifier; the first failure wins. */
juce::Result validateBrowserShortcuts (const juce::Array<juce::var>& list, int queueModifier);

/** A binding's label with its key's text as the layout in force writes it:
    on a German layout "⌃⌥Y" for "KeyY" reads "⌃⌥Z". A label that does not
    end in the key's US text is kept as it is. */
juce::String browserLabelInLayout (const juce::String& label, const juce::String& code, const juce::String& layoutKey);

/** The sentence of a key another program holds, naming the user's desktop. */
juce::String shortcutAlreadyUsedMessage();

//==============================================================================
// The page's way to the one live manager.

/** A copy of the bindings in force, labelled in the keyboard layout in
    force; void without a live manager. */
juce::var browserHotkeysState();
/** What the page shows of the shortcuts beyond the bindings in force:
    {"fallback" (the show/hide key alone is in force), "setAside" (a list
    that broke the rules was kept aside as damaged), "toggleHeld" (the
    show/hide key is held), "stored" (during a fallback the stored list,
    labelled in the layout in force, else empty), "recordedPress" and
    "recordedPresses" (see BrowserHotkeys)}; void without a live manager. */
juce::var browserHotkeysStatus();
/** Every key code name a shortcut may use, mapped to its key's text in the
    layout in force (the US layout's without a live manager). */
juce::var browserKeyLabels();
/** The text of a key code name's key in the layout in force (the US
    layout's without a live manager); empty for a name without a key. */
juce::String browserKeyLabel (const juce::String& code);
/** The manager's update; refused without a live manager. */
juce::Result updateBrowserHotkey (const juce::var& binding);
/** Suspends the studio actions' keys while the page records a key. */
void recordBrowserHotkey (bool recording);
/** The queue modifier in force; Control (4096) without a live manager. */
int browserShortcutModifier();
/** The manager's setQueueModifier; refused without a live manager. */
juce::Result updateBrowserShortcutModifier (int modifier);
}
