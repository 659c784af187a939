#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace studio
{
/** The page's bytes and their MIME type, as a resource provider answers them. */
struct WebResource
{
    std::vector<std::byte> data;
    juce::String mimeType;
    /** Kept for as long as the bytes are (until the answer is written or
        dropped): a provider that counts what its reads hold at once lets go
        of its share here. */
    std::shared_ptr<const void> hold;
};

/** Answers one request path (decoded once, starting with "/"), or nothing for a 404. */
using WebResourceProvider = std::function<std::optional<WebResource> (const juce::String& path)>;

/** The loopback HTTP and WebSocket server that carries the page of the
    studio window.

    It listens on 127.0.0.1 only. Every address starts with a per-run secret
    token of 32 random bytes (64 hex digits) as its first path segment:
    "http://127.0.0.1:<port>/<token>/..." serves the page through the resource
    provider and "ws://127.0.0.1:<port>/<token>/socket" is the page's socket.
    Anything else gets 404; a Host header other than the server's own
    address, or a WebSocket Origin other than the page's own (the server's
    address, or pageOrigin, the address our web view host gives the page
    whatever the port), gets 403. No
    CORS header is ever sent, every answer carries a strict
    Content-Security-Policy, nosniff, no-referrer and no-store, and an
    incoming message over 1 MiB closes its socket. One page socket is live
    at a time: while it is open another page's socket is refused with 409
    (pings close a live socket whose page went away without a word); should
    two open at once, the newer replaces the older, which is closed with
    code 4000.

    Connections that have not shown the token are capped (the oldest is
    closed when one more arrives) and get a few seconds to send their
    request; a failed accept is retried after a pause, never in a loop.

    The provider is called on reading threads of the server's (so possibly
    on several at once), never on its own thread, so a resource that is slow
    to read (a file on a slow network drive) holds up only its own request:
    the others, and the socket, are answered meanwhile. Reads of the paths
    the callbacks mark as file reads run on readers of their own, apart from
    every other path's: however many of those stall, the page's own files
    are still read. A resource still not read after the read limit is
    answered with 503 and its read is given up: it does not start when it
    has not yet, and a provider that reads in pieces stops at the next one
    (readGivenUp). The message handler is called on the server's own thread;
    send() may be called from any thread.
*/
class BridgeServer
{
public:
    /** Largest message a page may send; larger ones close the socket. */
    static constexpr std::size_t maxMessageBytes = 1024 * 1024;

    /** Close code sent to a socket that a newer one replaced. */
    static constexpr int replacedCloseCode = 4000;

    /** The origin of the page in our web view host (KXQStudioWebView), which
        answers that address from this server: the same in every run, so the
        page's local storage does not depend on the port. */
    static constexpr const char* pageOrigin = "kxq-studio://studio";

    struct Callbacks
    {
        WebResourceProvider provider;
        /** A text message from the live socket (server thread). */
        std::function<void (const juce::String&)> message;
        /** The live socket opened (true) or closed (false) (server thread). */
        std::function<void (bool)> socketChanged;
        /** How long a request waits for the provider before it gets 503. */
        int readLimitMs = 10000;
        /** True for a path the provider answers from a file that may be slow
            to read (a picture on a network drive); such reads never hold up
            the others. Without it, every path counts as a file read. */
        std::function<bool (const juce::String& path)> readsFile;
    };

    /** Reading threads that file reads run on at most. */
    static constexpr int readingThreads = 4;

    /** Reading threads that every other read (the page's own files) runs on at most. */
    static constexpr int pageReadingThreads = 2;

    /** For a provider, on the reading thread it was called on: true once its
        request was given up (answered with 503 at the read limit, or the
        server is stopping), so a long read can stop; false elsewhere. */
    static bool readGivenUp();

    /** Starts listening on 127.0.0.1 at preferredPort, or the next free port
        above it (up to 64 tries), or any free port; 0 asks for any free port.
        isRunning() is false when no port could be bound. */
    BridgeServer (Callbacks callbacks, int preferredPort);

    /** Closes every connection and stops the server thread. */
    ~BridgeServer();

    /** True while the server listens. */
    bool isRunning() const;

    /** The port listened on, 0 when not running. */
    int getPort() const;

    /** The page's root address, "http://127.0.0.1:<port>/<token>/". */
    juce::String getRootAddress() const;

    /** The socket's address, "ws://127.0.0.1:<port>/<token>/socket". */
    juce::String getSocketAddress() const;

    /** Queues a text message for the live socket; dropped when none is open. */
    void send (const juce::String& text);

    /** True while a page socket is open. */
    bool hasLiveSocket() const;

    /** The security headers every answer carries, for this port. */
    static juce::StringPairArray securityHeaders (int port);

    /** Decodes %XX escapes once; nothing for a bad escape or a NUL byte. */
    static std::optional<juce::String> decodePath (const std::string& encoded);

    /** True when both texts are equal, taking the same time for any two
        texts of the same length. */
    static bool sameSecret (const std::string& a, const std::string& b);

    class Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (BridgeServer)
};
}
