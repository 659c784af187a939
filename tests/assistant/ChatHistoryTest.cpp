/*
 * Checks that ChatHistory keeps a conversation as a JSON array in one file. The constructor loads
 * what it can read without touching the file, and append() adds an entry and writes the file. A
 * test therefore writes a file by hand or through append(), builds a second ChatHistory on it and
 * compares the entries. The files lie under the user's home directory, at a different path for
 * each test.
 */
#include "assistant/ChatHistory.h"

#include <gtest/gtest.h>

namespace studio
{
namespace
{
juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

TEST (ChatHistory, AppendWritesTheWholeFileWithIdRoleTextAndLocalTime)
{
    // Neither folder is there yet, so the first append has to create them. The history must start
    // empty, as the sizes below are absolute.
    const auto file = home().getChildFile ("missing/support/chat-history.json");
    ChatHistory history (file);
    EXPECT_TRUE (history.entries.isEmpty());

    EXPECT_TRUE (history.append ("user", "load a reverb"));
    EXPECT_TRUE (history.append ("assistant", "Loaded Room."));
    // An empty text reports success but adds no entry, so the size stays 2. Loading is different:
    // an empty text already in a file is kept.
    EXPECT_TRUE (history.append ("assistant", ""));   // nothing
    ASSERT_EQ (history.entries.size(), 2);

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n"));

    const auto parsed = juce::JSON::parse (text);
    ASSERT_EQ (parsed.size(), 2);
    juce::StringArray keys;

    for (const auto& p : parsed[0].getDynamicObject()->getProperties())
        keys.add (p.name.toString());

    EXPECT_EQ (keys, juce::StringArray ({ "id", "role", "text", "time" }));
    EXPECT_EQ (parsed[1]["role"].toString(), "assistant");
    EXPECT_EQ (parsed[1]["text"].toString(), "Loaded Room.");
    EXPECT_NE (parsed[0]["id"].toString(), parsed[1]["id"].toString());
    // Parsing an id and printing it again gives the same text only if it already had the form that
    // juce::Uuid writes.
    EXPECT_EQ (juce::Uuid (parsed[0]["id"].toString()).toString(), parsed[0]["id"].toString());

    // ISO-8601 with milliseconds and the UTC offset, near now.
    const auto time = parsed[0]["time"].toString();
    EXPECT_TRUE (time.matchesWildcard ("???\?-?\?-??T??:??:??.???*", false)) << time;
    // The last six characters are an offset such as +02:00, unless the time ends in Z for UTC.
    EXPECT_TRUE (time.endsWith ("Z") || time.substring (time.length() - 6).matchesWildcard ("?\?\?:??", false)) << time;
    const auto when = juce::Time::fromISO8601 (time);
    // Also checks the offset: one that is an hour out would miss by 3600 seconds, far over the 60
    // allowed.
    EXPECT_LT (std::abs ((juce::Time::getCurrentTime() - when).inSeconds()), 60.0);

    // Read back by the next history.
    ChatHistory again (file);
    EXPECT_EQ (again.entries.size(), 2);
}

TEST (ChatHistory, LoadingKeepsOnlyUserAndAssistantTextEntries)
{
    const auto file = home().getChildFile ("chat-history.json");
    const juce::String original = R"([
        {"id": "1", "role": "user", "text": "hello", "time": ""},
        {"id": "2", "role": "system", "text": "be brief"},
        {"id": "3", "role": "assistant", "text": 42},
        {"id": "4", "role": "assistant"},
        "just text",
        {"id": "5", "role": "assistant", "text": ""},
        {"id": "6", "text": "no role"}
    ])";
    file.replaceWithText (original);
    // Read back instead of using the original, because replaceWithText() writes its own line
    // endings.
    const auto written = file.loadFileAsString();

    ChatHistory history (file);
    // Of the seven items, 1 and 5 have a known role and a text that is a string, even if empty.
    ASSERT_EQ (history.entries.size(), 2);
    EXPECT_EQ (history.entries[0]["id"].toString(), "1");
    EXPECT_EQ (history.entries[1]["id"].toString(), "5");
    EXPECT_EQ (file.loadFileAsString(), written);   // loading never rewrites

    for (const char* bad : { "", "{\"role\": \"user\"}", "not json" })
    {
        file.replaceWithText (bad);
        EXPECT_TRUE (ChatHistory (file).entries.isEmpty()) << bad;
    }
}

TEST (ChatHistory, ADamagedFileGivesItsReadableEntriesAndIsKeptAsideAtTheNextReply)
{
    struct Case { const char* what; juce::String text; int kept; };
    const Case cases[] {
        { "cut inside the third entry", "[\r\n  {\"id\": \"1\", \"role\": \"user\", \"text\": \"compress the vocal\", \"time\": \"t\"},\r\n"
                                        "  {\"id\": \"2\", \"role\": \"assistant\", \"text\": \"Loaded ZamComp.\", \"time\": \"t\"},\r\n"
                                        "  {\"id\": \"3\", \"role\": \"us", 2 },
        { "nested 100,000 deep", juce::String::repeatedString ("[", 100000), 0 },
        { "an object", "{\"role\": \"user\", \"text\": \"hi\"}", 0 },
    };

    const auto folder = home().getChildFile ("damaged-history");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Also removes the copy set aside in the previous round, so that exactly one can be
        // expected below.
        folder.deleteRecursively();
        const auto file = folder.getChildFile ("chat-history.json");
        folder.createDirectory();
        file.replaceWithText (c.text);

        ChatHistory history (file);
        EXPECT_EQ (history.entries.size(), c.kept);
        EXPECT_EQ (file.loadFileAsString(), c.text) << "loading changes nothing";

        ASSERT_TRUE (history.append ("assistant", "Loaded ZamEQ2."));
        // The second append meets a file that is whole again, so it must not set another copy
        // aside.
        ASSERT_TRUE (history.append ("assistant", "Loaded ZamGate."));

        const auto aside = folder.findChildFiles (juce::File::findFiles, false, "chat-history.damaged-*.json");
        ASSERT_EQ (aside.size(), 1);
        EXPECT_EQ (aside[0].loadFileAsString(), c.text);

        ChatHistory again (file);
        // The entries that survived plus the two new ones: 2 + 2 = 4 for the cut file, 2 for the
        // others.
        EXPECT_EQ (again.entries.size(), c.kept + 2);
    }
}

TEST (ChatHistory, FailedWriteKeepsTheOldFileAndTheEntryInMemory)
{
    const auto blocker = home().getChildFile ("blocker");
    blocker.replaceWithText ("a file, not a folder");
    // The parent of this path is a regular file, so no folder can be made there and the write has
    // to fail.
    ChatHistory history (blocker.getChildFile ("chat-history.json"));

    EXPECT_FALSE (history.append ("user", "hello"));
    EXPECT_EQ (history.entries.size(), 1);
    EXPECT_EQ (blocker.loadFileAsString(), "a file, not a folder");
}
}
}
