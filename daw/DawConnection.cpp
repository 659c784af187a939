/*
 * Keeps track of which DAW is in use and whether it is answering, and reports that as one JSON
 * object. Each call of state() gathers input from the local UDP socket, FL's bridge file and the
 * Logic reader, then picks the host, judges its connection and builds the result. Socket and file
 * states are kept per host with their arrival time in hostStates and hostStateMs, and count as
 * connected only while under three seconds old. The order inside state() matters: the running list
 * must be refreshed before countRunning or updateLive use it, and the host chosen before its
 * adapter is read.
 */
#include "daw/DawConnection.h"
#include "parse/GuardedParse.h"

#include "daw/DawPaths.h"
#include "daw/DawSetup.h"
#include "daw/LiveSetup.h"
#include "daw/FlAutomation.h"
#include "library/StoragePaths.h"
#include "library/TextFiles.h"

#include <fcntl.h>

namespace studio
{
namespace
{
const juce::String flHost ("FL Studio"), liveHost ("Ableton Live"), logicHost ("Logic Pro");

juce::File supportFile (const char* name)
{
    return StoragePaths::support().getChildFile (name);
}

// The fallback covers a value that is not an object and a missing key; a key that is present is
// returned as it is, even if its value is void.
juce::var property (const juce::var& object, const char* key, const juce::var& fallback)
{
    return object.isObject() && object.hasProperty (key) ? object[key] : fallback;
}

/** FL's settings are in the user's home, which may stop answering: they are looked at and set beside the window. */
guarded::BoundedWork& flSettingsWork()
{
    static guarded::BoundedWork work;
    return work;
}

}

// Leaves liveSetup unset; the DawConnection constructor fills it in from the other services.
DawServices DawServices::make()
{
    DawServices s;
    s.workspace = platform::makeWorkspace();
    s.permissions = platform::makePermissions();
    s.clock = platform::makeClock();
    s.accessibility = platform::makeAccessibility();
    s.events = platform::makeInputEvents();
    s.windows = platform::makeWindowList();
    s.makeTextRecogniser = [] { return platform::makeTextRecogniser(); };
    s.makeMidiSource = [] { return platform::createVirtualMidiSource ("KXQ Studio"); };
    s.scripts = dawpaths::bundledScripts();
    return s;
}

// An empty result means the program is not a supported DAW, and callers rely on that. Live is
// matched by prefix, so identifiers with a suffix count too; the others must match exactly.
juce::String hostFor (const juce::String& bundleIdentifier)
{
    if (bundleIdentifier == "com.image-line.flstudio")
        return flHost;

    if (bundleIdentifier.startsWith ("com.ableton.live"))
        return liveHost;

    if (bundleIdentifier == "com.apple.logic10" || bundleIdentifier == "com.apple.logic.pro"
        || bundleIdentifier == "com.apple.mobilelogic")
        return logicHost;

    return {};
}

DawConnection::DawConnection() : DawConnection (DawServices::make()) {}

// logic is built from the services member, because s has been moved from by then; services must
// therefore stay declared before logic in the class.
DawConnection::DawConnection (DawServices s)
    : services (std::move (s)),
      logic (logic::Services { services.accessibility, services.events, services.workspace, services.permissions,
                               services.clock, {} })
{
    // A liveSetup supplied by the caller is kept. The default closure holds its own live::Services
    // rather than this object, since it runs on a detached thread.
    if (services.liveSetup == nullptr)
    {
        // Live's Settings window, driven through the same desktop services
        services.liveSetup = [live = live::Services { services.accessibility, services.events, services.workspace,
                                                      services.clock, {} }] (int pid, std::shared_ptr<std::atomic<bool>> flag)
        {
            return live::setLiveSurface (live, pid, flag);
        };
    }

    // Programs started from Studio would otherwise inherit the socket and could keep the port
    // taken after Studio quits. The existing descriptor flags are read first so they are kept.
    if (const auto handle = socket.getRawSocketHandle(); handle >= 0)
        fcntl (handle, F_SETFD, fcntl (handle, F_GETFD) | FD_CLOEXEC);

    // Without port reuse, binding fails while another program holds the port, and state() can
    // report the address as busy.
    socket.setEnablePortReuse (false);
    bound = bind();

    setupMessage = installDawScripts (services.scripts);
    livePending = supportFile ("pending-live-connection.json").existsAsFile();

    if (services.makeMidiSource != nullptr)
        midiOutput = services.makeMidiSource();
}

DawConnection::~DawConnection()
{
    // The flag must be false before the wait, because setup threads look at it to end early, and
    // callbacks still queued look at it before using this object.
    stopTimer();
    releaseRefreshModifier();
    alive->store (false);
    waitForLiveSetup();

    // FL's automation threads hold nothing of this object, but should not
    // run on into the end of the process.
    fl::waitForAutomationThreads (1500);
}

bool DawConnection::bind()
{
    return socket.bindToPort (appPort, "127.0.0.1");
}

// Counts in the snapshot that state() last stored in running, not in a fresh list. When several
// match, last receives the final one; when none does, it is left untouched.
int DawConnection::countRunning (const juce::String& hostName, platform::RunningApplication* last)
{
    int count = 0;

    for (const auto& app : running)
    {
        if (! app.terminated && hostFor (app.bundleIdentifier) == hostName)
        {
            ++count;

            if (last != nullptr)
                *last = app;
        }
    }

    return count;
}

// Takes in waiting datagrams without holding up the caller: it stops after 32 of them, once 2 ms
// have passed since now, or when nothing is ready.
void DawConnection::drainSocket (double now)
{
    char buffer[8192];

    for (int i = 0; i < 32; ++i)
    {
        if (services.clock->millisecondCounter() >= now + 2.0 || socket.waitUntilReady (true, 0) != 1)
            break;

        juce::String sender;
        int senderPort = 0;
        const auto got = socket.read (buffer, 8191, false, sender, senderPort);

        if (got < 1)
            break;

        const auto parsed = guarded::parseJson (juce::String::fromUTF8 (buffer, got));

        if (! parsed.isObject())
            continue;

        const auto from = parsed.getProperty ("host", {}).toString();

        // The host named in the message must fit the port it came from, so a message naming Live
        // but sent from flPort is dropped.
        if (sender == "127.0.0.1"
            && ((from == flHost && senderPort == flPort) || (from == liveHost && senderPort == livePort)))
        {
            // Later datagrams replace earlier ones, so after the loop the newest message read for
            // each host remains.
            hostStates.set (from, parsed);
            hostStateMs.set (from, now);
        }
    }
}

void DawConnection::readBridgeState (double now)
{
    const auto file = dawpaths::flAdapterFolder().getChildFile ("bridge-state.json");

    // The adapter can write twice within one millisecond: the whole version
    // (size and inode too) tells the second write from the first. The file
    // is in ~/Documents: it is looked at and read beside the window, and a
    // poll it does not answer reads nothing (the state goes stale).
    const auto read = adapterFiles.within<std::pair<platform::FileVersion, juce::var>> (
        guarded::windowWaitMs, [file, last = lastBridgeStateVersion]
        {
            const auto version = platform::fileVersion (file);
            const auto changed = version.exists && version != last;
            return std::make_pair (version, changed ? guarded::parseJsonFile (file) : juce::var());
        });

    if (! read.has_value())
        return;

    const auto& [version, parsed] = *read;

    if (! version.exists || version == lastBridgeStateVersion)
        return;

    // Unsigned, so a modification time in the future never counts as fresh.
    const auto age = (juce::uint64) (services.clock->now().toMilliseconds() - version.modifiedMs());

    // A file stamped 5 ms ahead gives -5, which wraps to a huge unsigned number and is refused;
    // one exactly 2999 ms old still passes.
    if (age > 2999)
        return;

    if (parsed.isObject() && (bool) parsed.getProperty ("connected", false)
        && parsed.getProperty ("host", {}).toString() == flHost)
    {
        hostStates.set (flHost, parsed);
        hostStateMs.set (flHost, now);
        // Remembered only when the content was accepted. A file caught half written fails to
        // parse, keeps its version unknown here, and is parsed again on the next poll.
        lastBridgeStateVersion = version;
    }
}

// Moves the Live setup along by one tick and returns whether Live is connected. It can start the
// automatic setup when a request is pending.
bool DawConnection::updateLive (double now)
{
    const auto live = hostStates.contains (liveHost) ? hostStates[liveHost] : juce::var();
    const bool fresh = hostStateMs.contains (liveHost) && now - hostStateMs[liveHost] < 3000.0;

    // A state without a protocol number counts as 0 and so never as connected.
    if (fresh && (int) property (live, "protocol", 0) >= 8)
    {
        const auto error = property (live, "adapterError", {}).toString();
        livePhase = error.isEmpty() ? "ready" : "error";
        liveDetail = error.isEmpty() ? "Connected. Studio follows your selected Live track." : error;

        // The request is fulfilled, so the marker goes too; otherwise the next start of Studio
        // would take it up again.
        if (livePending)
            supportFile ("pending-live-connection.json").deleteFile();

        livePending = false;
        return true;
    }

    if (livePending && ! liveBusy && services.permissions->accessibilityTrusted())
    {
        platform::RunningApplication app;

        // With two copies of Live open there is no telling which one is meant, so nothing starts
        // until exactly one remains.
        if (countRunning (liveHost, &app) == 1 && app.finishedLaunching && app.pid != lastSetupPid)
            configureLiveAutomatically (app.pid);
    }

    if (livePhase == "waiting" && now - liveWaitingSinceMs > 10000.0)
    {
        livePhase = "restart";
        liveDetail = "Save your Live set, then close and reopen Live once. Studio will finish connecting automatically.";
    }

    return false;
}

juce::var DawConnection::state()
{
    const auto now = services.clock->millisecondCounter();

    // A failed bind is tried again at most once a second, so the connection recovers when the port
    // becomes free.
    if (! bound && now - lastBindAttemptMs > 1000.0)
    {
        lastBindAttemptMs = now;
        bound = bind();
    }

    drainSocket (now);

    // one look at the running programs serves the whole tick
    running = services.workspace->runningApplications();
    const bool flRunning = countRunning (flHost) > 0;

    if (now - lastFlConfigCheckMs > 10000.0)
    {
        lastFlConfigCheckMs = now;

        // FL's settings are only touched while FL is not running. If the bounded wait runs out,
        // the message says so and the check comes round again ten seconds later.
        if (! flRunning)
            setupMessage = flSettingsWork().within<juce::String> (guarded::windowWaitMs, [] { return configureFlWhenClosed(); })
                               .value_or ("FL Studio settings did not answer (their drive may be offline).");
    }

    // The frontmost DAW wins, else the previous DAW while it runs, else the only running DAW.
    const auto front = services.workspace->frontmost();

    // When another kind of program is in front, Studio's own window included, host and hostPid
    // keep their previous values.
    if (const auto frontHost = hostFor (front.bundleIdentifier); frontHost.isNotEmpty())
    {
        host = frontHost;
        hostPid = front.pid;
    }

    bool previousRuns = false;

    if (hostPid != 0)
        for (const auto& app : running)
            previousRuns = previousRuns || (app.pid == hostPid && ! app.terminated);

    // Reached when no DAW was chosen yet or the chosen process has ended. With two DAWs running
    // and neither in front, host stays empty instead of being guessed.
    if (! previousRuns)
    {
        host = {};
        target = {};
        hostPid = 0;

        std::vector<platform::RunningApplication> daws;

        for (const auto& app : running)
            if (! app.terminated && hostFor (app.bundleIdentifier).isNotEmpty())
                daws.push_back (app);

        if (daws.size() == 1)
        {
            host = hostFor (daws.front().bundleIdentifier);
            hostPid = daws.front().pid;
        }
    }

    if (flRunning)
    {
        // The ping goes out at most every 120 ms, or every 10 ms while a load is pending. These
        // are lower limits; the real pace also depends on how often state() is called.
        if (midiOutput != nullptr && now - lastPingMs >= (isLoadPending() ? 10.0 : 120.0))
        {
            lastPingMs = now;
            const juce::uint8 ping[] = { 0x7d, 0x4b, 0x58, 0x51, 0x01 };
            midiOutput->sendNow (juce::MidiMessage::createSysExMessage (ping, (int) sizeof (ping)));
        }

        readBridgeState (now);
    }

    const bool liveConnected = updateLive (now);

    // Logic is also read while it is not the current host if a load into it is pending, using the
    // pid of that load. Otherwise the pid is 0.
    const int logicPid = host == logicHost ? hostPid
                       : (loadHost == logicHost && isLoadPending() ? pendingPid : 0);
    const auto logicState = logic.state (logicPid);
    const auto adapter = host == logicHost ? logicState
                       : (hostStates.contains (host) ? hostStates[host] : juce::var());

    bool connected = false;

    // Logic's state was read in this same tick, so it needs no age check. The other hosts must
    // have reported within three seconds; a report without a "connected" key counts as connected,
    // but Live also needs protocol 8 or higher.
    if (host == logicHost)
        connected = (bool) property (adapter, "connected", false);
    else if (host.isNotEmpty() && hostStateMs.contains (host) && now - hostStateMs[host] < 3000.0)
        connected = (bool) property (adapter, "connected", true)
                 && (host != liveHost || (int) property (adapter, "protocol", 0) >= 8);

    target = connected ? property (adapter, "target", {}).toString() : juce::String();

    // Placed after updateLive so that this error replaces whatever phase was set there, and before
    // the report below so that it is included.
    if (! bound && host == liveHost)
    {
        livePhase = "error";
        liveDetail = "Studio's connection address is busy. Close any other Studio copy, then retry.";
    }

    // Status text and report file are only produced when phase or detail changes, not on every
    // tick. The "idle" phase is written to the file but not announced.
    if (const auto key = livePhase + "|" + liveDetail; key != lastLiveKey)
    {
        lastLiveKey = key;

        if (livePhase != "idle" && status != nullptr)
            status (liveDetail);

        // The juce::var made from this pointer below takes a counted reference, which frees the
        // object when the last one goes.
        auto* report = new juce::DynamicObject();
        report->setProperty ("phase", livePhase);
        report->setProperty ("detail", liveDetail);
        report->setProperty ("accessibility", services.permissions->accessibilityTrusted() ? 1 : 0);
        report->setProperty ("lastSetupPid", lastSetupPid);
        report->setProperty ("connected", liveConnected);
        report->setProperty ("time", services.clock->now().toISO8601 (true));
        replaceFileJson (supportFile ("live-connection-status.json"), juce::var (report));
    }

    juce::String error;

    if (connected)
        error = property (adapter, "error", {}).toString();
    else if (host == flHost)
        error = "FL Studio detected - waiting for the selected insert connection.";
    else if (host == logicHost)
        error = property (adapter, "error", "Select a Logic track and show its Inspector channel strip.").toString();
    else if (host == liveHost)
        error = liveDetail.isNotEmpty() ? liveDetail
                                        : "Live detected. Click Connect Live in Studio Settings to finish automatically.";

    auto* liveSetup = new juce::DynamicObject();
    liveSetup->setProperty ("phase", livePhase);
    liveSetup->setProperty ("detail", liveDetail);
    liveSetup->setProperty ("busy", liveBusy);
    liveSetup->setProperty ("connected", liveConnected);

    auto* daw = new juce::DynamicObject();
    daw->setProperty ("host", host);
    daw->setProperty ("target", target.isNotEmpty() ? target
                                : (host.isNotEmpty() ? "Selected track needs validation" : "Open a DAW"));
    daw->setProperty ("connected", connected);
    daw->setProperty ("liveSetup", juce::var (liveSetup));
    daw->setProperty ("insert", property (adapter, "insert", -1));
    daw->setProperty ("targetId", property (adapter, "targetId", ""));
    daw->setProperty ("bridgeSession", property (adapter, "bridgeSession", ""));
    daw->setProperty ("freeSlots", property (adapter, "freeSlots", 0));
    daw->setProperty ("channel", property (adapter, "channel", -1));
    daw->setProperty ("channelName", property (adapter, "channelName", ""));
    daw->setProperty ("channelType", property (adapter, "channelType", -1));
    daw->setProperty ("protocol", property (adapter, "protocol", 2));
    // From here on, fields describing the current slots or load are given neutral values when
    // disconnected, so an old report cannot pass for a live one. The fields above, such as insert
    // and targetId, still show the last known state.
    daw->setProperty ("slotsVerified", connected ? property (adapter, "slotsVerified", false) : juce::var (false));
    daw->setProperty ("slots", connected ? property (adapter, "slots", {}) : juce::var());
    daw->setProperty ("requestId", connected ? property (adapter, "requestId", {}) : juce::var());
    daw->setProperty ("busy", connected ? property (adapter, "busy", false) : juce::var (false));
    daw->setProperty ("accessibility", services.permissions->accessibilityTrusted() ? 1 : 0);
    daw->setProperty ("canLoad", connected ? property (adapter, "canLoad", false) : juce::var (false));
    daw->setProperty ("error", error);
    return juce::var (daw);
}
}
