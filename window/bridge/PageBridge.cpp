/*
 * Passes JSON messages between the page's socket and native code. What comes in on the server's
 * thread goes through wait() into one queue, and runNextWaiting() takes it out on the message
 * thread, so page messages and socket changes keep their order. The queue, its event count and its
 * two flags are shared under waitingLock; listeners and pendingCalls have no lock and belong to
 * the message thread. A call's callback stays in pendingCalls until its result arrives or the
 * socket changes.
 */
#include "window/bridge/PageBridge.h"
#include "parse/GuardedParse.h"

#include <utility>

namespace studio
{
namespace
{
// The id is written only when positive: call ids count up from 1, and events leave it out.
juce::String messageText (const juce::String& type, const juce::String& nameKey, const juce::String& name,
                          const juce::String& valueKey, const juce::var& value, int id = 0)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("type", type);

    if (id > 0)
        object->setProperty ("id", id);

    object->setProperty (juce::Identifier (nameKey), name);
    object->setProperty (juce::Identifier (valueKey), value);
    return juce::JSON::toString (juce::var (object), true, 15);
}
}

PageBridge::PageBridge (WebResourceProvider provider, int preferredPort, WaitingRule waitingRule,
                        std::function<bool (const juce::String& path)> readsFile)
    : rule (std::move (waitingRule))
{
    BridgeServer::Callbacks callbacks;
    callbacks.provider = std::move (provider);
    callbacks.readsFile = std::move (readsFile);

    // The server calls these on its own thread; they wait in order for the
    // message thread, where the bridge lives. The server stops before the
    // bridge's members go.
    callbacks.message = [this] (const juce::String& text) { arrive (text); };
    // A socket change has an empty key and is not counted as an event, so it is neither merged nor
    // refused.
    callbacks.socketChanged = [this] (bool open) { wait ({ {}, {}, open ? 1 : 0 }); };

    server = std::make_unique<BridgeServer> (std::move (callbacks), preferredPort);
}

PageBridge::~PageBridge()
{
    *alive = false;
    // Lambdas already posted share ownership of the flag, so they can still read it once the
    // bridge is gone, and then do nothing.
    server.reset();
}

bool PageBridge::isRunning() const
{
    return server->isRunning();
}

juce::String PageBridge::getRootAddress() const
{
    return server->getRootAddress();
}

bool PageBridge::isPageConnected() const
{
    return server->hasLiveSocket();
}

void PageBridge::addEventListener (const juce::Identifier& eventId, EventListener listener)
{
    listeners.emplace (eventId.toString(), std::move (listener));
}

void PageBridge::emitEvent (const juce::Identifier& eventId, const juce::var& payload)
{
    server->send (messageText ("event", "event", eventId.toString(), "payload", payload));
}

void PageBridge::callPage (const juce::String& name, const juce::var& args, CallCallback done)
{
    // Here done runs before callPage returns, not later as with a real result.
    if (! server->hasLiveSocket())
    {
        if (done)
            done ({ false, {}, "No page is connected." });

        return;
    }

    const auto id = nextCallId++;

    if (done)
        pendingCalls[id] = std::move (done);

    server->send (messageText ("call", "name", name, "args", args, id));
}

void PageBridge::arrive (const juce::String& text)
{
    auto message = guarded::parseJson (text);

    if (isJsonObject (message))
    {
        juce::String key;

        // Only events get a key; each result answers its own call and must not replace another.
        if (message["type"].toString() == "event" && rule.repeatKey)
            key = rule.repeatKey (message["event"].toString(), message["payload"]);

        wait ({ key, std::move (message), -1 });
    }

    ++arrived;
}

void PageBridge::wait (Waiting next)
{
    const bool isEvent = next.socket < 0 && next.message["type"].toString() == "event";
    bool post = false, tellRefused = false;

    {
        const std::lock_guard<std::mutex> sl (waitingLock);

        // Only the last entry is compared, so order holds: A1, A2 leaves A2, but A1, B1, A2 keeps
        // all three. The replaced entry was already counted and has its run posted.
        if (next.key.isNotEmpty() && ! waiting.empty() && waiting.back().key == next.key)
        {
            waiting.back().message = std::move (next.message);
            return;
        }

        // With a limit of 256, the 257th waiting event is refused, while results and socket
        // changes still enter. Only the first refusal of a run sets tellRefused.
        if (isEvent && waitingEvents >= rule.limit)
        {
            tellRefused = ! std::exchange (refusing, true);
        }
        else
        {
            waitingEvents += isEvent ? 1 : 0;
            waiting.push_back (std::move (next));
            post = ! std::exchange (runPosted, true);
        }
    }

    if (tellRefused)
        juce::MessageManager::callAsync ([this, flag = alive]
        {
            if (*flag && rule.refused)
                rule.refused();
        });

    if (post)
        juce::MessageManager::callAsync ([this, flag = alive]
        {
            if (*flag)
                runNextWaiting();
        });
}

void PageBridge::runNextWaiting()
{
    // One at a time, each from a message of its own, so that timers, paints
    // and the window's other work go on between them.
    Waiting next;
    bool more = false;

    {
        const std::lock_guard<std::mutex> sl (waitingLock);

        if (waiting.empty())
        {
            runPosted = false;
            return;
        }

        next = std::move (waiting.front());
        waiting.pop_front();

        if (next.socket < 0 && next.message["type"].toString() == "event")
            --waitingEvents;

        more = ! waiting.empty();

        // Cleared under the same lock as the pop, so a message arriving next sees false and posts
        // a new run.
        if (! more)
            runPosted = refusing = false;
    }

    // Posted before the handler runs, so a handler that runs a nested message loop does not stall
    // the queue.
    if (more)
        juce::MessageManager::callAsync ([this, flag = alive]
        {
            if (*flag)
                runNextWaiting();
        });

    if (next.socket >= 0)
        handleSocket (next.socket == 1);
    else
        handleMessage (next.message);
}

void PageBridge::handleMessage (const juce::var& message)
{

    const auto type = message["type"].toString();

    if (type == "event")
    {
        const auto name = message["event"].toString();
        const auto payload = message["payload"];

        // Copy first: a listener may add listeners.
        std::vector<EventListener> matching;

        for (auto [it, end] = listeners.equal_range (name); it != end; ++it)
            matching.push_back (it->second);

        for (auto& listener : matching)
            listener (payload);
    }
    else if (type == "result")
    {
        // A missing id reads as 0, which no call uses.
        const auto found = pendingCalls.find ((int) message["id"]);

        if (found == pendingCalls.end())
            return;

        // Taken out before it is called, so done may start new calls or cause failPendingCalls
        // without running twice.
        auto done = std::move (found->second);
        pendingCalls.erase (found);

        if ((bool) message["ok"])
            done ({ true, message["value"], {} });
        else
            done ({ false, {}, message["error"].toString() });
    }
}

void PageBridge::handleSocket (bool open)
{
    // Calls went to the socket that just closed or was replaced.
    failPendingCalls ("The page went away.");

    // Comes after the failures, so calls started from here stay pending.
    if (onConnectionChanged)
        onConnectionChanged (open);
}

void PageBridge::failPendingCalls (const juce::String& reason)
{
    // Callbacks may call callPage; new entries go into the emptied member, not the map being
    // looped over.
    auto calls = std::move (pendingCalls);
    pendingCalls.clear();

    for (auto& [id, done] : calls)
        done ({ false, {}, reason });
}
}
