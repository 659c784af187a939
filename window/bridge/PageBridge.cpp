#include "window/bridge/PageBridge.h"
#include "parse/GuardedParse.h"

namespace studio
{
namespace
{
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

PageBridge::PageBridge (WebResourceProvider provider, int preferredPort)
{
    BridgeServer::Callbacks callbacks;
    callbacks.provider = std::move (provider);

    // The server calls these on its own thread: hop to the message thread,
    // where the bridge lives, and do nothing once it is gone.
    callbacks.message = [this, flag = alive] (const juce::String& text)
    {
        juce::MessageManager::callAsync ([this, flag, text]
        {
            if (*flag)
                handleMessage (text);
        });
    };

    callbacks.socketChanged = [this, flag = alive] (bool open)
    {
        juce::MessageManager::callAsync ([this, flag, open]
        {
            if (*flag)
                handleSocket (open);
        });
    };

    server = std::make_unique<BridgeServer> (std::move (callbacks), preferredPort);
}

PageBridge::~PageBridge()
{
    *alive = false;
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

void PageBridge::handleMessage (const juce::String& text)
{
    const auto message = guarded::parseJson (text);

    if (! isJsonObject (message))
        return;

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
        const auto found = pendingCalls.find ((int) message["id"]);

        if (found == pendingCalls.end())
            return;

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

    if (onConnectionChanged)
        onConnectionChanged (open);
}

void PageBridge::failPendingCalls (const juce::String& reason)
{
    auto calls = std::move (pendingCalls);
    pendingCalls.clear();

    for (auto& [id, done] : calls)
        done ({ false, {}, reason });
}
}
