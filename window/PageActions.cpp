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
bool isAssistantAction (const char* action)
{
    if (action == nullptr)
        return false;

    for (auto* name : { "microphone", "voiceSearch", "assistant", "textCommand", "beginTyping", "closeVoice",
                        "chatHistory", "setAssistant", "setupLocalAI", "cancelLocalAI", "testAssistant",
                        "setAudioDevice", "setVoiceMuted", "setAutoVoiceSearch" })
        if (std::strcmp (action, name) == 0)
            return true;

    return false;
}

juce::StringArray pictureSources (const juce::var& sources)
{
    juce::StringArray list;

    if (auto* items = sources.getArray())
        for (auto& item : *items)
            if (list.size() < 160)
                list.addIfNotAlreadyThere (item.toString());

    return list;
}

bool pageNumbersAreSound (const juce::var& payload)
{
    // A number that is not finite anywhere in the payload (JSON's 1e999).
    const std::function<bool (const juce::var&)> finiteThroughout = [&] (const juce::var& value)
    {
        if (value.isDouble())
            return std::isfinite ((double) value);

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
        if (! payload.hasProperty (key))
            continue;

        const auto number = (double) payload[key];

        if (! std::isfinite (number))
            return false;

        const bool whole = std::strcmp (key, "slot") == 0 || std::strcmp (key, "index") == 0 || std::strcmp (key, "dx") == 0
                        || std::strcmp (key, "dy") == 0 || std::strcmp (key, "modifier") == 0;

        if (whole && (number < (double) std::numeric_limits<int>::min() || number > (double) std::numeric_limits<int>::max()))
            return false;
    }

    return true;
}

juce::String pageActionRepeatKey (const juce::var& payloadIn)
{
    const auto payload = payloadIn.isString() ? guarded::parseJson (payloadIn.toString()) : payloadIn;

    if (! isJsonObject (payload))
        return {};

    const auto action = payload["action"].toString();

    for (auto* name : { "setHideAfterPluginSelected", "setShowAllDesktops", "setOpenAtLogin", "setShortcutQueueModifier",
                        "setInputGain", "setOutputGain", "setProcessingMode", "setReplyVoice", "setGreeting", "setHints",
                        "resize", "faceCovered", "setInputShape" })
        if (action == name)
            return action;

    // Only the last waiting action is ever replaced, so nothing can change
    // the selected slot between the two.
    const auto part = [&payload] (const char* key)
    {
        return payload.hasProperty (key) ? juce::JSON::toString (payload[key], true) : juce::String ("-");
    };

    if (action == "setMix" || action == "setBypass")
        return action + " " + part ("slot");

    if (action == "setParam")
        return action + " " + part ("index");

    return {};
}

namespace
{
juce::StringArray texts (const juce::var& list)
{
    juce::StringArray result;

    if (auto* items = list.getArray())
        for (auto& item : *items)
            result.add (item.toString());

    return result;
}

juce::File supportChild (const char* name)
{
    return StoragePaths::support().getChildFile (name);
}

/** The window as the load queue sees it. */
class QueueWindow final : public LoadQueue::Host
{
public:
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
    void notice (const juce::String& text) override { editor.emit ("studioNotice", text); }
    void hideBrowser() override { editor.hideBrowser(); }

    void showBrowser() override
    {
        if (auto* window = editor.findParentComponentOfClass<juce::DocumentWindow>())
        {
            window->setVisible (true);
            window->toFront (true);
        }
    }

    void replyToBrowser (const juce::String& text) override
    {
        editor.engine.replyToBrowser (text, true);
    }

private:
    StudioEditor& editor;
};
}

std::shared_ptr<LoadQueue::Host> StudioEditor::makeQueueWindow()
{
    return std::make_shared<QueueWindow> (*this);
}

void StudioEditor::pumpBrowserPreset()
{
    queue.pumpBrowserPreset();
}

