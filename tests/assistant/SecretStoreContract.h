#pragma once

#include "platform/SecretStore.h"

#include <gtest/gtest.h>

namespace studio::test
{
/** What every keyring must do: the fake is checked against the real one with this. */
inline void checkSecretStoreContract (platform::SecretStore& store)
{
    using Outcome = platform::SecretStore::Outcome;
    const juce::String service ("KXQ Studio contract"), account ("first"), other ("second");

    store.store (service, account, {});
    store.store (service, other, {});
    EXPECT_EQ (store.find (service, account).outcome, Outcome::missing);

    ASSERT_EQ (store.store (service, account, juce::String::fromUTF8 ("s\xc3\xa9" "cret 1")), Outcome::done);
    ASSERT_EQ (store.store (service, other, "other"), Outcome::done);

    auto found = store.find (service, account);
    EXPECT_EQ (found.outcome, Outcome::done);
    EXPECT_EQ (found.secret, juce::String::fromUTF8 ("s\xc3\xa9" "cret 1"));

    // Storing again replaces the secret; the other account is untouched.
    ASSERT_EQ (store.store (service, account, "second value"), Outcome::done);
    EXPECT_EQ (store.find (service, account).secret, "second value");
    EXPECT_EQ (store.find (service, other).secret, "other");
    EXPECT_EQ (store.find ("KXQ Studio other service", account).outcome, Outcome::missing);

    // An empty secret removes the item, also when there is none.
    EXPECT_EQ (store.store (service, account, {}), Outcome::done);
    EXPECT_EQ (store.find (service, account).outcome, Outcome::missing);
    EXPECT_EQ (store.store (service, account, {}), Outcome::done);
    EXPECT_EQ (store.store (service, other, {}), Outcome::done);
}
}
