/*
 * Exercises the lookup, storage and erasure of API keys and settings against real files,
 * environment variables and heap buffers. The fixture gives each Credentials test an empty ZQJ
 * folder and unset key variables; a test then plants raw text or calls putSetting, and reads the
 * outcome back through setting, flag, lookup or the disk itself. Damaged, linked, oversized and
 * blocked files are covered, as well as plain ones. The Secret tests register a buffer's address
 * with the probe before it is released, then compare what it held at that moment with zeros.
 */
#include "speech/Credentials.h"
#include "tests/speech/SecretWipeProbe.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::speech
{
namespace
{
using studio::test::readBytes;
using studio::test::writeBytes;

// Spelled out from the test home rather than asked of Credentials, so the path checks have an
// independent expectation.
juce::File zqjFolder() { return studio::test::home().getChildFile (".config/ZQJ"); }

// Masking with 0777 drops the file type bits, so a private file compares as plain 0600. A failed
// stat gives -1, which no real mode equals. Links are followed: the mode is that of the target.
int modeOf (const juce::File& file)
{
    struct stat st {};
    return ::stat (file.getFullPathName().toRawUTF8(), &st) == 0 ? (int) (st.st_mode & 0777) : -1;
}

// Environment variables and the path override belong to the whole process, so they are cleared
// both before and after a test to keep one case from leaking into the next.
class CredentialsTest : public ::testing::Test
{
protected:
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }

    static void clean()
    {
        ::unsetenv ("ZQJ_TTS_API_KEY");
        ::unsetenv ("ZQJ_STT_API_KEY");
        // The override goes first, so that configFile() points into the ZQJ folder again for
        // whatever runs next.
        Credentials::setConfigFileForTesting ({});
        zqjFolder().deleteRecursively();
    }

    // Bypasses putSetting on purpose: tests can plant text that is not valid JSON or not an
    // object.
    static void writeFile (const juce::String& text) { writeBytes (Credentials::configFile(), text); }
};

TEST_F (CredentialsTest, FileLivesInZqjUnderTheConfigurationFolder)
{
    EXPECT_EQ (Credentials::configFile(), zqjFolder().getChildFile ("credentials.json"));
    // Asking for the path must not create the folder.
    EXPECT_FALSE (zqjFolder().exists());

    // clean() does not touch this variable, so the test has to put the old value back itself
    // before it checks the default path again.
    const auto saved = juce::String (std::getenv ("XDG_CONFIG_HOME"));
    ::unsetenv ("XDG_CONFIG_HOME");
    EXPECT_EQ (Credentials::configFile(), studio::test::home().getChildFile (".config/ZQJ/credentials.json"));
    ::setenv ("XDG_CONFIG_HOME", "/tmp/elsewhere", 1);
    EXPECT_EQ (Credentials::configFile(), juce::File ("/tmp/elsewhere/ZQJ/credentials.json"));
    ::setenv ("XDG_CONFIG_HOME", saved.toRawUTF8(), 1);

    const auto other = studio::test::home().getChildFile ("other.json");
    // The override replaces the computed path entirely; an empty File removes it again.
    Credentials::setConfigFileForTesting (other);
    EXPECT_EQ (Credentials::configFile(), other);
    Credentials::setConfigFileForTesting ({});
    EXPECT_EQ (Credentials::configFile(), zqjFolder().getChildFile ("credentials.json"));
}

TEST_F (CredentialsTest, SettingsReadTheFileAsText)
{
    // A null file means that none is written. The fallback is expected for a missing or unparsable
    // file, a top level that is not an object, an absent key and an empty string. Numbers and
    // booleans come back as text, so false reads as "0" and is not mistaken for a missing value.
    struct Case { const char* file; const char* key; const char* expected; };

    const Case cases[] = {
        { nullptr, "tts_voice_id", "fallback" },
        { "not json {", "tts_voice_id", "fallback" },
        { "[\"tts_voice_id\", \"x\"]", "tts_voice_id", "fallback" },
        { R"({"voice_greeting": ""})", "voice_greeting", "fallback" },
        { R"({"tts_voice_id": "abc"})", "tts_voice_id", "abc" },
        { R"({"tts_voice_id": "abc"})", "tts_model_id", "fallback" },
        { R"({"voice_greeting": 0})", "voice_greeting", "0" },
        { R"({"voice_greeting": true})", "voice_greeting", "1" },
        { R"({"voice_greeting": false})", "voice_greeting", "0" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file == nullptr ? "no file" : c.file);
        // Removes the previous case's file, without which the null case would read leftovers.
        Credentials::configFile().deleteFile();

        if (c.file != nullptr)
            writeFile (c.file);

        EXPECT_EQ (Credentials::setting (c.key, "fallback"), juce::String (c.expected));
    }
}

TEST_F (CredentialsTest, FlagsReadPresentValuesOnly)
{
    // Each stored flag is read with the opposite default, so the result can only come from the
    // file: "b" holds the string "false" and is asked for with true. Only the missing key is asked
    // for both ways, to show that the default passes through unchanged.
    writeFile (R"({"a": true, "b": "false", "c": 0, "d": "1", "e": "true"})");

    EXPECT_TRUE (Credentials::flag ("a", false));
    EXPECT_FALSE (Credentials::flag ("b", true));
    EXPECT_FALSE (Credentials::flag ("c", true));
    EXPECT_TRUE (Credentials::flag ("d", false));
    EXPECT_TRUE (Credentials::flag ("e", false));
    EXPECT_TRUE (Credentials::flag ("missing", true));
    EXPECT_FALSE (Credentials::flag ("missing", false));

    writeFile ("garbage");
    EXPECT_TRUE (Credentials::flag ("a", true));
}

TEST_F (CredentialsTest, EnvironmentWinsWhenSetAndNotEmpty)
{
    writeFile (R"({"tts_api_key": "from-file", "stt_api_key": 12345})");

    EXPECT_EQ (Credentials::lookup ("tts_api_key", "ZQJ_TTS_API_KEY").value(), "from-file");
    // A key stored as a JSON number is still handed out as text.
    EXPECT_EQ (Credentials::lookup ("stt_api_key", "ZQJ_STT_API_KEY").value(), "12345");

    ::setenv ("ZQJ_TTS_API_KEY", "", 1);
    // A variable that is set but empty counts as unset, so the file's value is used.
    EXPECT_EQ (Credentials::lookup ("tts_api_key", "ZQJ_TTS_API_KEY").value(), "from-file");

    ::setenv ("ZQJ_TTS_API_KEY", "from-env", 1);
    EXPECT_EQ (Credentials::lookup ("tts_api_key", "ZQJ_TTS_API_KEY").value(), "from-env");

    // With the variable set the file is not consulted: not even a folder in its place matters.
    Credentials::configFile().deleteFile();
    studio::test::blockWithFolder (Credentials::configFile());
    EXPECT_EQ (Credentials::lookup ("tts_api_key", "ZQJ_TTS_API_KEY").value(), "from-env");

    ::unsetenv ("ZQJ_TTS_API_KEY");
    // The folder still blocks the file here, so with the variable gone neither source has a key
    // and the result is empty, not an error.
    EXPECT_TRUE (Credentials::lookup ("tts_api_key", "ZQJ_TTS_API_KEY").isEmpty());
    EXPECT_TRUE (Credentials::lookup ("tts_api_key", nullptr).isEmpty());
}

TEST_F (CredentialsTest, PutSettingCreatesAPrivateFileAndKeepsOtherKeys)
{
    // The mask applies to the whole process, which is why the old one is restored at the end of
    // the test.
    const auto oldMask = ::umask (0);   // nothing masked: the mode must come from the code

    ASSERT_TRUE (Credentials::putSetting ("voice_greeting", "0"));
    EXPECT_EQ (modeOf (Credentials::configFile()), 0600);

    ASSERT_TRUE (Credentials::putSetting ("startup_hints", "1"));
    ASSERT_TRUE (Credentials::putSetting ("voice_greeting", "1"));

    const auto text = readBytes (Credentials::configFile());
    // Although voice_greeting was written last, it stays first: an update replaces the value in
    // place and does not append the key again. The CRLF line ends and the two-space indent are
    // part of the compared bytes.
    EXPECT_EQ (text, "{\r\n  \"voice_greeting\": \"1\",\r\n  \"startup_hints\": \"1\"\r\n}");
    EXPECT_EQ (zqjFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "no temporary file left";

    // An existing file readable by others becomes private on the next write.
    writeFile (R"({"tts_api_key": "secret", "n": 1.5})");
    ::chmod (Credentials::configFile().getFullPathName().toRawUTF8(), 0644);
    ASSERT_TRUE (Credentials::putSetting ("studio_tts_voice_id", "voice1"));
    EXPECT_EQ (modeOf (Credentials::configFile()), 0600);

    // Parsed as JSON instead of read through setting(), to show that untouched keys keep their
    // type: n is still the number 1.5.
    const auto parsed = juce::JSON::parse (Credentials::configFile());
    EXPECT_EQ (parsed["tts_api_key"].toString(), "secret");
    EXPECT_EQ ((double) parsed["n"], 1.5);
    EXPECT_EQ (parsed["studio_tts_voice_id"].toString(), "voice1");

    ::umask (oldMask);
}

TEST_F (CredentialsTest, PutSettingKeepsADamagedFileAsideWithWhatCanBeRead)
{
    // keptKey names the key that must survive into the new file, or is null when nothing can be
    // recovered. In the cut-off case tts_api_key is complete and is kept, while the half-written
    // second value is dropped. The last text is valid JSON, but its 1,100,000 padding characters
    // exceed 1 MiB (1,048,576 bytes), so not even k1 is taken from it.
    struct Case { const char* what; juce::String text; const char* keptKey; };
    const Case cases[] {
        { "an array", "[\"keep me\"]", nullptr },
        { "cut off in the second key", "{\"tts_api_key\": \"k1\", \"stt_api_key\": \"ha", "tts_api_key" },
        { "empty", "", nullptr },
        { "nested 100,000 deep", "{\"tts_api_key\": \"k1\", \"x\": " + juce::String::repeatedString ("[", 100000), "tts_api_key" },
        { "over 1 MiB", "{\"tts_api_key\": \"k1\", \"pad\": \"" + juce::String::repeatedString ("x", 1100000) + "\"}", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        zqjFolder().deleteRecursively();
        writeFile (c.text);

        ASSERT_TRUE (Credentials::putSetting ("voice_greeting", "0"));

        // The part of the name after "damaged-" varies, so the file is found by pattern. Exactly
        // one must exist, since the folder was emptied for this case.
        const auto aside = zqjFolder().findChildFiles (juce::File::findFiles, false, "credentials.damaged-*.json");
        ASSERT_EQ (aside.size(), 1);
        EXPECT_EQ (readBytes (aside[0]), c.text) << "the damaged file is kept whole";
        EXPECT_EQ (modeOf (aside[0]), 0600) << "it may hold keys";

        EXPECT_EQ (Credentials::setting ("voice_greeting", "1"), "0");
        // The rescued key has to be readable from the new file, next to the setting that was just
        // stored.
        EXPECT_EQ (Credentials::setting ("tts_api_key", "none"), c.keptKey != nullptr ? "k1" : "none");
    }
}

TEST_F (CredentialsTest, ALinkOrAFifoInThePlaceOfTheFileIsKeptAsideAndWhatItPointsAtIsLeftAsItWas)
{
    // A damaged file elsewhere that the link points at: its own mode must stay.
    const auto elsewhere = studio::test::home().getChildFile ("elsewhere.json");
    writeBytes (elsewhere, "garbage");
    ASSERT_EQ (::chmod (elsewhere.getFullPathName().toRawUTF8(), 0644), 0);

    // The link is made by hand, so its folder has to exist beforehand.
    zqjFolder().createDirectory();
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), Credentials::configFile().getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (Credentials::putSetting ("voice_greeting", "0"));
    // chmod follows links, so tightening the mode through the configured path would show up here
    // as 0600.
    EXPECT_EQ (modeOf (elsewhere), 0644);
    EXPECT_EQ (readBytes (elsewhere), "garbage");
    EXPECT_EQ (zqjFolder().findChildFiles (juce::File::findFiles, false, "credentials.damaged-*.json").size(), 1);
    EXPECT_EQ (Credentials::setting ("voice_greeting", "1"), "0");

    // A FIFO is never opened: the setting is written in its place at once.
    zqjFolder().deleteRecursively();
    zqjFolder().createDirectory();
    ASSERT_EQ (::mkfifo (Credentials::configFile().getFullPathName().toRawUTF8(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
    // check the file type first would hang here instead of returning the fallback.
    EXPECT_EQ (Credentials::setting ("voice_greeting", "1"), "1");
    ASSERT_TRUE (Credentials::putSetting ("voice_greeting", "0"));
    EXPECT_EQ (Credentials::setting ("voice_greeting", "1"), "0");
    // This file lies outside the ZQJ folder, where clean() does not reach it.
    elsewhere.deleteFile();
}

TEST_F (CredentialsTest, IsReadOncePerChangeAndRefusedOverOneMebibyte)
{
    // A large but allowed file: a hundred look-ups read it once.
    writeFile ("{\"stt_model_id\": \"m1\", \"pad\": \"" + juce::String::repeatedString ("x", 900000) + "\"}");

    // Linux counts the bytes a process has passed through read calls in this file, so the
    // difference between two calls shows how much was read in between.
    auto bytesRead = []
    {
        // The first line is "rchar: <bytes read by this process>".
        return juce::File ("/proc/self/io").loadFileAsString().upToFirstOccurrenceOf ("\n", false, false)
            .fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    };

    const auto before = bytesRead();

    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (Credentials::setting ("stt_model_id", "scribe_v1"), "m1");

    // One read of the file costs a little over 900,000 bytes and a hundred would cost about 90
    // million. The bound of 2,700,000 leaves room for unrelated reads and still catches repeated
    // loading.
    EXPECT_LT (bytesRead() - before, 3 * 900000) << "read again on every call";

    // A change by another program is seen at the next call.
    writeFile (R"({"stt_model_id": "m2"})");
    EXPECT_EQ (Credentials::setting ("stt_model_id", "scribe_v1"), "m2");

    // Over the cap nothing is read: every setting falls back.
    writeFile ("{\"stt_model_id\": \"m3\", \"pad\": \"" + juce::String::repeatedString ("x", 1100000) + "\"}");
    // Neither m3 nor the m2 remembered from the previous file may appear: an oversized file also
    // displaces what was read earlier.
    EXPECT_EQ (Credentials::setting ("stt_model_id", "scribe_v1"), "scribe_v1");
    EXPECT_TRUE (Credentials::lookup ("tts_api_key", nullptr).isEmpty());
}

TEST_F (CredentialsTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    // A folder in the file's place: the rename fails.
    studio::test::blockWithFolder (Credentials::configFile());
    EXPECT_FALSE (Credentials::writeConfig (juce::JSON::parse (R"({"a": "1"})")));
    EXPECT_TRUE (Credentials::configFile().isDirectory());
    // The one entry is the blocking folder itself; a leftover temporary file would make it two.
    EXPECT_EQ (zqjFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    // A file in the folder's place: the folder cannot be made.
    zqjFolder().deleteRecursively();
    writeBytes (zqjFolder(), "x");
    EXPECT_FALSE (Credentials::putSetting ("a", "1"));
    EXPECT_EQ (readBytes (zqjFolder()), "x");
    zqjFolder().deleteFile();
}

TEST (Secret, HeaderOnlyWhenNotEmpty)
{
    // An empty secret gives no header line at all, not a name with a blank value.
    EXPECT_EQ (Secret().header ("xi-api-key"), "");
    EXPECT_EQ (Secret (std::string ("k1")).header ("xi-api-key"), "xi-api-key: k1");
}

TEST (Secret, BytesAreZeroedWhenWipedMovedOrDestroyed)
{
    const std::string key (48, 'k');   // long enough to live on the heap
    // 48 characters plus the terminating null make 49, the same as capacity() + 1 for a buffer
    // allocated to fit exactly.
    const std::string zeros (49, '\0');

    {
        Secret secret (key);
        // The address must be registered while the secret still owns the buffer; after wipe(),
        // value() no longer leads to it. The probe is asked afterwards because freed memory must
        // not be read directly.
        test::watchFree (secret.value().data(), secret.value().capacity() + 1);
        secret.wipe();
        EXPECT_TRUE (secret.isEmpty());
        EXPECT_EQ (test::bytesAtFree(), zeros);
    }

    {
        auto* secret = new Secret (key);
        test::watchFree (secret->value().data(), secret->value().capacity() + 1);
        delete secret;
        EXPECT_EQ (test::bytesAtFree(), zeros);
    }

    {
        // A moved heap buffer belongs to the new owner, which zeroes it in turn.
        Secret first (key);
        // Moving hands over the allocation itself, so the address watched here stays the right one
        // after the move. The empty result further down proves that the move released nothing.
        test::watchFree (first.value().data(), first.value().capacity() + 1);
        auto second = std::make_unique<Secret> (std::move (first));
        EXPECT_TRUE (first.isEmpty());
        EXPECT_EQ (second->value(), key);
        EXPECT_EQ (test::bytesAtFree(), "") << "not freed yet";
        second.reset();
        EXPECT_EQ (test::bytesAtFree(), zeros);
    }

    {
        // A short key is copied out of the source's own buffer: nothing may stay behind.
        Secret first (std::string ("short-key"));
        // Nine characters fit inside the string object, so this pointer leads into the source
        // itself. The source stays in scope after the move, which keeps the later read valid.
        const char* inside = first.value().data();
        Secret second (std::move (first));
        EXPECT_EQ (second.value(), "short-key");
        EXPECT_EQ (std::string (inside, 9), std::string (9, '\0'));

        Secret third (std::string ("other"));
        const char* secondInside = second.value().data();
        // Move assignment must clear its source just as move construction does, and here the
        // target already holds another value.
        third = std::move (second);
        EXPECT_EQ (third.value(), "short-key");
        EXPECT_EQ (std::string (secondInside, 9), std::string (9, '\0'));
    }
}
}
}
