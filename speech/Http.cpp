#include "speech/Http.h"

#include <algorithm>
#include <cmath>

namespace quillmere::speech
{
namespace
{
// How often a retry wait looks at the cancel token.
constexpr int waitSliceMs = 5;
}

int RetryPolicy::delayBeforeMs (int attempt) const
{
    if (attempt < 2)
        return 0;

    juce::int64 delay = baseDelayMs;

    for (int i = 0; i < attempt - 2; ++i)
        delay = std::min<juce::int64> (delay * 2, maxDelayMs);

    return (int) std::min<juce::int64> (delay, maxDelayMs);
}

Failure failureForStatus (int status)
{
    if (status == 0 || status >= 500)
        return Failure::networkUnavailable;

    if (status >= 200 && status <= 299)
        return Failure::none;

    switch (status)
    {
        case 401:
        case 403: return Failure::keyRejected;
        case 402: return Failure::needsCredits;
        case 408: return Failure::timedOut;
        case 429: return Failure::rateLimited;
        default:  return Failure::badResponse;
    }
}

HttpResponse sendWithRetries (const HttpTransport& transport,
                              const HttpRequest& request,
                              const RetryPolicy& policy,
                              const std::shared_ptr<CancelToken>& cancel,
                              Failure& failure)
{
    HttpResponse result;
    failure = Failure::networkUnavailable;

    if (! transport || policy.maxAttempts <= 0)
        return result;

    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (int attempt = 1;; ++attempt)
    {
        if (isCancelled (cancel))
        {
            failure = Failure::cancelled;
            return result;
        }

        if (attempt > 1)
        {
            const auto waitUntil = juce::Time::getMillisecondCounterHiRes() + policy.delayBeforeMs (attempt);

            for (;;)
            {
                if (isCancelled (cancel))
                {
                    failure = Failure::cancelled;
                    return result;
                }

                const auto left = waitUntil - juce::Time::getMillisecondCounterHiRes();

                if (left <= 0)
                    break;

                juce::Thread::sleep ((int) std::ceil (std::min (left, (double) waitSliceMs)));
            }
        }

        result = transport (request, cancel);

        if (isCancelled (cancel))
        {
            failure = Failure::cancelled;
            return result;
        }

        if (result.bodyTooLarge)
        {
            failure = Failure::badResponse;
            return result;
        }

        failure = failureForStatus (result.status);

        if (failure == Failure::none)
            return result;

        if (! isRetryable (failure))
            return result;

        if (juce::Time::getMillisecondCounterHiRes() - start >= policy.totalBudgetMs)
        {
            failure = Failure::timedOut;
            return result;
        }

        if (attempt >= policy.maxAttempts)
            return result;
    }
}

namespace
{
HttpResponse noResponse()
{
    return {};
}

HttpResponse sendOverNetwork (const HttpRequest& request, const std::shared_ptr<CancelToken>& cancel)
{
    if (isCancelled (cancel))
        return noResponse();

    juce::String extraHeaders;

    for (int i = 0; i < request.headers.size(); ++i)
        extraHeaders << request.headers.getAllKeys()[i] << ": " << request.headers.getAllValues()[i] << "\r\n";

    juce::URL url (request.url);

    if (! request.body.isEmpty())
        url = url.withPOSTData (request.body);
    else if (request.bodyText.isNotEmpty())
        url = url.withPOSTData (request.bodyText);

    int status = 0;
    auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                             .withExtraHeaders (extraHeaders)
                                             .withConnectionTimeoutMs (request.timeoutMs)
                                             .withStatusCode (&status)
                                             .withNumRedirectsToFollow (0)
                                             .withHttpRequestCmd (request.method));

    if (stream == nullptr)
        return noResponse();

    HttpResponse response;
    response.status = status != 0 ? status : 200;

    // A declared length over the cap is refused before anything is read.
    if (stream->getTotalLength() > request.maxResponseBytes)
    {
        response.bodyTooLarge = true;
        return response;
    }

    juce::MemoryOutputStream out (256);
    juce::HeapBlock<char> buffer (16384);

    while (! stream->isExhausted())
    {
        if (isCancelled (cancel))
            return noResponse();

        const auto got = stream->read (buffer.get(), 16384);

        if (got <= 0)
            break;

        if ((juce::int64) out.getDataSize() + got > request.maxResponseBytes)
        {
            response.bodyTooLarge = true;
            return response;
        }

        out.write (buffer.get(), (size_t) got);
    }

    // The transfer broke off (connection dropped, stalled past the time-out):
    // what arrived is not the whole answer.
    if (auto* web = dynamic_cast<juce::WebInputStream*> (stream.get()); web != nullptr && web->isError())
        return noResponse();

    response.body = out.getMemoryBlock();
    return response;
}
}

HttpTransport makeNetworkTransport()
{
    return sendOverNetwork;
}
}
