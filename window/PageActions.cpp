// The page's actions (studioAction): every action name the page can send,
// in the order they are tested, with their notices and state pushes.

#include "app/BrowserHotkeys.h"
#include "parse/GuardedParse.h"
#include "platform/Subprocess.h"
#include "app/WindowFunctions.h"
#include "engine/StudioProcessor.h"
#include "library/StoragePaths.h"
#include "window/BesideWindow.h"
#include "window/PageActions.h"
#include "window/StudioEditor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <limits>

namespace studio
{
namespace
{
// Names that receive() drops before it looks at the action table, without even a state push. Both
// the test and the name list below read this one array, so they cannot disagree, and a new name
// needs adding only here.
const char* const assistantActions[] = { "microphone", "voiceSearch", "assistant", "textCommand", "beginTyping", "closeVoice",
                                         "chatHistory", "setAssistant", "setupLocalAI", "cancelLocalAI", "testAssistant",
                                         "setAudioDevice", "setVoiceMuted", "setAutoVoiceSearch" };
}

// True on an exact, case-sensitive match, found by walking the array. receive() asks this before
// its number checks and its table search, so a name that stood in both places would never reach
// its table row.
bool isAssistantAction (const char* action)
{
    // std::strcmp must not be given a null pointer, so null is answered here as "not an assistant
    // action".
    if (action == nullptr)
        return false;

    for (auto* name : assistantActions)
        if (std::strcmp (action, name) == 0)
            return true;

    return false;
}

juce::StringArray assistantActionNames()
{
    // The count comes from the array itself, so adding or removing a name needs no change here.
    return juce::StringArray (assistantActions, (int) std::size (assistantActions));
}

// Turns the page's list into distinct texts in the order first seen, at most 160 of them. Anything
// that is not an array gives an empty list.
juce::StringArray pictureSources (const juce::var& sources)
{
    juce::StringArray list;

    // The limit counts what was kept, not what was read: 200 items of which 100 are repeats give
    // 100 entries, while 200 different ones give the first 160. The comparison is case-sensitive.
    if (auto* items = sources.getArray())
        for (auto& item : *items)
            if (list.size() < 160)
                list.addIfNotAlreadyThere (item.toString());

    return list;
}

// Checks in two passes. The first walks the whole payload, nested arrays and objects included, for
// numbers that are not finite. The second looks only at the top-level keys that actions convert to
// numbers, since text found there is converted too. receive() needs a true result before it runs
// any action.
bool pageNumbersAreSound (const juce::var& payload)
{
    // A number that is not finite anywhere in the payload (JSON's 1e999).
    const std::function<bool (const juce::var&)> finiteThroughout = [&] (const juce::var& value)
    {
        // Only a double can hold infinity or NaN. Integers, booleans and texts fall through to the
        // final true, and text is left to the second pass.
        if (value.isDouble())
            return std::isfinite ((double) value);

        // An empty array passes, because all_of over nothing is true. The function calls itself
        // through the reference it captured, which is why it is a named std::function and not a
        // plain lambda.
        if (auto* items = value.getArray())
            return std::all_of (items->begin(), items->end(), finiteThroughout);

        if (auto* object = value.getDynamicObject())
            for (auto& property : object->getProperties())
                if (! finiteThroughout (property.value))
                    return false;

        return true;
    };

    if (! finiteThroughout (payload))
        return false;

    // The keys the actions read as numbers, also when the page sent text
    // ("nan", "inf" read as numbers), and whole numbers only within range.
    for (auto* key : { "db", "mix", "value", "scale", "slot", "index", "dx", "dy", "modifier" })
    {
        // A missing key is fine: each action supplies its own fallback for it.
        if (! payload.hasProperty (key))
            continue;

        // The conversion is the one the actions rely on, so a text is judged by the number it
        // turns into: "12" is checked as 12.
        const auto number = (double) payload[key];

        if (! std::isfinite (number))
            return false;

        // These five keys are converted to int by the actions. The other four stay floating point
        // and need only be finite.
        const bool whole = std::strcmp (key, "slot") == 0 || std::strcmp (key, "index") == 0 || std::strcmp (key, "dx") == 0
                        || std::strcmp (key, "dy") == 0 || std::strcmp (key, "modifier") == 0;

        // Converting a double beyond int's range is undefined in C++, so it is stopped before any
        // action does it. An index of 3000000000 is above 2147483647 and fails, while a mix of the
        // same size passes this test. A fraction such as 2.7 passes as well and is cut to 2 by the
        // later conversion.
        if (whole && (number < (double) std::numeric_limits<int>::min() || number > (double) std::numeric_limits<int>::max()))
            return false;
    }

    return true;
}

// Gives the key under which a waiting action may be replaced by a newer one with the same key. An
// empty result means the action must run each time it is sent. The key has to name everything the
// action aims at, or a change to one target would swallow a change to another.
juce::String pageActionRepeatKey (const juce::var& payloadIn)
{
    // Text is parsed just as receive() does it, so the key is taken from the same object that will
    // later be run.
    const auto payload = payloadIn.isString() ? guarded::parseJson (payloadIn.toString()) : payloadIn;

    if (! isJsonObject (payload))
        return {};

    const auto action = payload["action"].toString();

    // Each of these carries the complete new value of a single setting, so the newest one makes an
    // older one pointless and the name alone is enough as key.
    for (auto* name : { "setHideAfterPluginSelected", "setShowAllDesktops", "setOpenAtLogin", "setShortcutQueueModifier",
                        "setInputGain", "setOutputGain", "setProcessingMode", "setReplyVoice", "setGreeting", "setHints",
                        "resize", "faceCovered", "setInputShape" })
        if (action == name)
            return action;

    // Only the last waiting action is ever replaced, so nothing can change
    // the selected slot between the two.
    const auto part = [&payload] (const char* key)
    {
        // The dash stands for a key the page left out, which is not the same as slot 0: without
        // "slot" the action goes to the selected slot. The value is written as JSON, so the number
        // 2 gives 2 while the text "2" keeps its quotes and counts as a different key.
        return payload.hasProperty (key) ? juce::JSON::toString (payload[key], true) : juce::String ("-");
    };

    // Both act on one slot. With slot 2 the keys are "setMix 2" and "setBypass 2", so a newer mix
    // replaces a waiting mix for that slot but never a bypass, nor a mix for slot 3.
    if (action == "setMix" || action == "setBypass")
        return action + " " + part ("slot");

    // setParam always works on the selected slot and reads no "slot", so the parameter index is
    // all that tells two of them apart.
    if (action == "setParam")
        return action + " " + part ("index");

    // Everything else counts each time: loads, saves, window moves by an offset and the like would
    // lose an effect if one of two were dropped.
    return {};
}

namespace
{
// Keeps order, repeats and empty texts, and has no limit, unlike pictureSources(). A caller that
// needs a tidy list must clean it, as recaptureFaces does. Anything but an array gives an empty
// list.
juce::StringArray texts (const juce::var& list)
{
    juce::StringArray result;

    if (auto* items = list.getArray())
        for (auto& item : *items)
            result.add (item.toString());

    return result;
}

// Only builds the path; nothing is created on disk.
juce::File supportChild (const char* name)
{
    return StoragePaths::support().getChildFile (name);
}

/** The window as the load queue sees it. */
class QueueWindow final : public LoadQueue::Host
{
public:
    // Takes the editor by reference and owns nothing of it. The methods below pass each question
    // or request straight to the editor and its members, so the queue gets current values and not
    // a copy made at construction.
    explicit QueueWindow (StudioEditor& e) : editor (e) {}

