#pragma once

// The speech library's HTTP layer: request and response records, the
// mapping from a status to a Failure, a retry loop with capped doubling
// waits, cancellation and a time budget, and the network transport.

#include "speech/Speech.h"

#include <functional>

namespace quillmere::speech
{
/** One HTTP request. */
struct HttpRequest
{
    juce::String url;               ///< full request URL
    juce::String method = "POST";   ///< HTTP command
    juce::StringPairArray headers;  ///< extra header lines in insertion order (keys ignore case); may carry a key, never log them
    juce::String bodyText;          ///< text body, used when body is empty
    juce::MemoryBlock body;         ///< body bytes
    int timeoutMs = 4000;           ///< connection time-out; a transfer that (nearly) stops for this long is given up

    /** The largest response body accepted. A longer answer is not read on:
        its response comes back with bodyTooLarge set, which the retry loop
        reports as Failure::badResponse. */
    juce::int64 maxResponseBytes = 4 * 1024 * 1024;
};

/** One HTTP answer. */
struct HttpResponse
{
    int status = 0;             ///< 0 means no (complete) response, or cancelled
    juce::MemoryBlock body;     ///< the whole response body
    juce::String message;       ///< free text for a transport's own use; the network transport leaves it empty
    bool bodyTooLarge = false;  ///< the body passed the request's cap and was dropped
};

/** How often and how long to retry. */
struct RetryPolicy
{
    int maxAttempts = 3;
    int baseDelayMs = 250;      ///< wait before the second attempt
    int maxDelayMs = 2000;      ///< cap of a single wait
    int totalBudgetMs = 20000;  ///< after this a retryable failure becomes Failure::timedOut

    /** 0 below attempt 2; otherwise baseDelayMs doubled (attempt - 2) times,
        capped at maxDelayMs after every doubling. */
    int delayBeforeMs (int attempt) const;
};

/** Sends one request and returns its answer. Takes the cancel token (which
    may be empty) so a long answer can be abandoned between reads. */
using HttpTransport = std::function<HttpResponse (const HttpRequest&, const std::shared_ptr<CancelToken>&)>;

/** 0 and 500+ → networkUnavailable, 2xx → none, 401/403 → keyRejected,
    402 → needsCredits, 408 → timedOut, 429 → rateLimited, anything else
    → badResponse. */
Failure failureForStatus (int status);

/** Sends the request through the transport, retrying retryable failures
    with the policy's waits (in slices of a few milliseconds, so a cancel is seen
    quickly). Returns the last response and sets failure; an empty transport
    or no allowed attempt gives status 0 and networkUnavailable. A body over
    the request's cap ends at once with badResponse. */
HttpResponse sendWithRetries (const HttpTransport& transport,
                              const HttpRequest& request,
                              const RetryPolicy& policy,
                              const std::shared_ptr<CancelToken>& cancel,
                              Failure& failure);

/** The transport over the framework's URL streams (libcurl). Redirects are
    not followed, so the key headers never reach another host. A transfer
    that breaks off, goes silent for the time-out or is cancelled gives
    status 0; a stream that reports no status gives 200. A cancel is seen
    within about 20 ms, also while the answer is slow to come. */
HttpTransport makeNetworkTransport();
}
