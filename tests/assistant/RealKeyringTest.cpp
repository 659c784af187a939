// Runs inside a private D-Bus session with an unlocked keyring daemon
// (started by with_keyring.sh).

#include "assistant/Assistant.h"
#include "tests/assistant/SecretStoreContract.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

namespace studio
{
TEST (RealKeyring, KeepsTheContract)
{
    // Stops the test before the keyring is touched when there is no session bus to reach it
    // through.
    ASSERT_NE (std::getenv ("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    test::checkSecretStoreContract (platform::SecretStore::system());
}

TEST (RealKeyring, TheAssistantKeyGoesToTheKeyringAndComesBack)
{
    auto& keyring = platform::SecretStore::system();
    const auto file = test::supportFolder().getChildFile ("assistant.json");
    test::writeBytes (file, R"({"endpoint":"https://chat.example/v1/chat/completions","apiKey":"sk-real-keyring"})");

    // The key starts out in the settings file; loading and saving once moves it to the keyring and
    // leaves the file without it.
    Assistant (keyring).save();

    EXPECT_FALSE (test::readBytes (file).contains ("sk-real-keyring"));
    const auto found = keyring.find (Assistant::keyService, Assistant::keyAccount);
    EXPECT_EQ (found.outcome, platform::SecretStore::Outcome::done);
    EXPECT_EQ (found.secret, "sk-real-keyring");
    EXPECT_TRUE (Assistant (keyring).ready());

    // Storing an empty secret removes the item, so the next Assistant finds no key in either
    // place.
    keyring.store (Assistant::keyService, Assistant::keyAccount, {});
    EXPECT_FALSE (Assistant (keyring).ready());
}
}