    juce::var dawState() override { return editor.connection.state(); }

    juce::String dawLoad (const juce::String& name, const juce::String& format, bool instrument,
                          const juce::File& presetFile, int targetInsert, bool requireEmpty, bool nextEmpty,
                          const juce::StringArray& beforeNames) override
    {
        return editor.connection.load (name, format, instrument, presetFile, targetInsert, requireEmpty, nextEmpty, beforeNames);
    }

    juce::String dawRequestId() override { return editor.connection.requestId; }
    bool dawLoadPending() override { return editor.connection.isLoadPending(); }
    std::vector<CatalogEntry> catalog() override { return editor.engine.catalog.snapshot(); }
    BrowserPresets& presets() override { return editor.presets; }
    juce::var chainPreview() override { return editor.chainPreview; }
    bool hideAfterPluginSelected() override { return editor.hideAfterPluginSelected; }
    // Uses the same event as the actions' own notices, so the page shows the queue's messages in
    // the same way.
    void notice (const juce::String& text) override { editor.emit ("studioNotice", text); }
    void hideBrowser() override { editor.hideBrowser(); }

    void showBrowser() override
    {
        // The editor may not sit in a window at that moment; then nothing happens.
        if (auto* window = editor.findParentComponentOfClass<juce::DocumentWindow>())
        {
            // Made visible before it is raised: a hidden component cannot take the keyboard focus
            // that toFront (true) asks for.
            window->setVisible (true);
            window->toFront (true);
        }
    }

