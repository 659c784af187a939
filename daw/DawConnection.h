#pragma once

#include "daw/LogicConnection.h"
#include "parse/BoundedWork.h"
#include "parse/FolderListing.h"
#include "platform/Accessibility.h"
#include "platform/Clock.h"
#include "platform/FileVersion.h"
#include "platform/InputEvents.h"
#include "platform/MidiSource.h"
#include "platform/Permissions.h"
#include "platform/TextRecogniser.h"
#include "platform/WindowList.h"
#include "platform/Workspace.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace studio
{
/** The system services the DAW connection uses. make() gives the real ones;
    tests replace any of them. */
struct DawServices
{
    std::shared_ptr<platform::Workspace> workspace;
    std::shared_ptr<platform::Permissions> permissions;
    std::shared_ptr<platform::Clock> clock;
    std::shared_ptr<platform::Accessibility> accessibility; ///< Logic's, Live's and FL's interfaces; null: never read
    std::shared_ptr<platform::InputEvents> events;          ///< synthetic keys and clicks for Logic, Live and FL
    std::shared_ptr<platform::WindowList> windows;          ///< the screen's windows, for FL's mixer

    /** A text recogniser for FL's mixer slot labels (one per call). */
    std::function<std::unique_ptr<platform::TextRecogniser>()> makeTextRecogniser;

    /** Creates the virtual MIDI source "KXQ Studio"; null when there is none. */
    std::function<std::unique_ptr<platform::MidiSource>()> makeMidiSource;

    /** The folder holding the adapters to install (KXQ_Studio_FL, KXQ_Studio_Live). */
    juce::File scripts;

    /** Chooses the Live adapter as a control surface of the Live process pid,
        on a background thread; returns the phase and its detail sentence.
        Empty: Live's Settings window is driven through accessibility and
        events above (see LiveSetup.h). */
    std::function<std::pair<juce::String, juce::String> (int pid, std::shared_ptr<std::atomic<bool>> alive)> liveSetup;

    static DawServices make();
};

/** The application's link to the DAW the user works in (FL Studio, Ableton
    Live or Logic Pro): finds the DAW, reads its adapter's state, sends load
    requests and waits for their confirmation.

    Everything runs on the message thread, and nothing polls on its own:
    each call of state() reads the adapters, sends FL's keep-alive and
    advances the Live connection. The timer runs only while a load awaits
    confirmation.
*/
class DawConnection : private juce::Timer
{
public:
    static constexpr int appPort = 49270;
    static constexpr int flPort = 49271;
    static constexpr int livePort = 49272;

    /** Binds 127.0.0.1:49270 (bound() false when it is taken), installs the
        adapters and opens the virtual MIDI source. */
    DawConnection();
    explicit DawConnection (DawServices services);
    ~DawConnection() override;

    /** Receives each sentence the page should show as a notice. */
    std::function<void (const juce::String&)> status;

    /** Called with the plug-in of each load confirmed with "Loaded ...". */
    std::function<void (const juce::String& name, const juce::String& format, bool instrument)> remember;

    /** Polls the DAW and its adapter and returns the daw state object:
        {host, target, connected, liveSetup, insert, targetId, bridgeSession,
        freeSlots, channel, channelName, channelType, protocol, slotsVerified,
        slots, requestId, busy, accessibility, canLoad, error}. */
    juce::var state();

    /** Asks the current DAW to load a plug-in onto its selected target.
        presetFile: an FL preset to load instead of the plug-in database's
        (or an empty file); targetInsert: an FL mixer insert or -1;
        requireEmpty/nextEmpty: the target must be empty / the next empty one;
        beforeNames: effects to place this one before. Returns "Loading <name>
        on <where>..." once the request is sent, otherwise a sentence saying
        why it was not. The result arrives later through status when the
        load ends (and stays in the state's error), or as the time-out's
        sentence: once for every load, also for one whose answer this call
        is the first to see. The DAW is brought forward only once the
        request went out. */
    juce::String load (const juce::String& name, const juce::String& format, bool instrument,
                       const juce::File& presetFile, int targetInsert, bool requireEmpty,
                       bool nextEmpty, const juce::StringArray& beforeNames);

    /** True while a load awaits its confirmation. */
    bool isLoadPending() const { return isTimerRunning(); }

    /** The page's "Connect Live": installs the adapters, then opens Live or
        chooses its adapter automatically; progress shows in liveSetup. */
    void connectLive();

    /** The page's retry: reinstalls the adapters and reports the connection. */
    void retryConnection();

    /** Asks the user for Accessibility trust, opening its settings page when
        it is still missing. */
    void requestAccessibility();

    /** Starts the automatic Live control-surface setup for a Live process,
        once per process, when trusted and nothing else runs. */
    void configureLiveAutomatically (int pid);

    /** The pending-load tick (20 ms for FL Studio, 40 ms otherwise). */
    void timerCallback() override;

    /** Ends the pending load: when ok, reports its plug-in to remember. */
    void finishPending (bool ok);

    /** Lets go of every key FL's browser refresh left down. */
    void releaseRefreshModifier();

    /** Posts one key of FL's browser-refresh shortcut to FL's main window;
        false when that window did not take it. */
    bool postRefreshKey (int keyCode, bool keyDown, int flags);

    /** Posts the whole shortcut to FL's main window, its modifiers with it
        (their downs, the key's down and up, their ups, together), and tells
        what became of it. Nothing of it stays down from one tick to the next. */
    platform::InputEvents::Delivery strokeRefreshKey (int keyCode, int flags);

    /** How long a step of an FL load that needs FL in front (the browser
        refresh, the effect move) waits for it before the adapter is told
        that FL could not be kept in front. The refresh's is counted from
        when the adapter asked (refreshAskedAt), as the adapter's own wait of
        4 s is, so it ends first however late its request was seen. */
    static constexpr double flFrontLimitMs = 2500.0;

    /** Applies a Live setup result (message thread). */
    void liveSetupFinished (const juce::String& phase, const juce::String& detail);

    /** Applies the result of opening Live (message thread). */
    void liveLaunchFinished (int pid, const juce::String& error);

    /** Whether the UDP socket holds 127.0.0.1:49270. */
    bool isBound() const { return bound; }

    // The connection's state, read and written on the message thread only.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    juce::String host, target, loadHost, setupMessage;
    int hostPid = 0, lastSetupPid = 0, pendingPid = 0;
    juce::String livePhase { "idle" }, liveDetail, lastLiveKey;
    bool livePending = false, liveBusy = false;
    double liveWaitingSinceMs = 0;
    juce::HashMap<juce::String, juce::var> hostStates;
    juce::HashMap<juce::String, double> hostStateMs;
    juce::String pendingName, pendingFormat, requestId;
    bool pendingInstrument = false;
    double pendingStartMs = 0;
    double refreshDoneMs = 0;
    int refreshStage = 0, lastDiagnosticStage = -1;
    juce::String lastReorderToken, lastAddChannelToken;
    double reorderRaiseMs = 0;
    double refreshAskedMs = 0;      ///< when the adapter's refresh request was first seen; 0: not yet
    double refreshRaiseMs = 0;      ///< when the refresh raised FL
    double refreshHeldSinceMs = -1; ///< since when a modifier the refresh does not name is held; -1: none
    bool refreshRefused = false;    ///< the refresh was answered: FL could not be kept in front
    juce::String reorderAskedToken; ///< the move request waiting for FL in front, and since when
    double reorderAskedMs = 0;
    std::shared_ptr<std::atomic<bool>> reorderBusy = std::make_shared<std::atomic<bool>> (false);
    std::shared_ptr<std::atomic<bool>> addChannelBusy = std::make_shared<std::atomic<bool>> (false);

    /** Live setup threads still running (they end soon once alive is false). */
    std::shared_ptr<std::atomic<int>> liveSetupThreads = std::make_shared<std::atomic<int>> (0);

    DawServices services;
    LogicConnection logic;
    std::unique_ptr<platform::MidiSource> midiOutput;
    juce::DatagramSocket socket { false };

private:
    bool bind();
    void drainSocket (double now);
    void readBridgeState (double now);
    bool updateLive (double now);
    juce::String stageFlPreset (const juce::String& name, const juce::String& format, bool instrument,
                                const juce::File& presetFile, juce::DynamicObject& request);
    juce::String deliverFl (const juce::String& name, const juce::String& format, bool instrument,
                            const juce::String& where, juce::DynamicObject& request);
    /** The millisecond counter's reading at an instant an adapter reported
        on the wall clock (milliseconds since 1970), so that a wait the
        adapter started is measured here from the same start; now when the
        instant is missing, ahead of the wall clock or older than a load lasts. */
    double counterAtAdapterTime (const juce::var& wallMs, double now);
    void activate (int pid);
    bool flAutomationStep (double now);
    void writeRefreshDiagnostic();
    platform::PressedInput& refreshInput();
    /** DAWs of that host in `running`, the look of this state tick. */
    int countRunning (const juce::String& hostName, platform::RunningApplication* last = nullptr);
    void waitForLiveSetup();

    std::unique_ptr<platform::PressedInput> refreshKeys; ///< the refresh's keys down, for FL's main window of pendingPid
    std::vector<platform::RunningApplication> running; ///< one look at the running programs per state tick
    bool bound = false;
    double lastFlConfigCheckMs = 0, lastBindAttemptMs = 0, lastPingMs = 0;
    platform::FileVersion lastBridgeStateVersion;
    guarded::BoundedWork adapterFiles; ///< the adapter's folder is in ~/Documents: its files are read and written beside the window

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DawConnection)
};

/** The host name for a bundle identifier: "FL Studio", "Ableton Live",
    "Logic Pro", or empty for anything else. */
juce::String hostFor (const juce::String& bundleIdentifier);

/** The FL plug-in database preset of a plug-in (under
    Documents/Image-Line/FL Studio/Presets/Plugin database). For FL's own
    effects (format "FL Studio") the first matching *.fst under "Effects",
    or an empty file; otherwise Installed/<Generators|Effects>/<AudioUnit|VST3>/<name>.fst,
    whether or not it exists. */
juce::File flPluginPreset (const juce::String& name, const juce::String& format, bool instrument);

/** What is at flPluginPreset's preset, looked at beside the window (the
    database is in ~/Documents, which may stop answering), waiting at most
    timeoutMs: notAnswering when the look did not end in time, or a look in
    the database still hangs from before. */
guarded::PlaceKind lookAtFlPluginPreset (const juce::String& name, const juce::String& format, bool instrument,
                                         int timeoutMs = guarded::windowWaitMs);
}
