/*
 * Pins the text and the retry rule for Failure values, and the cancel check for a missing, fresh
 * and cancelled token.
 */
#include "speech/Speech.h"

#include <gtest/gtest.h>

namespace quillmere::speech
{
namespace
{
TEST (SpeechFailures, DescribeAndRetryableOverEveryValue)
{
    struct Case { int value; const char* text; bool retryable; };

    // Plain integers are cast to Failure, so the table depends on the enumerators' numeric order.
    // Text and retrying are independent: 6 is retryable with no text, while 3 and 5 have text but
    // are not retryable.
    const Case cases[] = {
        { 0, "", false },
        { 1, "", false },
        { 2, "I'll answer in text while I'm offline.", true },
        { 3, "My voice key isn't working - check it in settings.", false },
        { 4, "I'm being asked to slow down - I'll answer in text.", true },
        { 5, "This voice needs available credits and an eligible ElevenLabs plan.", false },
        { 6, "", true },
        { 7, "", false },
        { 8, "", false },
        { 9, "", false },
        { 10, "", false },
        { -1, "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        EXPECT_EQ (describe ((Failure) c.value), juce::String (c.text));
        EXPECT_EQ (isRetryable ((Failure) c.value), c.retryable);
    }
}

TEST (SpeechCancelToken, EmptyPointerIsNeverCancelled)
{
    EXPECT_FALSE (isCancelled (nullptr));

    auto token = std::make_shared<CancelToken>();
    EXPECT_FALSE (isCancelled (token));
    // The same token is asked again, so the flag must be read afresh.
    token->cancelled = true;
    EXPECT_TRUE (isCancelled (token));
}
}
}