    void replyToBrowser (const juce::String& text) override
    {
        editor.engine.replyToBrowser (text, true);
    }

private:
    // A plain reference, so this object must not be used after the editor is gone, even if someone
    // still holds the shared pointer from makeQueueWindow().
    StudioEditor& editor;
};
}

// The queue gets only the Host interface and so needs to know nothing about the editor's type.
std::shared_ptr<LoadQueue::Host> StudioEditor::makeQueueWindow()
{
    return std::make_shared<QueueWindow> (*this);
}

void StudioEditor::pumpBrowserPreset()
{
    queue.pumpBrowserPreset();
}

// Fills in the functions through which the page actions reach the desktop: folders, addresses and
// file dialogs. The actions in the table call these members and not the platform code directly, so
// a change of behaviour here covers them all.
StudioEditor::Desktop StudioEditor::Desktop::make()
{
    Desktop d;
    // Never through a shell: a path or address reaches the desktop's handler
    // as one argument, whatever it holds.
    d.openFolder = [] (const juce::File& folder) { platform::openWithDesktop (folder.getFullPathName()); };
    // A folder is opened itself; for anything else the folder around it is opened. For /home/x/app
    // that is a plain file, /home/x is shown.
    d.reveal = [] (const juce::File& file)
    {
        platform::openWithDesktop ((file.isDirectory() ? file : file.getParentDirectory()).getFullPathName());
    };
    // The true keeps the address's query parameters in the text.
    d.openUrl = [] (const juce::URL& url) { platform::openWithDesktop (url.toString (true)); };
    // The caller lends the holder that keeps the dialog alive. launchAsync returns at once, and a
    // chooser destroyed before the user has answered could not report back.
    d.launchChooser = [] (std::unique_ptr<juce::FileChooser>& holder, const juce::String& title, const juce::File& initial,
                          const juce::String& patterns, int flags, std::function<void (const juce::File&)> done)
    {
        // Assigning a new chooser destroys the one the holder had before, so each holder carries
        // one dialog at a time.
        holder = std::make_unique<juce::FileChooser> (title, initial, patterns);
        // A cancelled dialog also ends here, with an empty File, so every "done" must test for
        // that before it uses the file.
        holder->launchAsync (flags, [done = std::move (done)] (const juce::FileChooser& fc) { done (fc.getResult()); });
    };
    return d;
}

// Called for both ends of a page's life. Closing stops a key recording; opening delivers the held
// notices. The list is swapped for an empty one before the first notice is sent, so each is told
// once, and one that is held anew during the loop waits for the next opening.
void StudioEditor::pageConnectionChanged (bool open)
{
    // A page that goes away while it records a key would leave the global
    // show/hide key suspended until the next start.
    if (! open)
        recordBrowserHotkey (false);

    // What was told while no page was there reaches this one (the page's
    // end keeps an event until the page listens for it).
    if (open)
        for (const auto& notice : std::exchange (heldNotices, {}))
            emit ("studioNotice", notice);
}

//==============================================================================
namespace
{
/** One page action as it runs: the window, the payload and its readers. */
struct ActionCall
{
    // The two references are good only while the action runs. An action that finishes later, such
    // as one with a file dialog, must copy what it needs and hold the editor through a
    // SafePointer.
    StudioEditor& editor;
    // By the time an action sees it, receive() has made sure that it is a JSON object and that
    // pageNumbersAreSound() accepted it.
    const juce::var& payload;
    int slot;   // "slot", else the engine's selected slot