StudioEditor::Desktop StudioEditor::Desktop::make()
{
    Desktop d;
    // Never through a shell: a path or address reaches the desktop's handler
    // as one argument, whatever it holds.
    d.openFolder = [] (const juce::File& folder) { platform::openWithDesktop (folder.getFullPathName()); };
    d.reveal = [] (const juce::File& file)
    {
        platform::openWithDesktop ((file.isDirectory() ? file : file.getParentDirectory()).getFullPathName());
    };
    d.openUrl = [] (const juce::URL& url) { platform::openWithDesktop (url.toString (true)); };
    d.launchChooser = [] (std::unique_ptr<juce::FileChooser>& holder, const juce::String& title, const juce::File& initial,
                          const juce::String& patterns, int flags, std::function<void (const juce::File&)> done)
    {
        holder = std::make_unique<juce::FileChooser> (title, initial, patterns);
        holder->launchAsync (flags, [done = std::move (done)] (const juce::FileChooser& fc) { done (fc.getResult()); });
    };
    return d;
}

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
void StudioEditor::receive (const juce::var& payloadIn)
{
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

    const int slot = payload.getProperty ("slot", engine.selectedSlot);
    auto get = [&payload] (const char* key, const juce::var& fallback) { return payload.getProperty (key, fallback); };
    auto notice = [this] (const juce::String& text) { emit ("studioNotice", text); };
    auto noticeResult = [&notice] (const juce::Result& result, const juce::String& ok)
    {
        notice (result.wasOk() ? ok : result.getErrorMessage());
    };

    //==============================================================================
    // Page life and window.
    if (action == "performanceSnapshot")
    {
        recordPerformanceSnapshot (payload);
        return;
    }

    if (action == "preparePictures")
    {
        if (previews != nullptr)
            previews->prepare (pictureSources (payload["sources"]));

        return;
    }

    if (action == "ready")
    {
        lastState = juce::var();
        pageReady = true;

        // A page that reloaded while recording a key no longer records it.
        recordBrowserHotkey (false);

        if (cursorFeed != nullptr)
            cursorFeed->setActive (isShowing());

        if (juce::SystemStats::getEnvironmentVariable ("KXQ_STUDIO_PERF_REPORT", {}).isNotEmpty() && browser != nullptr)
            browser->callPageFunction ("frameProbe", {});

        // The search takes the keyboard once the page is ready, unless a
        // menu or dialog holds it by then (the tray's menu, opened while the
        // page loaded): taken from under an open menu, the keyboard went
        // back and forth between the menu and the page, and a click on the
        // menu was lost or closed it without a choice.
        if (focusWhenReady)
            juce::Timer::callAfterDelay (60, [safe = juce::Component::SafePointer<StudioEditor> (this)]
            {
                if (safe != nullptr && safe->isShowing() && juce::Component::getCurrentlyModalComponent() == nullptr)
                    safe->focusSearch();
            });

        pushCatalog();
        catalogPushedOnce = true;
        engine.scanPlugins();

        // Told once, on the first page: the plug-in library was damaged.
        if (auto startup = std::exchange (engine.startupNotice, {}); startup.isNotEmpty())
            notice (startup);

        if (pendingTrayAction.isNotEmpty())
        {
            const auto tray = pendingTrayAction;
            pendingTrayAction.clear();
            performTrayAction (tray);
        }

        if (juce::SystemStats::getEnvironmentVariable ("KXQ_AVATAR_DIAGNOSTIC", {}) == "1")
            juce::Timer::callAfterDelay (4000, [safe = juce::Component::SafePointer<StudioEditor> (this)]
            {
                if (safe != nullptr)
                    safe->runAvatarProbe();
            });
    }
    else if (action == "moveWindow")
    {
        if (auto* window = enclosingWindow())
            window->setTopLeftPosition (window->getX() + (int) get ("dx", 0), window->getY() + (int) get ("dy", 0));
    }
    else if (action == "hide")
    {
        if (auto* window = enclosingWindow())
            window->setVisible (false);
    }

    //==============================================================================
    // DAW connection, support and maker pages.
    else if (action == "connectLive")
    {
        connection.connectLive();
    }
    else if (action == "retryConnection")
    {
        connection.retryConnection();
    }
    else if (action == "requestAccessibility")
    {
        connection.requestAccessibility();
    }
    else if (action == "openSupport")
    {
        desktop.openFolder (StoragePaths::support());
    }
    else if (action == "saveRackPromo")
    {
        // Told once a run: the page saves the record whenever its timer moves it.
        if (isJsonObject (payload["record"]) && ! saveRackPromo (payload["record"]) && ! rackPromoFailureTold)
        {
            rackPromoFailureTold = true;
            notice ("The offer reminder could not be saved.");
        }

        return;
    }
    else if (action == "openRackPage")
    {
        desktop.openUrl (juce::URL (makerPluginsPage));
        return;
    }
    else if (action == "openQuillmereSite")
    {
        desktop.openUrl (juce::URL (makerPluginsPage));
    }

    //==============================================================================
    // Library, pictures and loads. Nothing is written to the picture folder
    // while its pictures are copied to a new one.
    else if (picturesMoving
             && (action == "reviewScreenshots" || action == "recaptureFace" || action == "recaptureFaces"
                 || action == "redoActivationScreenshots" || action == "captureFaces" || action == "changeScreenshotLocation"))
    {
        notice (picturesMovingNotice);
        return;
    }
    else if ((action == "reviewScreenshots" || action == "recaptureFace" || action == "recaptureFaces"
              || action == "redoActivationScreenshots" || action == "captureFaces")
             && StoragePaths::lastLook().problem().isNotEmpty())
    {
        // A picture folder that is gone, or whose drive does not answer, gets nothing.
        notice (StoragePaths::lastLook().problem());
    }
    else if (action == "reviewScreenshots")
    {
        engine.reviewScreenshots();
    }
    else if (action == "recaptureFace")
    {
        engine.captureFaces ({ get ("id", juce::String()).toString() }, true);
    }
    else if (action == "recaptureFaces")
    {
        auto ids = texts (payload["ids"]);
        ids.removeEmptyStrings();
        ids.removeDuplicates (false);

        if (! ids.isEmpty())
            engine.captureFaces (ids, true);
    }
    else if (action == "redoActivationScreenshots")
    {
        juce::StringArray ids;

        if (auto* entries = lastCatalog.getArray())
            for (auto& entry : *entries)
                if ((bool) entry["possibleActivation"] && entry["format"].toString() == "VST3")
                    ids.add (entry["id"].toString());

        engine.captureFaces (ids, true);
    }
    else if (action == "loadInDaw")
    {
        queue.loadBrowserPlugin (get ("id", juce::String()).toString(), (bool) get ("keepOpen", false));
    }
    else if (action == "clearChainPreview")
    {
        chainPreview = juce::var();
        pushState();
    }
    else if (action == "loadChainSelection")
    {
        queue.loadChainSelection (payload);
    }
    else if (action == "loadShortcutBatch")
    {
        queue.loadBrowserPlugins (texts (payload["ids"]));
    }

    //==============================================================================
    // Shortcuts and preferences.
    else if (action == "setShortcutQueueModifier")
    {
        noticeResult (updateBrowserShortcutModifier ((int) get ("modifier", 4096)), "Queue modifier saved.");
    }
    else if (action == "setKeyBinding")
    {
        const auto id = get ("id", juce::String()).toString();
        const bool studioAction = id == "toggle" || id == "voiceSearch" || id == "assistant";

        if (! studioAction && ! (bool) get ("remove", false) && ! engine.catalog.find (id).has_value())
        {
            notice ("Choose an installed plugin for this shortcut.");
            return;
        }

        noticeResult (updateBrowserHotkey (payload), "Shortcut saved.");
    }
    else if (action == "setHideAfterPluginSelected")
    {
        const bool enabled = get ("enabled", true);

        if (saveGeneral ("hideAfterPluginSelected", enabled))
            hideAfterPluginSelected = enabled;
        else
            notice ("The window preference could not be saved.");
    }
    else if (action == "setShowAllDesktops")
    {
        const bool enabled = get ("enabled", false);

        if (saveGeneral ("showAllDesktops", enabled))
        {
            showAllDesktops = enabled;

            if (auto* window = enclosingWindow())
                setBrowserAllDesktops (*window, enabled);
        }
        else
        {
            notice ("The desktop preference could not be saved.");
        }
    }
    else if (action == "setOpenAtLogin")
    {
        const auto result = setBrowserOpenAtLogin ((bool) get ("enabled", false));
        loginState = juce::var();
        noticeResult (result, "Login preference saved.");
    }
    else if (action == "openLoginSettings")
    {
        // The desktop's login items are the XDG autostart entries.
        const auto folder = windowrules::autostartFile().getParentDirectory();
        folder.createDirectory();
        desktop.openFolder (folder);
    }
    else if (action == "setWindowMode")
    {
        const auto requested = get ("mode", "full").toString();
        const juce::String mode = requested == "mini" || requested == "wheel" ? requested : juce::String ("full");
        const bool temporaryMini = (bool) get ("temporary", false) && mode == "mini" && windowMode == "wheel";

        if (! temporaryMini && ! saveGeneral ("windowMode", mode))
        {
            notice ("The window mode could not be saved.");
        }
        else
        {
            returnToWheel = temporaryMini;
            setBrowserWindowMode (mode);

            if ((bool) get ("focusSearch", true))
                focusSearch();
        }
    }
    else if (action == "setInputShape")
    {
        // The parts of the wheel's page that take the mouse, in the view's
        // pixels, measured in a view of width x height.
        const auto number = [] (const juce::var& value) { return juce::jlimit (-100000.0, 100000.0, (double) value); };
        PageInputShape shape;
        shape.viewSize = { juce::roundToInt (number (get ("width", 0))), juce::roundToInt (number (get ("height", 0))) };

        if (auto* items = payload["shapes"].getArray())
        {
            for (const auto& item : *items)
            {
                if (shape.shapes.size() >= 64)
                    break;

                const auto area = juce::Rectangle<double> (number (item["x"]), number (item["y"]),
                                                           number (item["width"]), number (item["height"]));

                if (area.getWidth() > 0 && area.getHeight() > 0)
                    shape.shapes.push_back ({ area.getSmallestIntegerContainer(), (bool) item["round"] });
            }
        }

        if (shape.shapes.empty())
            pageInputShape.reset();
        else
            pageInputShape = std::move (shape);

        applyInputShape();
    }
    else if (action == "recordKeyBinding")
    {
        recordBrowserHotkey ((bool) get ("enabled", false));
    }

    //==============================================================================
    // Chain recipes.
    else if (action == "saveBrowserPreset")
    {
        const auto id = presets.save (get ("name", juce::String()).toString(), texts (payload["ids"]),
                                      engine.catalog.snapshot(), get ("id", juce::String()).toString());
        notice (id.isNotEmpty() ? "Plugin chain saved on this computer."
                                : "Could not save the chain. Use a name and 1-10 installed VST3 or AU effects, "
                                  "and check the preset folder is writable.");
    }
    else if (action == "renameBrowserPreset")
    {
        notice (presets.rename (get ("id", juce::String()).toString(), get ("name", juce::String()).toString())
                    ? "Preset name saved."
                    : "The preset could not be renamed. Check the preset folder is writable.");
    }
    else if (action == "deleteBrowserPreset")
    {
        notice (presets.remove (get ("id", juce::String()).toString()) ? "Preset deleted." : "The preset could not be deleted.");
    }
    else if (action == "loadBrowserPreset")
    {
        queue.startBrowserPreset (get ("id", juce::String()).toString());
    }
    else if (action == "openPresetFolder")
    {
        desktop.openFolder (supportChild ("BrowserPresets"));
    }
    else if (action == "importBrowserPreset")
    {
        const auto entry = engine.catalog.find (get ("pluginId", juce::String()).toString());

        if (! entry.has_value())
            return;

        desktop.launchChooser (presetChooser, "Import an FL plugin preset", {}, "*.fst",
                               juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                               [safe = juce::Component::SafePointer<StudioEditor> (this), plugin = *entry,
                                name = get ("name", juce::String()).toString()] (const juce::File& file)
                               {
                                   if (safe != nullptr && file != juce::File())
                                       safe->importFlPreset (name, plugin, file);
                               });
    }

    //==============================================================================
    // Engine slots, presets and scans.
    else if (action == "selectSlot")
    {
        engine.selectSlot ((int) get ("index", slot));
    }
    else if (action == "loadPlugin")
    {
        engine.loadPlugin ((int) get ("index", slot), get ("id", juce::String()).toString());
    }
    else if (action == "clearPlugin")
    {
        engine.clearPlugin (slot);
    }
    else if (action == "setBypass")
    {
        engine.setSlotBypass (slot, (bool) get ("bypassed", false));
    }
    else if (action == "setMix")
    {
        engine.setSlotMix (slot, (float) get ("mix", 100.0) / 100.0f);
    }
    else if (action == "resetSlot")
    {
        engine.resetSlot (slot);
    }
    else if (action == "setParam")
    {
        engine.setSelectedParameter ((int) get ("index", 0), (float) get ("value", 0.0));
    }
    else if (action == "setInputGain")
    {
        engine.setInputGainDb ((float) get ("db", 0.0));
    }
    else if (action == "setOutputGain")
    {
        engine.setOutputGainDb ((float) get ("db", 0.0));
    }
    else if (action == "scan")
    {
        engine.scanPlugins();
    }
    else if (action == "removeDeletedPlugins")
    {
        engine.removeDeletedPlugins();
    }
    else if (action == "captureFaces")
    {
        engine.captureFaces (texts (payload["ids"]), false);
    }
    else if (action == "saveUserPreset")
    {
        if (! engine.saveUserPreset (get ("name", juce::String()).toString()))
            notice (engine.statusText());
    }
    else if (action == "loadUserPreset")
    {
        engine.loadUserPreset (get ("id", juce::String()).toString());
    }
    else if (action == "deleteUserPreset")
    {
        if (! engine.deleteUserPreset (get ("id", juce::String()).toString()))
            notice (engine.statusText());
    }
    else if (action == "resetPreset")
    {
        engine.resetPreset();
    }

    //==============================================================================
    // Hosted editor view.
    else if (action == "faceCovered")
    {
        faceCovered = get ("covered", false);

        if (faceContent != nullptr)
            faceContent->setVisible (editorOpen && hostedEditor != nullptr && isShowing() && ! faceCovered);
    }
    else if (action == "resize")
    {
        applyScale ((double) get ("scale", 0.85));
    }
    else if (action == "setEditorOpen")
    {
        editorOpen = get ("open", true);
    }

    //==============================================================================
    // Locations.
    else if (action == "openLocation")
    {
        const auto kind = get ("kind", juce::String()).toString();

        if (kind == "application")
            desktop.reveal (StoragePaths::application());
        else if (kind == "screenshots")
        {
            // A folder that is gone or does not answer is told, not opened.
            const auto look = StoragePaths::lastLook();

            if (look.problem().isNotEmpty())
                notice (look.problem());
            else
                desktop.openFolder (look.folder);
        }
        else if (kind == "presets")
            desktop.openFolder (supportChild ("BrowserPresets"));
        else if (kind == "model")
            desktop.openFolder (model.root());
        else if (kind == "library")
            desktop.openFolder (StoragePaths::support());
    }
    else if (action == "changeScreenshotLocation")
    {
        if ((bool) engine.stateVar()["facesBusy"])
        {
            notice ("Finish screenshot capture before changing its folder.");
            return;
        }

        // The dialog starts in a folder the user chose only when the last
        // look found it there (a dialog may list where it starts).
        const auto look = StoragePaths::lastLook();
        const auto start = look.there() || ! look.chosen ? look.folder
                                                         : juce::File::getSpecialLocation (juce::File::userHomeDirectory);

        desktop.launchChooser (chooser, "Choose a screenshot folder", start, {},
                               juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                               [safe = juce::Component::SafePointer<StudioEditor> (this)] (const juce::File& folder)
                               {
                                   if (safe != nullptr && folder != juce::File())
                                       safe->changeScreenshotFolder (folder);
                               });
    }

    //==============================================================================
    // Voice settings.
    else if (action == "setProcessingMode")
    {
        if (! engine.setProcessingMode (get ("mode", "live").toString()))
            notice ("The processing mode could not be saved.");
    }
    else if (action == "setReplyVoice")
    {
        if (! engine.setReplyVoice (get ("voice", juce::String()).toString()))
            notice ("The reply voice could not be saved.");
    }
    else if (action == "setGreeting")
    {
        if (! engine.setGreetingEnabled ((bool) get ("enabled", true)))
            notice ("The greeting preference could not be saved.");
    }
    else if (action == "setHints")
    {
        if (! engine.setHintsEnabled ((bool) get ("enabled", true)))
            notice ("The hints preference could not be saved.");
    }
    else if (action == "testReplyVoice")
    {
        engine.testReplyVoice();
    }

    if (action == "setEditorOpen" && ! editorOpen)
        destroyHostedEditor();

    pushState();
}

