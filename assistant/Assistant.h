#pragma once

#include "platform/SecretStore.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace studio
{
/** A parameter change that an assistant reply proposes for a slot. */
struct AssistantEdit
{
    juce::String slot;       ///< a slot key or display name
    juce::String parameter;  ///< a parameter name
    float value = 0.0f;      ///< the normalised value, 0 to 1
};

/** The answer to one chat request. */
struct AssistantReply
{
    struct Hint
    {
        juce::String key;
        juce::String hint;
    };

    juce::String text;
    juce::String action;
    juce::StringArray plugins;
    std::vector<AssistantEdit> edits;
    std::vector<Hint> hints;
};

/** The chat assistant's settings (endpoint, model, API key) and its request
    interface. The endpoint and the model live in assistant.json in the support
    folder; the API key lives in the user's keyring, never in the file. */
class Assistant
{
public:
    /** Liveness of the assistant, shared with work queued on its pool. */
    struct Gate
    {
        std::atomic<bool> alive { true };
        std::atomic<int> generation { 0 };
    };

    /** Reads the settings; the key comes from `secrets`. */
    explicit Assistant (platform::SecretStore& secrets = platform::SecretStore::system());
    ~Assistant();

    /** Reads assistant.json and then the keyring item. */
    void load();

    /** Keeps the key in the keyring (an empty key removes it), then writes
        assistant.json (endpoint and model only, mode 0600 from its
        creation). When no keyring takes the key the file is left as it was,
        so a key that only an older file held is not lost; the result says
        so. The key is never written to the file. */
    juce::Result save() const;

    void configure (const juce::String& endpoint, const juce::String& model, const juce::String& apiKey, bool remember);
    void ask (const juce::String& text, const juce::String& context, std::function<void (AssistantReply)> callback);
    AssistantReply request (const juce::String& text, const juce::String& context) const;

    /** An endpoint and a model are set, and a key is set or the endpoint is local. */
    bool ready() const;
    juce::String endpoint() const;
    juce::String model() const;

    /** True for an http or https URL whose host is localhost, 127.0.0.1 or [::1]. */
    static bool localEndpoint (const juce::String& url);

    /** The host part of a URL as written, lower-cased ("[::1]" keeps its
        brackets); empty when the text has no scheme and authority. */
    static juce::String hostOf (const juce::String& url);

    /** The keyring item that holds the key. */
    static constexpr const char* keyService = "KXQ Studio";
    static constexpr const char* keyAccount = "assistant-api-key";

    /** The chat service used until the user sets another. */
    static constexpr const char* defaultEndpoint = "https://api.openai.com/v1/chat/completions";
    static constexpr const char* defaultModel = "gpt-4o-mini";

    std::shared_ptr<Gate> gate;

private:
    static juce::File settingsFile();

    platform::SecretStore& secrets;
    mutable juce::CriticalSection lock;
    juce::String endpointUrl { defaultEndpoint };
    juce::String modelName { defaultModel };
    juce::String apiKey;
};
}
