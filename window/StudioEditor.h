#pragma once

#include "app/BrowserWindowContent.h"
#include "app/WindowFunctions.h"
#include "assistant/LocalModel.h"
#include "daw/DawConnection.h"
#include "library/BrowserPresets.h"
#include "library/GalleryPreviews.h"
#include "platform/WorkerPool.h"
#include "platform/FileVersion.h"
#include "window/LoadQueue.h"
#include "window/PointerMotion.h"
#include "window/bridge/WebView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace studio
{
class StudioProcessor;

/** A rectangle in a plug-in view's own coordinates. */
struct PluginBox
{
    float x = 0, y = 0, width = 0, height = 0;
    bool valid = false;
};

/** Sets the first native plug-in view inside the component to show this
    box of itself (no native views to rescale on Linux: see the .cpp). */
void revealPluginBox (juce::Component& component, const PluginBox& box);

/** The content area of the first native plug-in view (never called). */
PluginBox measurePluginBox (juce::Component& component);

/** The content of the application's window: the page in a web view, the
    DAW connection, chain recipes, the local-model manager, the preview
    maker and the 10 Hz timer that drives the load queue and the page
    pushes; also the window modes, search focus, visibility and menu
    actions.

    Message thread only, except the catalog job on `pool`. Members are
    public: the page bridge's action and queue code works on them.
*/
class StudioEditor : public juce::AudioProcessorEditor,
                     public BrowserWindowContent,
                     private juce::Timer
{
public:
    /** The web view, with its one override. */
    class Browser : public WebBrowserComponent
    {
    public:
        using WebBrowserComponent::WebBrowserComponent;

        /** False (no error page) for a cancelled or interrupted navigation,
            "Error code: 9" included; true for any other error. */
        bool pageLoadHadNetworkError (const juce::String& errorInfo) override;
    };

    /** The pointer position fed to the page's avatar at 60 Hz.

        It ticks only while something moves: once the pointer and the view
        have kept still for a few ticks it stops, and the next pointer
        motion anywhere on the screen (told by the X server) or a move of
        the view starts it again. Where the server cannot tell about
        motion, it ticks all the time it is active. */
    class CursorFeed : private juce::Timer, private juce::ComponentMovementWatcher
    {
    public:
        explicit CursorFeed (Browser& b);
        ~CursorFeed() override;
        /** Starts (true) or stops the feed; the next tick always sends. */
        void setActive (bool active);
        /** One tick: sends "fennowMouse" when the pointer or the view moved. */
        void timerCallback() override;
        /** Whether the 60 Hz tick runs now. */
        bool isTicking() const { return isTimerRunning(); }

        Browser& browser;
        float lastPosition[2] {};
        float lastBounds[4] {};
        bool hasLast = false;

    private:
        bool active = false, resting = false;
        int stillTicks = 0;
        std::unique_ptr<PointerMotion> motion;

        /** Something may have moved: tick now and at 60 Hz until it rests. */
        void wake();
        /** The view moved: sent from the last pointer place while at rest, else wake(). */
        void viewMoved();
        bool tick();
        /** Sends the pointer's place relative to the view when either changed. */
        bool send (juce::Point<float> mouse);
        void componentMovedOrResized (bool, bool) override { viewMoved(); }
        void componentPeerChanged() override               { wake(); }
        void componentVisibilityChanged() override         { wake(); }
    };

    /** Host of an in-window plug-in editor, fitted into its area. */
    class FaceContent : public juce::Component, private juce::Timer
    {
    public:
        FaceContent() = default;
        ~FaceContent() override;

        /** Shows this editor (or none), refitting it for its first 800 ms. */
        void setEditor (juce::Component* component);
        /** Detaches the editor without fitting again. */
        void detachEditor();
        /** Scales the editor to fit this area (up to 3x, 20 px margins) and centres it. */
        void fit();

        void paint (juce::Graphics&) override;
        void resized() override;
        void childBoundsChanged (juce::Component* child) override;
        void timerCallback() override;

        juce::Component* editor = nullptr;
        PluginBox box;
        int lastWidth = 0, lastHeight = 0;
        int ticks = 0, refits = 0;
        bool fitting = false;
    };

    explicit StudioEditor (StudioProcessor& engine);
    /** As above, with the DAW connection on these services. */
    StudioEditor (StudioProcessor& engine, DawServices dawServices);
    ~StudioEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    // Window (BrowserWindowContent) and bridge entry points.
    void restoreBrowserWindowPreferences() override;
    void beginOpening() override;
    void openSearch() override;
    void focusSearch() override;
    void browserVisibilityChanged (bool visible) override;
    void performTrayAction (const juce::String& action) override;
    void callWhenPagePainted (std::function<void()> painted) override;
    void tell (const juce::String& notice) override;

    /** "full", "mini" or "wheel" (anything else is "full"): sizes and shapes the window. */
    void setBrowserWindowMode (const juce::String& mode);
    /** Hides the window. */
    void hideBrowser();
    /** Sizes the content to 1536 x 948 times scale (0.4..1.0). */
    void applyScale (double scale);
    /** What stands in for the page while its view is off screen: before
        the page first drew, and after a mode switch until the page has
        drawn the new mode. */
    void paintPagePlaceholder (juce::Graphics& g);
    /** Draws what stands in for the page in this area. */
    static void drawStandIn (juce::Graphics& g, juce::Rectangle<float> area, bool wheel, const juce::String& sentence);
    /** The line that stand-in shows (none for a switch to full or mini). */
    juce::String placeholderSentence() const;
    /** Keeps the page's view off screen after a mode switch, until the
        page has drawn the new mode for the view's size (or the limit). */
    void holdForMode();
    /** Ends the hold of a mode switch (after the page's next frame). */
    void releaseModeHold();
    /** Asks the page what it has laid out, until it shows the window's
        mode for the view's size; then ends the hold. */
    void probeModeDrawn();
    /** Whether the page's viewProbe answer shows the window's mode laid out
        for the view's current size. */
    bool pageShowsMode (const juce::var& probe) const;

    /** How long a mode switch may hold the page's view at most (the first
        wheel, drawn by WebKit's compositing, may take seconds). */
    static constexpr int modeHoldLimitMs = 15000;
    /** The page's background colour, which stands in for it. */
    static constexpr juce::uint32 pageColour = 0xff111214;
    /** How often a held view asks the page whether it has drawn the new mode. */
    static constexpr int modeProbeIntervalMs = 40;

    /** In wheel mode only the parts the page last named take the mouse
        (when named for the view's current size); in other modes, or with
        none known, the whole window does. */
    void applyInputShape();

    /** Sets one key of general.json, keeping the others; false when it could not be written. */
    static bool saveGeneral (const juce::String& key, const juce::var& value);

    /** The page's resource for a request path (see studioResource). */
    std::optional<WebBrowserComponent::Resource> resourceFor (const juce::String& path) const;

    //==============================================================================
    // Page pushes and events.
    void pushState();
    void pushCatalog();
    void rememberPlugin (const juce::String& name, const juce::String& format, bool instrument);
    /** Sends a page event while the web view is visible; nothing without one.
        A notice given while no page is connected is held (each sentence
        once) and sent when a page connects. */
    void emit (const juce::Identifier& eventId, const juce::var& payload);
    /** The page state object (engine keys, then the window's). */
    juce::var pageState();
    /** The failed-scan entries of ScanCrashes.txt, built again whenever the
        file's version (times to the nanosecond, size, inode) changes. */
    juce::var failedScanList();
    juce::var rackPromo();
    /** Writes rack-promo.json from the page's record; false when the write failed. */
    static bool saveRackPromo (const juce::var& record);
    /** Stores a frame-timing snapshot of the page in the KXQ_STUDIO_PERF_REPORT file. */
    static void recordPerformanceSnapshot (const juce::var& payload);
    /** The page's actions (studioAction). */
    void receive (const juce::var& payload);
    /** The page's socket opened or closed (a closed page records no shortcut any more). */
    void pageConnectionChanged (bool open);
    /** One step of the plug-in load queue (timer). */
    void pumpBrowserPreset();
    /** Runs the avatar probe in the page and writes avatar-diagnostic.json. */
    void runAvatarProbe();
    /** The chain conversation: a typed or spoken request and its reply. */
    juce::String handleBrowserCommand (const juce::String& text);
    /** The engine's chat entries, as sent with studioChatHistory. */
    juce::var chatEntries() const;

    //==============================================================================
    // Hosted plug-in editor.
    void syncHostedEditor();
    void destroyHostedEditor();
    void placeFace();

    //==============================================================================
    StudioProcessor& engine;

    std::unique_ptr<Browser> browser;
    std::unique_ptr<CursorFeed> cursorFeed;
    std::unique_ptr<FaceContent> faceContent;
    std::unique_ptr<juce::AudioProcessorEditor> hostedEditor;
    juce::AudioProcessor* hostedInstance = nullptr;
    juce::Label errorLabel;
    bool faceCovered = false;
    bool editorOpen = false;
    DawConnection connection;
    BrowserPresets presets;
    LocalModel model;
    std::unique_ptr<GalleryPreviews> previews;
    bool localAISetupPending = false;
    bool hideAfterPluginSelected = true;
    bool showAllDesktops = false;
    bool autoVoiceSearch = false;
    juce::String windowMode { "full" };
    bool returnToWheel = false;
    juce::Rectangle<int> savedFullBounds;

    /** The parts of the wheel's page that take the mouse, as the page last
        named them, and the size of the view they were measured in. */
    struct PageInputShape
    {
        juce::Point<int> viewSize;
        std::vector<InputShape> shapes;
    };

    std::optional<PageInputShape> pageInputShape;
    std::optional<std::vector<InputShape>> appliedInputShape;
    bool inputShapeApplied = false;
    bool pageComposited = false;   // the page has had clear parts (WebKit composites it)
    bool modeHeld = false;         // the view is held since a mode switch until the page draws the new mode
    int modeHoldSerial = 0;        // which switch's hold the limit ends

    bool fillSet = false;          // the native window's fill follows the mode
    juce::Image wheelFill;         // the wheel's face, the fill of the wheel's window
    bool modeProbing = false;      // a viewProbe for the held view is on its way
    juce::var installDates;
    bool installDatesKnown = false;
    juce::StringArray recentPluginIds;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::var chainEffectHistory;
    juce::String pendingTrayAction;
    juce::StringArray heldNotices;   // notices given while no page was connected
    bool pageReady = false;
    bool picturesMoving = false;   // the picture folder's change is copying (message thread only)
    juce::String pictureFolderTold; // what was last told of the picture folder being gone (message thread only)
    /** How long a file or folder the user chose has to answer before the page is told it did not. */
    static constexpr int fileAnswerMs = 5000;
    static constexpr const char* picturesMovingNotice = "Wait until the pictures are copied to the new screenshot folder.";
    bool focusWhenReady = true;
    bool catalogPushedOnce = false;
    bool catalogPending = false;
    bool catalogInFlight = false;
    int catalogJobsStarted = 0;   // serial of the last catalog job started

    /** The end of a scan is told to the page only after the catalog the scan
        made: the state that says the scan ended waits for a catalog job
        started after it (number fromJob or later), for at most
        scanCatalogWaitMs; the page says it is loading meanwhile, or longer. */
    struct ScanCatalogWait
    {
        bool on = false;
        bool arrived = false;
        int fromJob = 0;
        double sinceMs = 0;
    };
    ScanCatalogWait scanCatalogWait;
    static constexpr double scanCatalogWaitMs = 3000.0;
    /** True while the state about to go out must wait for the catalog of a
        scan that it says has ended. */
    bool waitForScanCatalog (const juce::var& state);

    // Page bridge caches.
    juce::var lastState;          // the last state sent, a copy of its own; void: send the next
    platform::FileVersion rackPromoVersion;
    juce::var rackPromoCache;
    bool rackPromoFailureTold = false;   // a failed save of rack-promo.json was told this run
    juce::var loginState;
    double loginStateMs = 0;
    juce::var failedScans;
    platform::FileVersion scanCrashesVersion;
    juce::var lastCatalog;
    juce::var chainPreview;
    juce::Array<juce::var> pendingConfirmation;

    std::shared_ptr<std::atomic<bool>> alive;
    platform::WorkerPool pool;

    //==============================================================================
    // Page actions (PageActions.cpp), the load queue (LoadQueue.cpp) and the
    // chain conversation (ChainCommands.cpp).

    /** The desktop services the page's actions use; tests replace them. */
    struct Desktop
    {
        /** Shows a folder in the desktop's file manager. */
        std::function<void (const juce::File&)> openFolder;
        /** Shows a file or folder inside its parent folder. */
        std::function<void (const juce::File&)> reveal;
        /** Opens an address in the default browser. */
        std::function<void (const juce::URL&)> openUrl;
        /** Launches an open dialog, held in holder (replacing the one held);
            done gets the chosen file or folder, or an empty file. */
        std::function<void (std::unique_ptr<juce::FileChooser>& holder, const juce::String& title,
                            const juce::File& initial, const juce::String& patterns, int flags,
                            std::function<void (const juce::File&)> done)> launchChooser;

        /** The real services: xdg-open started without a shell, the framework's dialogs. */
        static Desktop make();
    };

    Desktop desktop = Desktop::make();
    std::unique_ptr<juce::FileChooser> presetChooser;

    /** The plug-in load queue, working through this window; time from the DAW connection's clock. */
    std::shared_ptr<LoadQueue::Host> queueWindow = makeQueueWindow();
    LoadQueue queue { *queueWindow, connection.services.clock };

    /** The chain conversation's question and its insert (handleBrowserCommand). */
    juce::String confirmTarget;

    /** The address "openRackPage" and "openQuillmereSite" open. */
    static constexpr const char* makerPluginsPage = "https://quillmere.example/plugins";

    /** The page address of the web view: root + "?build=" + archive size. */
    juce::String pageAddress() const;

    /** The nearest enclosing window, or none. */
    juce::DocumentWindow* enclosingWindow() const;
    /** Moves picture storage to the chosen folder beside the window, told to the page. */
    void changeScreenshotFolder (const juce::File& folder);
    /** Imports the chosen FL preset, read beside the window, told to the page. */
    void importFlPreset (const juce::String& name, const CatalogEntry& plugin, const juce::File& file);

private:
    void timerCallback() override;
    void installHooks();
    void clearHooks();
    void readPreferences();
    void writeDebugLog (const juce::File& file);
    juce::String debugLogText();
    void tellPictureFolder();
    std::shared_ptr<LoadQueue::Host> makeQueueWindow();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StudioEditor)
};

/** general.json, recent-plugins.json and plugin-install-dates.json as the
    studio window reads them (support folder; defaults when unreadable). */
namespace preferences
{
struct General
{
    bool hideAfterPluginSelected = true;
    bool showAllDesktops = false;
    bool autoVoiceSearch = false;
    juce::String windowMode { "full" };
};

General readGeneral();
/** At most 64 distinct string ids, in file order. */
juce::StringArray readRecentPlugins();
/** The object and whether the file held one. */
std::pair<juce::var, bool> readInstallDates();
/** The port the page bridge tries first ("webPort" in general.json, else 49281). */
int readWebPort();
/** The chain recommendations' pick history: an object, empty when the file is missing.
    A file that holds no JSON object is renamed aside (".damaged-<time>") so the next
    write does not lose what it held. */
juce::var readChainEffectHistory();
}
}
