/*
 * Checks how an Assistant takes its endpoint, model and key from assistant.json and a keyring, and
 * what it writes back to both. A test prepares the file and the fake keyring first and then builds
 * an Assistant, because the constructor already loads them. It then looks at ready(), endpoint()
 * and model(), or calls save() and inspects the file and the keyring items directly. The settings
 * file is a real one in the support folder, so its text and permission bits can be checked too.
 */
#include "assistant/Assistant.h"
#include "platform/testing/FakeSecretStore.h"
#include "tests/assistant/SecretStoreContract.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace studio
{
namespace
{
// Has to name the same file that Assistant loads and saves; at another path the cases below would
// just see the defaults.
juce::File settingsFile()
{
    return test::supportFolder().getChildFile ("assistant.json");
}

// Gives a test no settings file and a new keyring to begin with. Just assistant.json is removed;
// the assistant.damaged-* copies that save() can leave behind are not, so a test that counts them
// has to clear them itself.
class AssistantSettings : public ::testing::Test
{
protected:
    void SetUp() override { settingsFile().deleteFile(); }
    void TearDown() override { settingsFile().deleteFile(); }

    // GoogleTest builds a new fixture object for each test, so items and availability set in one
    // test do not reach the next.
    platform::FakeSecretStore keyring;
};

TEST_F (AssistantSettings, ReadyFollowsEndpointModelAndKey)
{
    struct Case
    {
        const char* name;
        const char* file;      // nullptr: no file
        const char* keyring;   // nullptr: no item
        bool ready;
        const char* endpoint;
        const char* model;
    };

    // The rows differ in one thing at a time. A loopback address over http is ready without a key,
    // while the same host over ftp is not. Both model rows carry a key, so the model alone makes
    // them not ready: a null model reads as empty, whereas a missing one gives the default.
    const Case cases[] = {
        { "defaults", nullptr, nullptr, false, Assistant::defaultEndpoint, "gpt-4o-mini" },
        { "key only in an old file", R"({"apiKey":"sk-old"})", nullptr, true, Assistant::defaultEndpoint, "gpt-4o-mini" },
        { "key in the keyring", "{}", "sk-kept", true, Assistant::defaultEndpoint, "gpt-4o-mini" },
        { "localhost over http", R"({"endpoint":"http://localhost:11435/v1/chat/completions"})", nullptr, true,
          "http://localhost:11435/v1/chat/completions", "gpt-4o-mini" },
        { "ftp is never local", R"({"endpoint":"ftp://localhost:11435/v1/chat/completions"})", nullptr, false,
          "ftp://localhost:11435/v1/chat/completions", "gpt-4o-mini" },
        { "empty model", R"({"model":"","apiKey":"sk"})", nullptr, false, Assistant::defaultEndpoint, "" },
        { "null model", R"({"model":null,"apiKey":"sk"})", nullptr, false, Assistant::defaultEndpoint, "" },
        { "IPv6 loopback", R"({"endpoint":"http://[::1]:8080/v1/chat/completions"})", nullptr, true,
          "http://[::1]:8080/v1/chat/completions", "gpt-4o-mini" },
        { "array file", R"(["http://localhost/"])", nullptr, false, Assistant::defaultEndpoint, "gpt-4o-mini" },
        { "unparsable file", "{endpoint: ", nullptr, false, Assistant::defaultEndpoint, "gpt-4o-mini" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        settingsFile().deleteFile();
        // The rows share one keyring. Without this, "sk-kept" from the third row would still be
        // there for "array file", which has the default endpoint and would then come out ready.
        keyring.items.clear();

        if (c.file != nullptr)
            test::writeBytes (settingsFile(), c.file);

        if (c.keyring != nullptr)
            keyring.items[{ Assistant::keyService, Assistant::keyAccount }] = c.keyring;

        Assistant assistant (keyring);
        EXPECT_EQ (assistant.ready(), c.ready);
        EXPECT_EQ (assistant.endpoint(), juce::String (c.endpoint));
        EXPECT_EQ (assistant.model(), juce::String (c.model));
    }
}

TEST (AssistantEndpoint, HostIsReadByItsOwnRules)
{
    struct Case
    {
        const char* url;
        const char* host;
        bool local;
    };

    const Case cases[] = {
        { "http://[::1]:11435/v1/chat/completions", "[::1]", true },
        { "https://[::1]/v1", "[::1]", true },
        { "http://LOCALHOST/v1", "localhost", true },
        { "HTTP://127.0.0.1:11435", "127.0.0.1", true },
        { "http://user:pw@localhost:1/v1", "localhost", true },
        { "http://localhost@example.com/v1", "example.com", false },
        { "http://localhost.example.com/v1", "localhost.example.com", false },
        { "http://127.0.0.1.example.com/", "127.0.0.1.example.com", false },
        { "http://[::2]/", "[::2]", false },
        { "ws://localhost/", "localhost", false },
        { "localhost:11435/v1", "", false },
        { "http://[::1/v1", "", false },
        { "", "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        EXPECT_EQ (Assistant::hostOf (c.url), juce::String (c.host));
        EXPECT_EQ (Assistant::localEndpoint (c.url), c.local);
    }
}

TEST_F (AssistantSettings, SaveKeepsTheKeyInTheKeyringAndTheFilePrivate)
{
    // An older file, readable by everyone and holding the key in the clear.
    test::writeBytes (settingsFile(), R"({"endpoint":"http://127.0.0.1:9/v1/chat/completions","model":"m1","apiKey":"sk-secret"})");
    ::chmod (settingsFile().getFullPathName().toRawUTF8(), 0644);

    {
        Assistant assistant (keyring);
        ASSERT_TRUE (assistant.save().wasOk());
    }

    struct stat st {};
    ASSERT_EQ (::stat (settingsFile().getFullPathName().toRawUTF8(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. The file was 0644 before, so
    // 0600 shows that save() tightened it rather than keeping the old mode.
    EXPECT_EQ (st.st_mode & 0777, 0600u);

    const auto text = test::readBytes (settingsFile());
    EXPECT_FALSE (text.contains ("sk-secret"));
    EXPECT_FALSE (text.contains ("apiKey"));
    EXPECT_TRUE (text.contains ("\r\n"));
    // With each CRLF pair taken out, a line feed that is left would be a bare one, so this proves
    // that the line endings are not mixed.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    EXPECT_EQ (juce::JSON::parse (text)["endpoint"].toString(), "http://127.0.0.1:9/v1/chat/completions");
    EXPECT_EQ (juce::JSON::parse (text)["model"].toString(), "m1");
    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ ((keyring.items[{ Assistant::keyService, Assistant::keyAccount }]), "sk-secret");

    // The next start reads the key back from the keyring.
    const Assistant again (keyring);
    EXPECT_TRUE (again.ready());

    // No temporary file is left beside it.
    EXPECT_EQ (test::supportFolder().getNumberOfChildFiles (juce::File::findFiles, ".assistant.json*"), 0);
}

TEST_F (AssistantSettings, ADamagedFileGivesWhatCanBeReadAndIsKeptAsidePrivatelyOnSave)
{
    // Cut in the middle of the key, after the endpoint and the model are complete, so these two
    // can still be recovered.
    const juce::String cut = R"({"endpoint":"http://127.0.0.1:9/v1/chat/completions","model":"m1","apiKey":"sk-sec)";
    // Three kinds of damage: text that breaks off, valid JSON that is not an object, and nesting
    // so deep that a parser recursing once per bracket could run out of stack.
    const juce::String texts[] { cut, "[1]", juce::String::repeatedString ("[", 100000) };

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.substring (0, 40));

        // The copy set aside in the previous round would otherwise be counted below, where exactly
        // one is expected.
        for (auto& f : test::supportFolder().findChildFiles (juce::File::findFiles, false, "assistant.damaged-*"))
            f.deleteFile();

        test::writeBytes (settingsFile(), text);
        ::chmod (settingsFile().getFullPathName().toRawUTF8(), 0644);

        Assistant assistant (keyring);

        if (text == cut)
        {
            EXPECT_EQ (assistant.endpoint(), "http://127.0.0.1:9/v1/chat/completions");
            EXPECT_EQ (assistant.model(), "m1");
        }

        EXPECT_EQ (test::readBytes (settingsFile()), text) << "loading changes nothing";
        ASSERT_TRUE (assistant.save().wasOk());

        const auto aside = test::supportFolder().findChildFiles (juce::File::findFiles, false, "assistant.damaged-*.json");
        ASSERT_EQ (aside.size(), 1);
        EXPECT_EQ (test::readBytes (aside[0]), text);

        struct stat st {};
        ASSERT_EQ (::stat (aside[0].getFullPathName().toRawUTF8(), &st), 0);
        // The damaged file was made 0644 above, so the copy must not keep that mode: it can hold
        // part of a key.
        EXPECT_EQ (st.st_mode & 0777, 0600u);

        if (text == cut)
        {
            EXPECT_EQ (juce::JSON::parse (test::readBytes (settingsFile()))["model"].toString(), "m1");
        }
    }
}

TEST_F (AssistantSettings, SaveWithoutAKeyringTellsTheUserAndLosesNoKey)
{
    // The key is only in an older file, and no keyring takes it: the file
    // is left as it was, so the next start still has the key.
    const juce::String older = R"({"endpoint":"http://127.0.0.1:9/v1","model":"m1","apiKey":"sk-secret"})";
    test::writeBytes (settingsFile(), older);
    keyring.available = false;

    Assistant assistant (keyring);
    EXPECT_TRUE (assistant.ready());

    const auto result = assistant.save();
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("keyring"));
    // Compares the whole text, not just the key, so a failed save may not have rewritten any part
    // of the file.
    EXPECT_EQ (test::readBytes (settingsFile()), older);
    EXPECT_TRUE (keyring.items.empty());

    const Assistant again (keyring);
    EXPECT_TRUE (again.ready());

    // Once a keyring is there, saving moves the key into it and out of the file.
    keyring.available = true;
    // This object was loaded while the keyring was unavailable and empty, so the key it stores now
    // is the one it read from the file.
    ASSERT_TRUE (again.save().wasOk());
    EXPECT_FALSE (test::readBytes (settingsFile()).contains ("sk-secret"));
    EXPECT_EQ ((keyring.items[{ Assistant::keyService, Assistant::keyAccount }]), "sk-secret");
}

TEST_F (AssistantSettings, AnEmptyKeyRemovesTheItem)
{
    keyring.items[{ Assistant::keyService, Assistant::keyAccount }] = "sk-old";
    test::writeBytes (settingsFile(), R"({"endpoint":"http://localhost/v1"})");

    // The keyring's key wins over the file's; saving with the keyring item
    // gone and no key leaves no item behind.
    Assistant assistant (keyring);
    keyring.items.clear();
    test::writeBytes (settingsFile(), R"({"endpoint":"http://localhost/v1","apiKey":""})");
    // Loading again has to drop "sk-old" from memory. If the object still held it, the save below
    // would put it back into the emptied keyring.
    assistant.load();
    ASSERT_TRUE (assistant.save().wasOk());
    EXPECT_TRUE (keyring.items.empty());
}

TEST (FakeSecretStore, KeepsTheContractOfTheKeyring)
{
    platform::FakeSecretStore fake;
    // The tests above rely on the fake behaving like a keyring, so it is put through the shared
    // contract checks itself.
    test::checkSecretStoreContract (fake);
}
}
}
