/*
 * Holds secrets in a map keyed by service and account together, which a test can also fill or
 * inspect directly. Switching availability off makes both calls refuse but leaves the stored items
 * in place.
 */
#pragma once

#include "platform/SecretStore.h"

#include <map>
#include <utility>

namespace studio::platform
{
/** A keyring in memory; `available` false acts as a desktop without one. */
class FakeSecretStore final : public SecretStore
{
public:
    bool available = true;
    std::map<std::pair<juce::String, juce::String>, juce::String> items;

    Found find (const juce::String& service, const juce::String& account) override
    {
        if (! available)
            return { Outcome::unavailable, {} };

        const auto it = items.find ({ service, account });
        return it == items.end() ? Found { Outcome::missing, {} } : Found { Outcome::done, it->second };
    }

    Outcome store (const juce::String& service, const juce::String& account, const juce::String& secret) override
    {
        if (! available)
            return Outcome::unavailable;

        /* An empty secret deletes the entry, so a later find gives missing; deleting an absent one
           still counts as done. */
        if (secret.isEmpty())
            items.erase ({ service, account });
        else
            items[{ service, account }] = secret;

        return Outcome::done;
    }
};
}