    // The fallback is used only when the key is missing. A value of another type is handed over as
    // it is and converted by the caller.
    juce::var get (const char* key, const juce::var& fallback) const { return payload.getProperty (key, fallback); }
    // A missing key reads as empty text, so an action cannot tell "not sent" from "sent empty".
    juce::String text (const char* key) const { return get (key, juce::String()).toString(); }
    void notice (const juce::String& sentence) const { editor.emit ("studioNotice", sentence); }
    void noticeResult (const juce::Result& result, const juce::String& ok) const
    {
        // On failure the result's own message is told, so it has to be a sentence fit for the
        // user.
        notice (result.wasOk() ? ok : result.getErrorMessage());
    }
};

/** What an action ends with. */
constexpr bool push = true, noPush = false;

/** One row of the page's action table. */
struct PageAction
{
    // Compared exactly with the payload's "action". The first matching row wins, so a second row
    // with the same name would never run.
    const char* name;
    /** Runs the action; push (the state is pushed after it) or noPush. */
    bool (*run) (const ActionCall&);
    /** Refused while the picture folder's pictures are copied to a new one:
        nothing else may write to the picture folder meanwhile. */
    bool writesPictures = false;
    /** Told instead, when the last look at the picture folder found it gone
        or its drive not answering. */
    bool needsPictureFolder = false;
};

/** Every action the page can send, in the order they are tested. */
const PageAction pageActions[] = {
    //==============================================================================
    // Page life and window.
    { "performanceSnapshot", [] (const ActionCall& c)
    {
        StudioEditor::recordPerformanceSnapshot (c.payload);
        return noPush;
    } },
    { "preparePictures", [] (const ActionCall& c)
    {
        if (c.editor.previews != nullptr)
            c.editor.previews->prepare (pictureSources (c.payload["sources"]));

        return noPush;
    } },
    { "ready", [] (const ActionCall& c)
    {
        // "ready" comes each time a page has loaded, also after a reload. The remembered state
        // goes first, since a new page holds nothing of what an earlier one was sent; the push at
        // the end then brings it up to date.
        auto& e = c.editor;
        e.lastState = juce::var();
        e.pageReady = true;

        // A page that reloaded while recording a key no longer records it.
        recordBrowserHotkey (false);

        // The feed follows the window: a page that loads while the window is hidden leaves it
        // inactive.
        if (e.cursorFeed != nullptr)
            e.cursorFeed->setActive (e.isShowing());

        if (juce::SystemStats::getEnvironmentVariable ("KXQ_STUDIO_PERF_REPORT", {}).isNotEmpty() && e.browser != nullptr)
            e.browser->callPageFunction ("frameProbe", {});

        // The search takes the keyboard once the page is ready, unless a
        // menu or dialog holds it by then (the tray's menu, opened while the
        // page loaded): taken from under an open menu, the keyboard went
        // back and forth between the menu and the page, and a click on the
        // menu was lost or closed it without a choice.
        if (e.focusWhenReady)
            juce::Timer::callAfterDelay (60, [safe = juce::Component::SafePointer<StudioEditor> (&e)]
            {
                // Tested when the 60 ms are over, not when the timer is set: in between the editor
                // may have been destroyed or hidden, or a menu opened.
                if (safe != nullptr && safe->isShowing() && juce::Component::getCurrentlyModalComponent() == nullptr)
                    safe->focusSearch();
            });

        // The catalog as it stands goes out before the scan is asked for, so the page has
        // something to show without waiting for it.
        e.pushCatalog();
        e.catalogPushedOnce = true;
        e.engine.scanPlugins();

        // Told once, on the first page: the plug-in library was damaged.
        if (auto startup = std::exchange (e.engine.startupNotice, {}); startup.isNotEmpty())
            c.notice (startup);

        if (e.pendingTrayAction.isNotEmpty())
        {
            // Copied and cleared before it is performed, so the action runs once only and a new
            // one that it leaves behind is not wiped out.
            const auto tray = e.pendingTrayAction;
            e.pendingTrayAction.clear();
            e.performTrayAction (tray);
        }

        if (juce::SystemStats::getEnvironmentVariable ("KXQ_AVATAR_DIAGNOSTIC", {}) == "1")
            juce::Timer::callAfterDelay (4000, [safe = juce::Component::SafePointer<StudioEditor> (&e)]
            {
                if (safe != nullptr)
                    safe->runAvatarProbe();
            });

        return push;
    } },
    { "moveWindow", [] (const ActionCall& c)
    {
        // dx and dy are offsets from the current position: a window at x 100 with dx -20 goes to
        // 80. A missing offset is 0. The number check in receive() makes the int conversions
        // valid.
        if (auto* window = c.editor.enclosingWindow())
            window->setTopLeftPosition (window->getX() + (int) c.get ("dx", 0), window->getY() + (int) c.get ("dy", 0));

        return push;
    } },
    { "hide", [] (const ActionCall& c)
    {
        if (auto* window = c.editor.enclosingWindow())
            window->setVisible (false);

        return push;
    } },

    //==============================================================================
    // DAW connection, support and maker pages.
    { "connectLive", [] (const ActionCall& c) { c.editor.connection.connectLive(); return push; } },
    { "retryConnection", [] (const ActionCall& c) { c.editor.connection.retryConnection(); return push; } },
    { "requestAccessibility", [] (const ActionCall& c) { c.editor.connection.requestAccessibility(); return push; } },
    { "openSupport", [] (const ActionCall& c) { c.editor.desktop.openFolder (StoragePaths::support()); return push; } },
    { "saveRackPromo", [] (const ActionCall& c)
    {
        // Told once a run: the page saves the record whenever its timer moves it.
        if (isJsonObject (c.payload["record"]) && ! StudioEditor::saveRackPromo (c.payload["record"])
            && ! c.editor.rackPromoFailureTold)
        {
            // The flag silences only the notice. Saving comes earlier in the condition and is
            // tried on every call that brings a record; a payload without one neither saves nor
            // complains.
            c.editor.rackPromoFailureTold = true;
            c.notice ("The offer reminder could not be saved.");
        }

        return noPush;
    } },
    { "openRackPage", [] (const ActionCall& c)
    {
        c.editor.desktop.openUrl (juce::URL (StudioEditor::makerPluginsPage));
        return noPush;
    } },
    { "openQuillmereSite", [] (const ActionCall& c)
    {
        // Opens the same page as the action above; the difference is that this one pushes the
        // state afterwards.
        c.editor.desktop.openUrl (juce::URL (StudioEditor::makerPluginsPage));
        return push;
    } },

    //==============================================================================
    // Library, pictures and loads.
    { "reviewScreenshots", [] (const ActionCall& c) { c.editor.engine.reviewScreenshots(); return push; }, true, true },
    { "recaptureFace", [] (const ActionCall& c)
    {
        c.editor.engine.captureFaces ({ c.text ("id") }, true);
        return push;
    }, true, true },
    { "recaptureFaces", [] (const ActionCall& c)
    {
        // The list is cleaned first: "a", "", "a", "b" becomes "a", "b", so no face is asked for
        // twice.
        auto ids = texts (c.payload["ids"]);
        ids.removeEmptyStrings();
        ids.removeDuplicates (false);

        // If nothing is left after cleaning, no capture is asked for, but the state is pushed all
        // the same.
        if (! ids.isEmpty())
            c.editor.engine.captureFaces (ids, true);

        return push;
    }, true, true },
    { "redoActivationScreenshots", [] (const ActionCall& c)
    {
        juce::StringArray ids;

        // Works from the editor's last catalog, not from ids sent by the page, and takes only VST3
        // entries marked as possibly showing an activation screen. If there is no catalog yet, the
        // list stays empty.
        if (auto* entries = c.editor.lastCatalog.getArray())
            for (auto& entry : *entries)
                if ((bool) entry["possibleActivation"] && entry["format"].toString() == "VST3")
                    ids.add (entry["id"].toString());

        c.editor.engine.captureFaces (ids, true);
        return push;
    }, true, true },
    { "loadInDaw", [] (const ActionCall& c)
    {
        c.editor.queue.loadBrowserPlugin (c.text ("id"), (bool) c.get ("keepOpen", false));
        return push;
    } },
    { "clearChainPreview", [] (const ActionCall& c)
    {
        c.editor.chainPreview = juce::var();
        c.editor.pushState();
        return push;
    } },
    { "loadChainSelection", [] (const ActionCall& c) { c.editor.queue.loadChainSelection (c.payload); return push; } },
    { "loadShortcutBatch", [] (const ActionCall& c) { c.editor.queue.loadBrowserPlugins (texts (c.payload["ids"])); return push; } },

    //==============================================================================
    // Shortcuts and preferences.
    { "setShortcutQueueModifier", [] (const ActionCall& c)
    {
        c.noticeResult (updateBrowserShortcutModifier ((int) c.get ("modifier", 4096)), "Queue modifier saved.");
        return push;
    } },
    { "setKeyBinding", [] (const ActionCall& c)
    {
        const auto id = c.text ("id");
        // These three ids are the program's own shortcuts and have no catalog entry, so the check
        // below must let them through.
        const bool studioAction = id == "toggle" || id == "voiceSearch" || id == "assistant";

        // Any other id has to be a plug-in in the catalog, except when a shortcut is being
        // removed: the key of a plug-in that is no longer installed can still be freed.
        if (! studioAction && ! (bool) c.get ("remove", false) && ! c.editor.engine.catalog.find (id).has_value())
        {
            c.notice ("Choose an installed plugin for this shortcut.");
            return noPush;
        }

        c.noticeResult (updateBrowserHotkey (c.payload), "Shortcut saved.");
        return push;
    } },
    { "setHideAfterPluginSelected", [] (const ActionCall& c)
    {
        const bool enabled = c.get ("enabled", true);

        // The running value changes only once the file was written, so the two stay equal. After a
        // failure the push gives the page the old value back.
        if (StudioEditor::saveGeneral ("hideAfterPluginSelected", enabled))
            c.editor.hideAfterPluginSelected = enabled;
        else
            c.notice ("The window preference could not be saved.");

        return push;
    } },
    { "setShowAllDesktops", [] (const ActionCall& c)
    {
        const bool enabled = c.get ("enabled", false);

        if (StudioEditor::saveGeneral ("showAllDesktops", enabled))
        {
            c.editor.showAllDesktops = enabled;

            // Saved first, then applied to the open window at once. Without a window only the
            // preference changes.
            if (auto* window = c.editor.enclosingWindow())
                setBrowserAllDesktops (*window, enabled);
        }
        else
        {
            c.notice ("The desktop preference could not be saved.");
        }

        return push;
    } },
    { "setOpenAtLogin", [] (const ActionCall& c)
    {
        const auto result = setBrowserOpenAtLogin ((bool) c.get ("enabled", false));
        c.editor.loginState = juce::var();
        c.noticeResult (result, "Login preference saved.");
        return push;
    } },
    { "openLoginSettings", [] (const ActionCall& c)
    {
        // The desktop's login items are the XDG autostart entries.
        const auto folder = windowrules::autostartFile().getParentDirectory();
        // Nothing may have been set to start at login yet, so the folder can be missing; it is
        // created so that there is something to open.
        folder.createDirectory();
        c.editor.desktop.openFolder (folder);
        return push;
    } },
    { "setWindowMode", [] (const ActionCall& c)
    {
        auto& e = c.editor;
        const auto requested = c.get ("mode", "full").toString();
        // An unknown mode becomes "full", so only three texts can ever be saved or set.
        const juce::String mode = requested == "mini" || requested == "wheel" ? requested : juce::String ("full");
        // A mini window is temporary only when it is asked for from the wheel. The same request
        // from "full" is treated as a lasting change and is saved.
        const bool temporaryMini = (bool) c.get ("temporary", false) && mode == "mini" && e.windowMode == "wheel";

        // A temporary mini skips the save: coming from "wheel", the saved mode stays "wheel" while
        // the window shows "mini". For a lasting change a failed save leaves both the mode and the
        // return flag as they were.
        if (! temporaryMini && ! StudioEditor::saveGeneral ("windowMode", mode))
        {
            c.notice ("The window mode could not be saved.");
        }
        else
        {
            // Set on each successful change, so a lasting mode also clears a return that an
            // earlier temporary mini had left pending.
            e.returnToWheel = temporaryMini;
            e.setBrowserWindowMode (mode);

            if ((bool) c.get ("focusSearch", true))
                e.focusSearch();
        }

        return push;
    } },
    { "setInputShape", [] (const ActionCall& c)
    {
        // The parts of the wheel's page that take the mouse, in the view's
        // pixels, measured in a view of width x height.
        const auto number = [] (const juce::var& value) { return juce::jlimit (-100000.0, 100000.0, (double) value); };
        StudioEditor::PageInputShape shape;
        // Every measure goes through the limit of 100000 either way before it is rounded, because
        // these keys are not among those range-checked by pageNumbersAreSound().
        shape.viewSize = { juce::roundToInt (number (c.get ("width", 0))), juce::roundToInt (number (c.get ("height", 0))) };

        if (auto* items = c.payload["shapes"].getArray())
        {
            for (const auto& item : *items)
            {
                // Counts the shapes kept, so areas without width or height do not use up the 64
                // places.
                if (shape.shapes.size() >= 64)
                    break;

                const auto area = juce::Rectangle<double> (number (item["x"]), number (item["y"]),
                                                           number (item["width"]), number (item["height"]));

                // The area is widened to whole pixels so that its edges still take the mouse: from
                // x 10.4 with width 20.2 the right edge is 30.6, which gives 10 to 31, a width of
                // 21.
                if (area.getWidth() > 0 && area.getHeight() > 0)
                    shape.shapes.push_back ({ area.getSmallestIntegerContainer(), (bool) item["round"] });
            }
        }

        // No usable part means no shape at all, not a shape with nothing in it. applyInputShape()
        // runs in both cases, so a shape set earlier is taken back too.
        if (shape.shapes.empty())
            c.editor.pageInputShape.reset();
        else
            c.editor.pageInputShape = std::move (shape);

        c.editor.applyInputShape();
        return push;
    } },
    { "recordKeyBinding", [] (const ActionCall& c) { recordBrowserHotkey ((bool) c.get ("enabled", false)); return push; } },

    //==============================================================================
    // Chain recipes.
    { "saveBrowserPreset", [] (const ActionCall& c)
    {
        // An empty id in return means the chain was not saved, and the single failure notice names
        // all the likely causes.
        const auto id = c.editor.presets.save (c.text ("name"), texts (c.payload["ids"]),
                                               c.editor.engine.catalog.snapshot(), c.text ("id"));
        c.notice (id.isNotEmpty() ? "Plugin chain saved on this computer."
                                  : "Could not save the chain. Use a name and 1-10 installed VST3 or AU effects, "
                                    "and check the preset folder is writable.");
        return push;
    } },
    { "renameBrowserPreset", [] (const ActionCall& c)
    {
        c.notice (c.editor.presets.rename (c.text ("id"), c.text ("name"))
                      ? "Preset name saved."
                      : "The preset could not be renamed. Check the preset folder is writable.");
        return push;
    } },
    { "deleteBrowserPreset", [] (const ActionCall& c)
    {
        c.notice (c.editor.presets.remove (c.text ("id")) ? "Preset deleted." : "The preset could not be deleted.");
        return push;
    } },
    { "loadBrowserPreset", [] (const ActionCall& c) { c.editor.queue.startBrowserPreset (c.text ("id")); return push; } },
    { "openPresetFolder", [] (const ActionCall& c) { c.editor.desktop.openFolder (supportChild ("BrowserPresets")); return push; } },
    { "importBrowserPreset", [] (const ActionCall& c)
    {
        auto& e = c.editor;
        // The plug-in is looked up before the dialog opens, and an unknown id ends the action
        // quietly.
        const auto entry = e.engine.catalog.find (c.text ("pluginId"));

        if (! entry.has_value())
            return noPush;

        // The catalog entry and the name are copied into the callback, since the payload is gone
        // when the user picks a file. The dialog has its own holder, apart from the one for the
        // screenshot folder, so neither replaces the other.
        e.desktop.launchChooser (e.presetChooser, "Import an FL plugin preset", {}, "*.fst",
                                 juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                 [safe = juce::Component::SafePointer<StudioEditor> (&e), plugin = *entry,
                                  name = c.text ("name")] (const juce::File& file)
                                 {
                                     if (safe != nullptr && file != juce::File())
                                         safe->importFlPreset (name, plugin, file);
                                 });
        return push;
    } },

    //==============================================================================
    // Engine slots, presets and scans.
    { "selectSlot", [] (const ActionCall& c) { c.editor.engine.selectSlot ((int) c.get ("index", c.slot)); return push; } },
    { "loadPlugin", [] (const ActionCall& c)
    {
        // "index" decides, then "slot", then the selected slot. With index 3 and slot 1 the
        // plug-in goes to 3; with neither it goes to the selected one.
        c.editor.engine.loadPlugin ((int) c.get ("index", c.slot), c.text ("id"));
        return push;
    } },
    { "clearPlugin", [] (const ActionCall& c) { c.editor.engine.clearPlugin (c.slot); return push; } },
    { "setBypass", [] (const ActionCall& c) { c.editor.engine.setSlotBypass (c.slot, (bool) c.get ("bypassed", false)); return push; } },
    { "setMix", [] (const ActionCall& c)
    {
        // The page sends percent and the engine takes a fraction: 35 becomes 0.35, and a missing
        // mix counts as 100, so 1.0.
        c.editor.engine.setSlotMix (c.slot, (float) c.get ("mix", 100.0) / 100.0f);
        return push;
    } },
    { "resetSlot", [] (const ActionCall& c) { c.editor.engine.resetSlot (c.slot); return push; } },
    { "setParam", [] (const ActionCall& c)
    {
        // Addresses the selected slot whatever "slot" says, so the page has to select a slot
        // before it changes that slot's parameters.
        c.editor.engine.setSelectedParameter ((int) c.get ("index", 0), (float) c.get ("value", 0.0));
        return push;
    } },
    { "setInputGain", [] (const ActionCall& c) { c.editor.engine.setInputGainDb ((float) c.get ("db", 0.0)); return push; } },
    { "setOutputGain", [] (const ActionCall& c) { c.editor.engine.setOutputGainDb ((float) c.get ("db", 0.0)); return push; } },
    { "scan", [] (const ActionCall& c) { c.editor.engine.scanPlugins(); return push; } },
    { "removeDeletedPlugins", [] (const ActionCall& c) { c.editor.engine.removeDeletedPlugins(); return push; } },
    { "captureFaces", [] (const ActionCall& c)
    {
        c.editor.engine.captureFaces (texts (c.payload["ids"]), false);
        return push;
    }, true, true },
    { "saveUserPreset", [] (const ActionCall& c)
    {
        // On failure the engine's status text is the notice, so it is read straight after the
        // call, before other work can change it.
        if (! c.editor.engine.saveUserPreset (c.text ("name")))
            c.notice (c.editor.engine.statusText());

        return push;
    } },
    { "loadUserPreset", [] (const ActionCall& c) { c.editor.engine.loadUserPreset (c.text ("id")); return push; } },
    { "deleteUserPreset", [] (const ActionCall& c)
    {
        if (! c.editor.engine.deleteUserPreset (c.text ("id")))
            c.notice (c.editor.engine.statusText());

        return push;
    } },
    { "resetPreset", [] (const ActionCall& c) { c.editor.engine.resetPreset(); return push; } },

    //==============================================================================
    // Hosted editor view.
    { "faceCovered", [] (const ActionCall& c)
    {
        auto& e = c.editor;
        // Stored even when there is no view yet, so the page's wish is known when one appears.
        e.faceCovered = c.get ("covered", false);

        // All four must hold for the view to show: the editor is open, a hosted editor exists, the
        // window is showing and the page does not cover the spot.
        if (e.faceContent != nullptr)
            e.faceContent->setVisible (e.editorOpen && e.hostedEditor != nullptr && e.isShowing() && ! e.faceCovered);

        return push;
    } },
    { "resize", [] (const ActionCall& c) { c.editor.applyScale ((double) c.get ("scale", 0.85)); return push; } },
    { "setEditorOpen", [] (const ActionCall& c)
    {
        c.editor.editorOpen = c.get ("open", true);

        // Closing destroys the hosted editor at once. Opening only sets the flag here.
        if (! c.editor.editorOpen)
            c.editor.destroyHostedEditor();

        return push;
    } },

    //==============================================================================
    // Locations.
    { "openLocation", [] (const ActionCall& c)
    {
        auto& e = c.editor;
        const auto kind = c.text ("kind");

        // A kind that matches none of these opens nothing; the state is still pushed.
        if (kind == "application")
            e.desktop.reveal (StoragePaths::application());
        else if (kind == "screenshots")
        {
            // A folder that is gone or does not answer is told, not opened.
            const auto look = StoragePaths::lastLook();

            // Problem and folder come from the same look, so the folder that is opened is the one
            // that was judged.
            if (look.problem().isNotEmpty())
                c.notice (look.problem());
            else
                e.desktop.openFolder (look.folder);
        }
        else if (kind == "presets")
            e.desktop.openFolder (supportChild ("BrowserPresets"));
        else if (kind == "model")
            e.desktop.openFolder (e.model.root());
        else if (kind == "library")
            e.desktop.openFolder (StoragePaths::support());

        return push;
    } },
    { "changeScreenshotLocation", [] (const ActionCall& c)
    {
        auto& e = c.editor;

        // Tested before the dialog so the user does not choose in vain, and once more in
        // changeScreenshotFolder(), because a capture can begin while the dialog is open.
        if ((bool) e.engine.stateVar()["facesBusy"])
        {
            c.notice ("Finish screenshot capture before changing its folder.");
            return noPush;
        }

        // The dialog starts in a folder the user chose only when the last
        // look found it there (a dialog may list where it starts).
        const auto look = StoragePaths::lastLook();
        // Only a chosen folder that was not found there gives way to the home folder. A folder the
        // user did not choose is used as it is, found or not.
        const auto start = look.there() || ! look.chosen ? look.folder
                                                         : juce::File::getSpecialLocation (juce::File::userHomeDirectory);

        e.desktop.launchChooser (e.chooser, "Choose a screenshot folder", start, {},
                                 juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                 [safe = juce::Component::SafePointer<StudioEditor> (&e)] (const juce::File& folder)
                                 {
                                     if (safe != nullptr && folder != juce::File())
                                         safe->changeScreenshotFolder (folder);
                                 });
        return push;
    }, true },

    //==============================================================================
    // Voice settings.
    { "setProcessingMode", [] (const ActionCall& c)
    {
        // This and the next three settings work alike: the engine's setter returns false when the
        // value could not be saved, which is told, and the state is pushed either way so that the
        // page shows what the engine holds.
        if (! c.editor.engine.setProcessingMode (c.get ("mode", "live").toString()))
            c.notice ("The processing mode could not be saved.");

        return push;
    } },
    { "setReplyVoice", [] (const ActionCall& c)
    {
        if (! c.editor.engine.setReplyVoice (c.text ("voice")))
            c.notice ("The reply voice could not be saved.");

        return push;
    } },
    { "setGreeting", [] (const ActionCall& c)
    {
        if (! c.editor.engine.setGreetingEnabled ((bool) c.get ("enabled", true)))
            c.notice ("The greeting preference could not be saved.");

        return push;
    } },
    { "setHints", [] (const ActionCall& c)
    {
        if (! c.editor.engine.setHintsEnabled ((bool) c.get ("enabled", true)))
            c.notice ("The hints preference could not be saved.");

        return push;
    } },
    { "testReplyVoice", [] (const ActionCall& c) { c.editor.engine.testReplyVoice(); return push; } },
};
}

// Read from the table itself, in table order, so it lists what receive() can run. The assistant's
// names are not among them.
juce::StringArray pageActionNames()
{
    juce::StringArray names;

    for (const auto& action : pageActions)
        names.add (action.name);

    return names;
}

// Entry point for every message from the page. The payload is parsed if needed, checked, matched
// to a table row, held against the picture folder's two conditions and only then run. The order
// matters: the rows convert numbers without checking them again. Messages dropped by the early
// checks get no notice and no state push.
void StudioEditor::receive (const juce::var& payloadIn)
{
    // A copy, because a text payload is replaced by its parsed object.
    auto payload = payloadIn;

    if (payload.isString())
        payload = guarded::parseJson (payload.toString());

    if (! isJsonObject (payload))
        return;

    const auto action = payload["action"].toString();

    if (isAssistantAction (action.toRawUTF8()))
        return;

    // A gain, mix or scale of NaN would pass every range check after it and
    // end up in the saved state.
    if (! pageNumbersAreSound (payload))
        return;

    const auto* row = std::find_if (std::begin (pageActions), std::end (pageActions),
                                    [&action] (const PageAction& a) { return action == a.name; });

    // Any other name: nothing but the state push.
    if (row == std::end (pageActions))
    {
        pushState();
        return;
    }

    // Comes before the folder test, so during a move the user is told of the move and not of a
    // folder problem.
    if (row->writesPictures && picturesMoving)
    {
        emit ("studioNotice", picturesMovingNotice);
        return;
    }

    // A picture folder that is gone, or whose drive does not answer, gets nothing.
    if (row->needsPictureFolder && StoragePaths::lastLook().problem().isNotEmpty())
    {
        emit ("studioNotice", StoragePaths::lastLook().problem());
        pushState();
        return;
    }

    // The row itself decides about the push. "slot" falls back to the engine's selected slot here,
    // once for all actions, and its int conversion was range-checked above.
    if (row->run ({ *this, payload, payload.getProperty ("slot", engine.selectedSlot) }))
        pushState();
}

// Runs once the dialog has given a file. Reading is separate from importing: the first function
// only reads, and the second stores the result with the plug-in and name chosen before the dialog.
void StudioEditor::importFlPreset (const juce::String& name, const CatalogEntry& plugin, const juce::File& file)
{
    // The chosen file is read beside the window: its drive may not answer.
    // One that has not answered in time imports nothing, even once it does.
    runBesideWindow<BrowserPresets::FlPresetFile> (*this, [file] { return BrowserPresets::readFlPreset (file); },
        [this, name, plugin] (BrowserPresets::FlPresetFile preset, bool late)
        {
            // A late answer is ignored without a word, because the user has already been told that
            // nothing was imported.
            if (! late)
                emit ("studioNotice", presets.importFl (name, plugin, preset).isNotEmpty()
                                          ? "FL plugin preset imported with its saved settings."
                                          : "That preset could not be imported.");
        },
        fileAnswerMs,
        [this] { emit ("studioNotice", "The drive of that preset file did not answer. Nothing was imported."); });
}

// Starts the move and returns; the copying is done on its own thread and the outcome is reported
// back on the message thread. From start to report picturesMoving is true, and receive() refuses
// the rows that write pictures.
void StudioEditor::changeScreenshotFolder (const juce::File& folder)
{
    // Has to come before the flag is set, or this early return would leave picturesMoving true
    // with no thread to clear it.
    if ((bool) engine.stateVar()["facesBusy"])
    {
        emit ("studioNotice", "Finish screenshot capture before changing its folder.");
        return;
    }

    // Sets the flag and learns its old value in one step. A second folder chosen while a copy runs
    // is refused here.
    if (std::exchange (picturesMoving, true))
    {
        emit ("studioNotice", picturesMovingNotice);
        return;
    }

    emit ("studioNotice", "Copying the pictures to the new screenshot folder.");
    // Pushed now as well as at the end, since the copy may take long and the page should know of
    // it meanwhile.
    pushState();

    // The old and the new folder are the user's: a FIFO, a slow or full drive
    // there holds this thread, never the window.
    std::thread ([safe = juce::Component::SafePointer<StudioEditor> (this), folder]
    {
        // Local to the thread and copied into the callback below, so the two threads share no
        // list.
        juce::StringArray stays;
        const auto result = StoragePaths::changeScreenshots (folder, &stays);

        // The editor and its page belong to the message thread, so nothing of them is touched
        // until this callback runs there.
        juce::MessageManager::callAsync ([safe, result, stays]
        {
            // The window may have been closed during the copy. The folder change itself is done by
            // then; only the report is dropped.
            if (safe == nullptr)
                return;

            // Cleared on success and failure alike, and before the pushes, so that picture actions
            // are accepted again whatever the outcome.
            safe->picturesMoving = false;

            if (result.wasOk())
                safe->pushCatalog();

            juce::String text = result.wasOk() ? juce::String ("Screenshot folder updated. Existing pictures were copied.")
                                               : result.getErrorMessage();

            // A success can still be partial: pictures that were not moved over are named in the
            // same notice. After a failure the error message stands alone.
            if (result.wasOk() && ! stays.isEmpty())
                text << " These stay in the previous folder: " << StoragePaths::listOf (stays) << ".";

            safe->emit ("studioNotice", text);
            safe->pushState();
        });
    }).detach();
}
}
