/*
 * Follows one assistant reply from the queue window into the engine's status text and chat
 * history, out to the page over its socket and into the saved chat file, then checks the audio
 * part of the page state.
 */
#include "tests/window/WindowFixtures.h"
#include "library/StoragePaths.h"

#include <gtest/gtest.h>

namespace studio
{
namespace
{
using test::WindowFixture;
using test::runMessagesFor;

TEST_F (WindowFixture, FinishedChatLoadIsRepliedInTheChatAndSentToThePage)
{
    pageReady();
    // Empties the socket of what arrived before the reply, so a history found below was sent after
    // it.
    drain();

    // What the load queue calls when a queue started from the chat ends.
    editor->queueWindow->replyToBrowser ("Loaded ZamComp and ZamEQ2.");

    EXPECT_EQ (engine->statusText(), "Loaded ZamComp and ZamEQ2.");
    ASSERT_EQ (engine->history.entries.size(), 1);
    EXPECT_EQ (engine->history.entries[0]["role"].toString(), "assistant");

    juce::var history;

    // The last matching message wins; with none, history stays void and the isArray check stops
    // the test.
    for (const auto& message : drain())
        if (message["event"].toString() == "studioChatHistory")
            history = message["payload"];

    ASSERT_TRUE (history.isArray());
    ASSERT_EQ (history.size(), 1);
    EXPECT_EQ (history[0]["text"].toString(), "Loaded ZamComp and ZamEQ2.");
    EXPECT_EQ (history[0]["id"].toString(), engine->history.entries[0]["id"].toString());

    const auto saved = juce::JSON::parse (StoragePaths::support().getChildFile ("chat-history.json"));
    EXPECT_EQ (saved.size(), 1);

    // The page state carries the device lists with the selection.
    const auto audio = editor->pageState()["audio"];
    EXPECT_TRUE (audio["inputs"].isArray());
    EXPECT_TRUE (audio["outputs"].isArray());
    EXPECT_TRUE (audio.hasProperty ("input"));
    EXPECT_TRUE (audio.hasProperty ("output"));
}
}
}
