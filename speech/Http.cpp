#include "speech/Http.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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
// How often a request in flight looks at the cancel token.
constexpr int cancelSliceMs = 20;

HttpResponse noResponse()
{
    return {};
}

/** One request on the wire. Its stream is read on a thread of its own: a
    read of the framework's stream waits up to a second inside the network
    library before it looks again, so a cancel that waited for the read
    would come late. */
struct Exchange
{
    explicit Exchange (const juce::URL& url) : stream (url, false) {}

    juce::WebInputStream stream;
    HttpResponse response;
    juce::WaitableEvent done { true };
};

/** Connects and reads the whole answer into the exchange's response. */
void runExchange (Exchange& exchange, juce::int64 maxResponseBytes, const std::shared_ptr<CancelToken>& cancel)
{
    auto& stream = exchange.stream;

    if (! stream.connect (nullptr) || stream.isError())
        return;

    HttpResponse response;
    const auto status = stream.getStatusCode();
    response.status = status != 0 ? status : 200;

    // A declared length over the cap is refused before anything is read.
    if (stream.getTotalLength() > maxResponseBytes)
    {
        response.bodyTooLarge = true;
        exchange.response = response;
        return;
    }

    juce::MemoryOutputStream out (256);
    juce::HeapBlock<char> buffer (16384);

    while (! stream.isExhausted())
    {
        if (isCancelled (cancel))
            return;

        const auto got = stream.read (buffer.get(), 16384);

        if (got <= 0)
            break;

        if ((juce::int64) out.getDataSize() + got > maxResponseBytes)
        {
            response.bodyTooLarge = true;
            exchange.response = response;
            return;
        }

        out.write (buffer.get(), (size_t) got);
    }

    // The transfer broke off (connection dropped, stalled past the time-out,
    // cancelled): what arrived is not the whole answer.
    if (stream.isError() || isCancelled (cancel))
        return;

    response.body = out.getMemoryBlock();
    exchange.response = response;
}

/** Exchanges given up on after a cancel. Their streams were cancelled, so
    each ends by itself within about a second; the program's end waits for
    those still running rather than pull the network library from under
    them. */
class AbandonedExchanges
{
public:
    static AbandonedExchanges& instance()
    {
        // Made after the first stream, so it goes before the network
        // library's own statics at the end.
        static AbandonedExchanges exchanges;
        return exchanges;
    }

    void keep (std::thread thread, std::shared_ptr<Exchange> exchange)
    {
        const std::lock_guard<std::mutex> sl (lock);

        for (auto it = running.begin(); it != running.end();)
        {
            if (it->second->done.wait (0))
            {
                it->first.join();
                it = running.erase (it);
            }
            else
            {
                ++it;
            }
        }

        running.emplace_back (std::move (thread), std::move (exchange));
    }

    ~AbandonedExchanges()
    {
        for (auto& entry : running)
            entry.first.join();
    }

private:
    std::mutex lock;
    std::vector<std::pair<std::thread, std::shared_ptr<Exchange>>> running;
};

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

    auto exchange = std::make_shared<Exchange> (url);
    auto& stream = exchange->stream;

    if (extraHeaders.isNotEmpty())
        stream.withExtraHeaders (extraHeaders);

    if (request.timeoutMs != 0)
        stream.withConnectionTimeout (request.timeoutMs);

    stream.withNumRedirectsToFollow (0);
    stream.withCustomRequestCommand (request.method);

    if (cancel == nullptr)
    {
        runExchange (*exchange, request.maxResponseBytes, cancel);
        return exchange->response;
    }

    std::thread worker ([exchange, cancel, limit = request.maxResponseBytes]
    {
        runExchange (*exchange, limit, cancel);
        exchange->done.signal();
    });

    while (! exchange->done.wait (cancelSliceMs))
    {
        if (isCancelled (cancel))
        {
            exchange->stream.cancel();
            AbandonedExchanges::instance().keep (std::move (worker), exchange);
            return noResponse();
        }
    }

    worker.join();
    return isCancelled (cancel) ? noResponse() : exchange->response;
}
}

HttpTransport makeNetworkTransport()
{
    return sendOverNetwork;
}
}
