/*
 * Checks how sendWithRetries turns a transport's answers into a Failure, when it tries again, how
 * long it waits and how a cancel cuts it short. No network is involved: ScriptedTransport hands
 * out canned statuses and records a timestamp per call, so the number of timestamps is the number
 * of attempts and their differences are the waits. Two table tests pin failureForStatus and
 * RetryPolicy::delayBeforeMs on their own. The timing tests measure real elapsed time, so their
 * upper limits leave room for scheduling.
 */
#include "speech/Http.h"

#include <gtest/gtest.h>

#include <thread>

namespace quillmere::speech
{
namespace
{
double now() { return juce::Time::getMillisecondCounterHiRes(); }

/** Answers from a list of statuses (the last one repeats) and notes when
    each attempt came; the body names the attempt, "1", "2"... */
struct ScriptedTransport
{
    // Needs at least one entry, because the lookup subtracts one from the smaller of the two
    // sizes.
    std::vector<int> statuses;
    std::vector<double> times;
    std::function<void()> during;

    // The returned function captures this, so the script must stay in place and outlive it.
    HttpTransport function()
    {
        return [this] (const HttpRequest&, const std::shared_ptr<CancelToken>&)
        {
            times.push_back (now());

            // Runs after the attempt is counted and before its answer is built, so a test can
            // cancel in mid-attempt.
            if (during)
                during();

            HttpResponse response;
            // The time was pushed first, so times.size() is the attempt's number, counted from 1:
            // with { 503, 200 }, attempt 1 reads index 0, attempt 2 index 1, and a third would
            // read index 1 again.
            response.status = statuses[std::min (times.size(), statuses.size()) - 1];
            const auto text = juce::String ((int) times.size());
            response.body.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
            return response;
        };
    }
};

TEST (HttpRetries, StatusMapping)
{
    struct Case { int status; Failure failure; };

    // The pairs 199 and 200, 499 and 500 pin the range edges; 0 counts as a network failure while
    // -1 is a bad response.
    const Case cases[] = {
        { 0, Failure::networkUnavailable }, { -1, Failure::badResponse }, { 100, Failure::badResponse },
        { 199, Failure::badResponse },      { 200, Failure::none },        { 204, Failure::none },
        { 299, Failure::none },             { 304, Failure::badResponse }, { 400, Failure::badResponse },
        { 401, Failure::keyRejected },      { 402, Failure::needsCredits }, { 403, Failure::keyRejected },
        { 404, Failure::badResponse },      { 408, Failure::timedOut },    { 429, Failure::rateLimited },
        { 499, Failure::badResponse },      { 500, Failure::networkUnavailable }, { 503, Failure::networkUnavailable },
        { 999, Failure::networkUnavailable },
    };

    for (const auto& c : cases)
        EXPECT_EQ (failureForStatus (c.status), c.failure) << c.status;
}

TEST (HttpRetries, DelayTable)
{
    const RetryPolicy policy;
    // With the default policy the delay doubles from 250 before attempt 2 up to 2000: attempt 5
    // gives 250 * 8 = 2000, and attempt 6 would give 4000 but is capped. Attempt 1 and anything
    // below it wait for nothing.
    const std::pair<int, int> table[] = { { -3, 0 }, { 0, 0 }, { 1, 0 }, { 2, 250 }, { 3, 500 }, { 4, 1000 }, { 5, 2000 }, { 6, 2000 }, { 40, 2000 } };

    for (const auto& [attempt, delay] : table)
        EXPECT_EQ (policy.delayBeforeMs (attempt), delay) << attempt;

    // Capped after every doubling, so huge numbers never overflow.
    const RetryPolicy wide { 100, 1 << 30, std::numeric_limits<int>::max(), 0 };
    // Attempt 2 would wait 2^30; one doubling makes 2^31, one more than the largest int, so the
    // cap must take over here.
    EXPECT_EQ (wide.delayBeforeMs (3), std::numeric_limits<int>::max());
    EXPECT_EQ (wide.delayBeforeMs (1000), std::numeric_limits<int>::max());

    // A base above the cap is cut down even before the first doubling.
    const RetryPolicy small { 3, 700, 500, 0 };
    EXPECT_EQ (small.delayBeforeMs (2), 500);
}

TEST (HttpRetries, RateLimitedThreeTimesWaitsAndReturnsTheLastAnswer)
{
    ScriptedTransport script { { 429 } };
    Failure failure = Failure::none;
    const auto response = sendWithRetries (script.function(), {}, RetryPolicy(), nullptr, failure);

    EXPECT_EQ (failure, Failure::rateLimited);
    ASSERT_EQ (script.times.size(), 3u);
    EXPECT_EQ (response.status, 429);
    EXPECT_EQ (response.body.toString(), "3");

    const auto firstWait = script.times[1] - script.times[0];
    const auto secondWait = script.times[2] - script.times[1];
    // The upper limits stay under the next delays of the table (500 and 1000), so a wait that
    // doubled once too often fails.
    EXPECT_GE (firstWait, 250.0);
    EXPECT_LT (firstWait, 480.0);
    EXPECT_GE (secondWait, 500.0);
    EXPECT_LT (secondWait, 980.0);
}

TEST (HttpRetries, WhatEndsAtOnceAndWhatIsRetried)
{
    struct Case { std::vector<int> statuses; RetryPolicy policy; size_t attempts; Failure failure; int status; };

    // Delays of 1 ms keep the retrying cases quick. In { 0, 0, 401 } the two network failures are
    // retried and the 401 ends the run on attempt 3. With maxAttempts at 0 or -2 the transport is
    // not called, so the status stays 0 and the failure is networkUnavailable.
    const Case cases[] = {
        { { 401 }, {}, 1, Failure::keyRejected, 401 },
        { { 304 }, {}, 1, Failure::badResponse, 304 },
        { { 402 }, {}, 1, Failure::needsCredits, 402 },
        { { 200 }, {}, 1, Failure::none, 200 },
        { { 503, 200 }, {}, 2, Failure::none, 200 },
        { { 0, 0, 401 }, {}, 3, Failure::keyRejected, 401 },
        { { 408, 408, 408 }, { 3, 1, 1, 20000 }, 3, Failure::timedOut, 408 },
        { { 503 }, { 3, 1, 1, 0 }, 1, Failure::timedOut, 503 },   // the budget is spent: no further attempt
        { { 503 }, { 1, 1, 1, 20000 }, 1, Failure::networkUnavailable, 503 },
        { { 503 }, { 0, 1, 1, 20000 }, 0, Failure::networkUnavailable, 0 },
        { { 503 }, { -2, 1, 1, 20000 }, 0, Failure::networkUnavailable, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::PrintToString (c.statuses) + " attempts " + std::to_string (c.policy.maxAttempts));
        ScriptedTransport script { c.statuses };
        Failure failure = Failure::none;
        const auto response = sendWithRetries (script.function(), {}, c.policy, nullptr, failure);
        EXPECT_EQ (script.times.size(), c.attempts);
        EXPECT_EQ (failure, c.failure);
        EXPECT_EQ (response.status, c.status);
    }
}

TEST (HttpRetries, NoTransportMeansNoNetwork)
{
    Failure failure = Failure::none;
    const auto response = sendWithRetries (HttpTransport(), {}, RetryPolicy(), nullptr, failure);
    EXPECT_EQ (failure, Failure::networkUnavailable);
    EXPECT_EQ (response.status, 0);
    EXPECT_TRUE (response.body.isEmpty());
}

TEST (HttpRetries, ABodyOverTheCapIsABadResponseAndNotRetried)
{
    int calls = 0;
    const HttpTransport transport = [&] (const HttpRequest&, const std::shared_ptr<CancelToken>&)
    {
        ++calls;
        HttpResponse r;
        r.status = 200;
        // The status is a success on purpose: the flag alone has to make this a bad response.
        r.bodyTooLarge = true;
        return r;
    };

    Failure failure = Failure::none;
    sendWithRetries (transport, {}, RetryPolicy(), nullptr, failure);
    EXPECT_EQ (failure, Failure::badResponse);
    EXPECT_EQ (calls, 1);
}

TEST (HttpRetries, CancelDuringAWaitReturnsAtOnce)
{
    // A long wait before the second attempt, so the cancel lands inside it
    // however late a busy machine runs the cancelling thread.
    ScriptedTransport script { { 503 } };
    RetryPolicy policy;
    // Both are raised, since a cap left at its default would cut the wait to 2000.
    policy.baseDelayMs = policy.maxDelayMs = 10000;
    auto token = std::make_shared<CancelToken>();
    std::atomic<double> setAt { 0.0 };

    std::thread canceller ([&]
    {
        juce::Thread::sleep (120);
        // Stored before the flag, so the measured time starts no later than the cancel that the
        // waiting thread sees.
        setAt = now();
        token->cancelled = true;
    });

    Failure failure = Failure::none;
    const auto start = now();
    sendWithRetries (script.function(), {}, policy, token, failure);
    // Taken before the join, so the time spent joining the canceller is not counted.
    const auto returnedAt = now();
    canceller.join();

    EXPECT_EQ (failure, Failure::cancelled);
    EXPECT_EQ (script.times.size(), 1u);
    EXPECT_LT (returnedAt - setAt, 250.0) << "the wait polls the token every few milliseconds";
    EXPECT_LT (returnedAt - start, 10000.0);
}

TEST (HttpRetries, CancelledBeforeOrDuringAnAttemptIsNeverRetried)
{
    {
        auto token = std::make_shared<CancelToken>();
        token->cancelled = true;
        ScriptedTransport script { { 200 } };
        Failure failure = Failure::none;
        sendWithRetries (script.function(), {}, RetryPolicy(), token, failure);
        EXPECT_EQ (failure, Failure::cancelled);
        EXPECT_TRUE (script.times.empty());
    }

    {
        // The attempt itself answers 200, yet a cancel that came during it wins over the success.
        auto token = std::make_shared<CancelToken>();
        ScriptedTransport script { { 200 } };
        script.during = [&] { token->cancelled = true; };
        Failure failure = Failure::none;
        sendWithRetries (script.function(), {}, RetryPolicy(), token, failure);
        EXPECT_EQ (failure, Failure::cancelled);
        EXPECT_EQ (script.times.size(), 1u);
    }
}
}
}
