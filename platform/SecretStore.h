#pragma once

#include <juce_core/juce_core.h>

namespace studio::platform
{
/** A place for secrets of the user's, kept out of the application's files:
    on the desktop, the freedesktop Secret Service (the user's keyring).
    Each secret is named by a service and an account. */
class SecretStore
{
public:
    enum class Outcome
    {
        done,         ///< the secret was read, stored or removed
        missing,      ///< no secret is kept under that name
        unavailable   ///< no keyring could be reached, or it refused
    };

    struct Found
    {
        Outcome outcome = Outcome::missing;
        juce::String secret;   ///< the secret when outcome is done
    };

    virtual ~SecretStore() = default;

    /** Reads the secret kept under service and account. */
    virtual Found find (const juce::String& service, const juce::String& account) = 0;

    /** Keeps secret under service and account, replacing what was there.
        An empty secret removes the item (missing counts as done). */
    virtual Outcome store (const juce::String& service, const juce::String& account, const juce::String& secret) = 0;

    /** The desktop's keyring. With no session bus it is unavailable at once,
        without starting anything. */
    static SecretStore& system();
};
}
