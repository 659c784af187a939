// The user's keyring through libsecret (the freedesktop Secret Service).

#include "platform/SecretStore.h"

#include <libsecret/secret.h>

#include <cstdlib>

namespace studio::platform
{
namespace
{
const SecretSchema* schema()
{
    // The schema name and the two attributes are what a lookup matches, so changing any of them
    // would leave secrets already stored out of reach. The entry with a null name ends the
    // attribute list.
    static const SecretSchema s {
        "studio.kxq.Secret",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
    };
    return &s;
}

/** True when a session bus can be reached without launching one: the bus
    address is set, or the user's runtime folder holds the bus socket. */
bool sessionBusPresent()
{
    // A variable that is set but empty counts as unset, here and below.
    if (const char* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
        return true;

    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
        return juce::File (juce::String (runtime)).getChildFile ("bus").exists();

    return false;
}

class LibsecretStore final : public SecretStore
{
public:
    Found find (const juce::String& service, const juce::String& account) override
    {
        // Has to come before the libsecret call, which could otherwise try to start a bus.
        if (! sessionBusPresent())
            return { Outcome::unavailable, {} };

        GError* error = nullptr;
        // Blocks the calling thread until the keyring answers, which can include waiting for the
        // user to unlock it.
        gchar* secret = secret_password_lookup_sync (schema(), nullptr, &error,
                                                     "service", service.toRawUTF8(),
                                                     "account", account.toRawUTF8(),
                                                     nullptr);
        // A null secret comes back both for a failure and for an absent item; testing the error
        // first tells unavailable from missing.
        if (error != nullptr)
        {
            g_error_free (error);
            return { Outcome::unavailable, {} };
        }

        if (secret == nullptr)
            return { Outcome::missing, {} };

        Found found { Outcome::done, juce::String::fromUTF8 (secret) };
        // The text has been copied into found by now; this wipes and frees libsecret's own buffer.
        secret_password_free (secret);
        return found;
    }

    Outcome store (const juce::String& service, const juce::String& account, const juce::String& secret) override
    {
        if (! sessionBusPresent())
            return Outcome::unavailable;

        GError* error = nullptr;

        if (secret.isEmpty())
        {
            // The return value is false when no item matched, which is no failure here, so only
            // the error is looked at and removing an absent secret gives done.
            secret_password_clear_sync (schema(), nullptr, &error,
                                        "service", service.toRawUTF8(),
                                        "account", account.toRawUTF8(),
                                        nullptr);
        }
        else
        {
            // The label is what keyring managers show, such as "mail (main)"; lookups go by the
            // attributes instead.
            const auto label = service + " (" + account + ")";
            secret_password_store_sync (schema(), SECRET_COLLECTION_DEFAULT, label.toRawUTF8(),
                                        secret.toRawUTF8(), nullptr, &error,
                                        "service", service.toRawUTF8(),
                                        "account", account.toRawUTF8(),
                                        nullptr);
        }

        if (error != nullptr)
        {
            g_error_free (error);
            return Outcome::unavailable;
        }

        return Outcome::done;
    }
};
}

SecretStore& SecretStore::system()
{
    // Created at the first call, which C++ makes safe across threads; the object holds no data of
    // its own.
    static LibsecretStore store;
    return store;
}
}
