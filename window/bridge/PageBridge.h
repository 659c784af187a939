#pragma once

#include "window/bridge/BridgeServer.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

namespace studio
{
/** True for a JSON object (not an array, which the framework also calls an object). */
inline bool isJsonObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr;
}

/** How the page's events wait for the message thread. A page that
    sends faster than they run (a script in a loop) must not pile up
    work without end: repeats of one setting wait as one, and past the
    limit events are refused. */
struct PageWaitingRule
{
    /** Page events waiting to run at most; further ones are refused. */
    int limit = 256;

    /** A key for an event that only sets what its next repeat replaces
        (empty: none). While the last waiting event has the same key,
        a new one takes its place. Called on the server's thread. */
    std::function<juce::String (const juce::String& event, const juce::var& payload)> repeatKey;

    /** Called on the message thread once for each run of refused events
        (a run ends when every waiting event has run). */
    std::function<void()> refused;
};

/** The native end of the page's messages, over a BridgeServer.

    The page (through the shim kxq-bridge.js) and the native side exchange
    JSON text messages:
      page -> native  {"type":"event","event":<name>,"payload":<value>}
                      {"type":"result","id":<n>,"ok":true,"value":<value>}
                      {"type":"result","id":<n>,"ok":false,"error":<text>}
      native -> page  {"type":"event","event":<name>,"payload":<value>}
                      {"type":"call","id":<n>,"name":<name>,"args":<value>}
    A "call" names one of the shim's fixed handlers; no code text ever
    crosses the socket.

    Create, use and destroy it on the message thread; listeners and call
    results are delivered there.
*/
class PageBridge
{
public:
    using EventListener = std::function<void (const juce::var&)>;

    /** Outcome of a named call in the page. */
    struct CallResult
    {
        bool ok = false;
        juce::var value;
        juce::String error;
    };

    using CallCallback = std::function<void (const CallResult&)>;

    using WaitingRule = PageWaitingRule;

    /** Starts the server (see BridgeServer for the port rule and for
        readsFile, which tells the provider's file reads from the rest). */
    PageBridge (WebResourceProvider provider, int preferredPort, WaitingRule waitingRule = {},
                std::function<bool (const juce::String& path)> readsFile = nullptr);

    /** Stops the server; pending call callbacks are dropped. */
    ~PageBridge();

    /** True while the server listens. */
    bool isRunning() const;

    /** "http://127.0.0.1:<port>/<token>/". */
    juce::String getRootAddress() const;

    /** True while a page socket is open. */
    bool isPageConnected() const;

    /** Calls listener with the payload of every page event of this name. */
    void addEventListener (const juce::Identifier& eventId, EventListener listener);

    /** Sends an event to the page; lost when no page is connected. */
    void emitEvent (const juce::Identifier& eventId, const juce::var& payload);

    /** Runs the shim's handler of this name with args; done (if any) gets
        its result, or a failure when no page is connected or the page goes
        away first. */
    void callPage (const juce::String& name, const juce::var& args, CallCallback done = nullptr);

    /** How many messages the page has sent so far, whether they ran, wait,
        were replaced by a repeat or were refused. Any thread. */
    int messagesArrived() const { return arrived.load(); }

    /** Called on the message thread when the page socket opens or closes. */
    std::function<void (bool connected)> onConnectionChanged;

private:
    /** A page message or a socket change, in the order they came. */
    struct Waiting
    {
        juce::String key;
        juce::var message;
        int socket = -1;   ///< 0 closed, 1 opened; -1 for a message
    };

    void arrive (const juce::String& text);
    void wait (Waiting waiting);
    void runNextWaiting();
    void handleMessage (const juce::var& message);
    void handleSocket (bool open);
    void failPendingCalls (const juce::String& reason);

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::multimap<juce::String, EventListener> listeners;
    std::map<int, CallCallback> pendingCalls;
    int nextCallId = 1;

    const WaitingRule rule;
    std::mutex waitingLock;
    std::deque<Waiting> waiting;
    int waitingEvents = 0;
    std::atomic<int> arrived { 0 };
    bool runPosted = false, refusing = false;

    std::unique_ptr<BridgeServer> server;

    JUCE_DECLARE_NON_COPYABLE (PageBridge)
};
}
