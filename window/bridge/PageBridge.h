#pragma once

#include "window/bridge/BridgeServer.h"

#include <juce_events/juce_events.h>

#include <map>

namespace studio
{
/** True for a JSON object (not an array, which the framework also calls an object). */
inline bool isJsonObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr;
}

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

    /** Starts the server (see BridgeServer for the port rule). */
    PageBridge (WebResourceProvider provider, int preferredPort);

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

    /** Called on the message thread when the page socket opens or closes. */
    std::function<void (bool connected)> onConnectionChanged;

private:
    void handleMessage (const juce::String& text);
    void handleSocket (bool open);
    void failPendingCalls (const juce::String& reason);

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::multimap<juce::String, EventListener> listeners;
    std::map<int, CallCallback> pendingCalls;
    int nextCallId = 1;
    std::unique_ptr<BridgeServer> server;

    JUCE_DECLARE_NON_COPYABLE (PageBridge)
};
}