void StudioEditor::importFlPreset (const juce::String& name, const CatalogEntry& plugin, const juce::File& file)
{
    // The chosen file is read beside the window: its drive may not answer.
    // One that has not answered in time imports nothing, even once it does.
    runBesideWindow<BrowserPresets::FlPresetFile> (*this, [file] { return BrowserPresets::readFlPreset (file); },
        [this, name, plugin] (BrowserPresets::FlPresetFile preset, bool late)
        {
            if (! late)
                emit ("studioNotice", presets.importFl (name, plugin, preset).isNotEmpty()
                                          ? "FL plugin preset imported with its saved settings."
                                          : "That preset could not be imported.");
        },
        fileAnswerMs,
        [this] { emit ("studioNotice", "The drive of that preset file did not answer. Nothing was imported."); });
}

void StudioEditor::changeScreenshotFolder (const juce::File& folder)
{
    if ((bool) engine.stateVar()["facesBusy"])
    {
        emit ("studioNotice", "Finish screenshot capture before changing its folder.");
        return;
    }

    if (std::exchange (picturesMoving, true))
    {
        emit ("studioNotice", picturesMovingNotice);
        return;
    }

    emit ("studioNotice", "Copying the pictures to the new screenshot folder.");
    pushState();

    // The old and the new folder are the user's: a FIFO, a slow or full drive
    // there holds this thread, never the window.
    std::thread ([safe = juce::Component::SafePointer<StudioEditor> (this), folder]
    {
        juce::StringArray stays;
        const auto result = StoragePaths::changeScreenshots (folder, &stays);

        juce::MessageManager::callAsync ([safe, result, stays]
        {
            if (safe == nullptr)
                return;

            safe->picturesMoving = false;

            if (result.wasOk())
                safe->pushCatalog();

            juce::String text = result.wasOk() ? juce::String ("Screenshot folder updated. Existing pictures were copied.")
                                               : result.getErrorMessage();

            if (result.wasOk() && ! stays.isEmpty())
                text << " These stay in the previous folder: " << StoragePaths::listOf (stays) << ".";

            safe->emit ("studioNotice", text);
            safe->pushState();
        });
    }).detach();
}
}
