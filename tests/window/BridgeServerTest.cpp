/*
 * Drives the loopback page server, and the page bridge built on it, over real sockets with plain
 * requests, page sockets and idle connections. Most server tests share a fixture with an in-memory
 * provider that notes what it was asked for. The read tests use a provider that blocks until
 * released, so a read can hang for as long as a test needs. The server works while the test thread
 * is blocked in a request, so whatever its callbacks touch is locked. What arrives over a page
 * socket is awaited by running the message loop before it is checked.
 */
#include "tests/window/BridgeClient.h"
#include "window/bridge/BridgeServer.h"
#include "window/bridge/PageBridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <sys/resource.h>

namespace studio::test
{
namespace
{
// Copies byte by byte, because char does not convert to std::byte without a cast. The length is
// that of the string, with no closing NUL.
WebResource textResource (const std::string& text, const char* mime)
{
    WebResource resource;
    resource.mimeType = mime;

    for (auto c : text)
        resource.data.push_back ((std::byte) c);

    return resource;
}

/** A server whose provider records each path and serves "/index.html" only. */
struct ServerFixture : ::testing::Test
{
    // Guards paths and messages: the callbacks write them while the test thread may be reading.
    std::mutex lock;
    std::vector<juce::String> paths;
    std::vector<juce::String> messages;

    // Declared last, so destroyed first: the callbacks hold this and use the lock and lists above,
    // which must outlive the server.
    std::unique_ptr<BridgeServer> server;

    void SetUp() override
    {
        BridgeServer::Callbacks callbacks;
        callbacks.provider = [this] (const juce::String& path) -> std::optional<WebResource>
        {
            std::lock_guard<std::mutex> guard (lock);
            paths.push_back (path);

            if (path == "/index.html")
                return textResource ("<p>page</p>", "text/html");

            // No resource; the tests see it as a 404.
            return std::nullopt;
        };
        callbacks.message = [this] (const juce::String& text)
        {
            std::lock_guard<std::mutex> guard (lock);
            messages.push_back (text);
        };

        // Port 0 leaves the choice of port open; the tests read the real one back through port().
        server = std::make_unique<BridgeServer> (std::move (callbacks), 0);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // server.
        ASSERT_TRUE (server->isRunning());
    }

    int port() const { return server->getPort(); }

    // Cuts the token out of the root address. If that ends in ":4567/abc/", the last colon leaves
    // "4567/abc/", the first slash "abc/", and the next slash "abc".
    std::string token() const
    {
        return server->getRootAddress().fromLastOccurrenceOf (":", false, false)
                   .fromFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("/", false, false).toStdString();
    }

    // Returns a copy made under the lock, so the caller can go through it while the provider adds
    // more.
    std::vector<juce::String> seenPaths()
    {
        std::lock_guard<std::mutex> guard (lock);
        return paths;
    }

    // Takes the lock on each call, so it can be polled from a runMessagesUntil condition.
    size_t messageCount()
    {
        std::lock_guard<std::mutex> guard (lock);
        return messages.size();
    }
};
}

TEST_F (ServerFixture, AddressesCarryASecretTokenOfSixtyFourHexDigits)
{
    EXPECT_EQ (token().size(), 64u);
    EXPECT_TRUE (juce::String (token()).containsOnly ("0123456789abcdef"));
    EXPECT_EQ (server->getRootAddress(), "http://127.0.0.1:" + juce::String (port()) + "/" + juce::String (token()) + "/");

    BridgeServer other ({}, 0);
    // The two servers have different ports, which alone would make the addresses differ. With a
    // five-digit port, substring (6) drops "45678/" and leaves the tokens to compare.
    EXPECT_NE (other.getRootAddress().fromLastOccurrenceOf (":", false, false).substring (6),
               server->getRootAddress().fromLastOccurrenceOf (":", false, false).substring (6));
}

TEST_F (ServerFixture, ServesThePageOnlyUnderTheTokenWithStrictHeadersAndNoCors)
{
    // A foreign Origin does not stop a plain GET. What keeps the answer from that origin's scripts
    // is the browser, as long as no access-control header allows it, which the loop below checks.
    const auto page = httpRequest (port(), "/" + token() + "/index.html?build=12", {}, http::verb::get,
                                   { { "Origin", "http://evil.example" } });
    EXPECT_EQ (page.status, 200);
    EXPECT_EQ (page.body, "<p>page</p>");
    EXPECT_EQ (page.headers.at ("content-type"), "text/html");
    EXPECT_EQ (page.headers.at ("x-content-type-options"), "nosniff");
    EXPECT_EQ (page.headers.at ("referrer-policy"), "no-referrer");

    const juce::String csp (page.headers.at ("content-security-policy"));
    EXPECT_TRUE (csp.contains ("default-src 'self'"));
    // The semicolon is part of the match: it shows that 'self' is the last script source and
    // nothing is added after it.
    EXPECT_TRUE (csp.contains ("script-src 'self';"));
    EXPECT_FALSE (csp.contains ("unsafe-eval"));
    EXPECT_FALSE (csp.contains ("*"));

    // httpRequest has put the names in lower case, so one spelling of the prefix is enough.
    for (auto& [name, value] : page.headers)
        EXPECT_FALSE (juce::String (name).startsWith ("access-control-")) << name;

    // The provider sees the path without the token and without "?build=12".
    EXPECT_EQ (seenPaths().back(), "/index.html");

    struct Case { std::string target; int status; };
    // Changes the first digit to another hex digit, so only the value is wrong and not the length
    // or the alphabet.
    const auto wrong = std::string (token()).replace (0, 1, token()[0] == 'a' ? "b" : "a");

    // Each row but the last must look the same from outside: a wrong token gives the same 404 as a
    // missing file under the right one. The bare token is redirected.
    for (const auto& c : std::vector<Case> {
             { "/index.html", 404 },                              // no token
             { "/" + wrong + "/index.html", 404 },                // wrong token, same length
             { "/" + token().substr (0, 63) + "/index.html", 404 }, // a prefix of the token
             { "/" + token() + "x/index.html", 404 },              // the token and more
             { "//" + token() + "/index.html", 404 },
             { "/" + token() + "/missing.js", 404 },
             { "/" + token() + "/index.html%", 404 },              // a broken escape
             { "/" + token(), 301 } })
    {
        const auto answer = httpRequest (port(), c.target);
        EXPECT_EQ (answer.status, c.status) << c.target;
        EXPECT_EQ (answer.headers.count ("access-control-allow-origin"), 0u);
    }

    // The redirect only adds the slash; without it, relative links in the page would resolve
    // outside the token's folder.
    EXPECT_EQ (httpRequest (port(), "/" + token()).headers.at ("location"), "/" + token() + "/");
}

TEST_F (ServerFixture, RefusesAForeignHostAndOtherMethods)
{
    // The Host must be the exact address and port. A foreign name that resolves to this machine
    // still arrives in the Host header under its own name, and is refused here.
    for (const std::string& host : std::vector<std::string> { "localhost:" + std::to_string (port()), "evil.example", "127.0.0.1",
                                    "127.0.0.1:" + std::to_string (port() + 1) })
        EXPECT_EQ (httpRequest (port(), "/" + token() + "/index.html", host).status, 403) << host;

    EXPECT_EQ (httpRequest (port(), "/" + token() + "/index.html", {}, http::verb::post).status, 405);
    // HEAD is allowed beside GET; httpRequest tells its parser to expect no body, or the read
    // would wait for one.
    EXPECT_EQ (httpRequest (port(), "/" + token() + "/index.html", {}, http::verb::head).status, 200);
}

// %252e is an escaped percent sign followed by "2e". One decoding gives %2e, which must stay as it
// is; a second would turn it into a dot. Dot segments reach the provider unfolded, so a provider
// that maps paths to files has to deal with them itself.
TEST_F (ServerFixture, DecodesThePathOnceBeforeTheProvider)
{
    httpRequest (port(), "/" + token() + "/faces/%2e%2e/x.png");
    httpRequest (port(), "/" + token() + "/faces/%252e%252e/x.png");
    httpRequest (port(), "/" + token() + "/a%20b.png?v=1");

    const auto seen = seenPaths();
    // Exactly one provider call for each request, though all three end without a resource.
    ASSERT_EQ (seen.size(), 3u);
    EXPECT_EQ (seen[0], "/faces/../x.png");
    EXPECT_EQ (seen[1], "/faces/%2e%2e/x.png");
    EXPECT_EQ (seen[2], "/a b.png");
}

TEST (BridgeServerText, DecodePathTable)
{
    struct Case { std::string in; std::optional<juce::String> out; };

    // An empty result means the path is refused. The UTF-8 rule applies to the decoded bytes
    // together: %c3 and %a9 are one character as a pair, while %ff cannot occur in UTF-8 at all.
    // Escapes cut short, as in "/%4", are refused and not passed through as text.
    for (const auto& c : std::vector<Case> {
             { "/plain", juce::String ("/plain") },
             { "/a%2Fb", juce::String ("/a/b") },
             { "/%c3%a9", juce::String (juce::CharPointer_UTF8 ("/\xc3\xa9")) },
             { "/%", std::nullopt },
             { "/%4", std::nullopt },
             { "/%zz", std::nullopt },
             { "/a%00b", std::nullopt },   // NUL
             { "/%ff", std::nullopt } })    // not UTF-8
        EXPECT_EQ (BridgeServer::decodePath (c.in), c.out) << c.in;

    EXPECT_TRUE (BridgeServer::sameSecret ("abc", "abc"));
    EXPECT_FALSE (BridgeServer::sameSecret ("abc", "abd"));
    // A matching start is not enough; the lengths must agree too.
    EXPECT_FALSE (BridgeServer::sameSecret ("abc", "abcd"));
    EXPECT_FALSE (BridgeServer::sameSecret ("", "a"));
}

TEST_F (ServerFixture, SocketNeedsTheTokenTheRightPathAndThePagesOrigin)
{
    const auto origin = "http://127.0.0.1:" + std::to_string (port());

    // An empty host lets SocketClient send the server's own address and port; an origin of "-"
    // makes it send no Origin header.
    struct Case { std::string target, origin, host; bool accepted; };

    for (const auto& c : std::vector<Case> {
             { "/" + token() + "/socket", origin, {}, true },
             { "/" + token() + "/socket", "http://evil.example", {}, false },
             { "/" + token() + "/socket", "http://localhost:" + std::to_string (port()), {}, false },
             { "/" + token() + "/socket", "null", {}, false },
             // The page in our web view host keeps one origin whatever the port;
             // only exactly that one.
             { "/" + token() + "/socket", "kxq-studio://studio", {}, true },
             { "/" + token() + "/socket", "kxq-studio://studio:" + std::to_string (port()), {}, false },
             { "/" + token() + "/socket", "kxq-studio://other", {}, false },
             { "/" + token() + "/socket", "kxq-studio://studio.evil.example", {}, false },
             { "/" + token() + "/socket", "https://studio", {}, false },
             { "/" + token() + "/socket", "-", {}, false },     // no Origin at all
             { "/" + token() + "/socket", origin, "localhost:" + std::to_string (port()), false },
             { "/socket", origin, {}, false },
             { "/" + token() + "/other", origin, {}, false },
             { "/" + std::string (64, '0') + "/socket", origin, {}, false } })
    {
        // Lives for one pass only. The server refuses a second page while one is connected, so an
        // accepted client kept alive would spoil the accepted row that follows.
        SocketClient client (port(), c.target, c.origin, c.host);
        EXPECT_EQ (client.open, c.accepted) << c.target << " " << c.origin << " " << c.host;
        // 101 is the status that switches a connection to the web socket protocol; a refusal must
        // carry some other status.
        EXPECT_EQ (client.handshakeStatus == 101, c.accepted);
    }
}

/** A provider whose "/slow.png" does not come back until released (a file
    on a drive that stopped answering); "/index.html" answers at once. It
    counts the slow reads told, once released, that their request was
    given up, and notes every other path it was asked for. */
struct SlowReads
{
    std::mutex lock;
    // Signals three things, a read started, reads released and a read ended. The waiters look for
    // different ones, so each change wakes all of them.
    std::condition_variable changed;
    bool released = false;
    int slowCalls = 0, slowEnded = 0, slowGivenUp = 0;
    std::vector<juce::String> otherPaths;

    std::optional<WebResource> provide (const juce::String& path)
    {
        // Answered before the lock is taken, as it uses no shared field.
        if (path == "/index.html")
            return textResource ("<p>page</p>", "text/html");

        // A unique_lock, because the wait below has to let go of the mutex; that is how a second
        // slow read can enter and be counted while the first hangs.
        std::unique_lock<std::mutex> held (lock);

        if (path != "/slow.png")
        {
            otherPaths.push_back (path);
            return std::nullopt;
        }

        // Counted before the wait, so slowStarted() can report a read that is still hanging.
        ++slowCalls;
        changed.notify_all();
        // released is never set back, so a slow read that begins after release() passes straight
        // through.
        changed.wait (held, [this] { return released; });
        // Raised under the same hold of the lock as slowGivenUp, so whoever sees the new count
        // sees the matching given-up count as well.
        ++slowEnded;
        // Asked on the reading thread, after the wait: the call takes no argument, and the answer
        // belongs to the read this thread is doing.
        slowGivenUp += BridgeServer::readGivenUp() ? 1 : 0;
        changed.notify_all();
        return textResource ("slow bytes", "image/png");
    }

    // False after 60 seconds, so a read that never ends fails the test and does not hang it.
    bool slowEndedCount (int calls)
    {
        std::unique_lock<std::mutex> held (lock);
        return changed.wait_for (held, std::chrono::seconds (60), [&] { return slowEnded >= calls; });
    }

    bool slowStarted (int calls)
    {
        std::unique_lock<std::mutex> held (lock);
        return changed.wait_for (held, std::chrono::seconds (60), [&] { return slowCalls >= calls; });
    }

    // May be called twice: by the test, and again by ~SlowServer.
    void release()
    {
        const std::lock_guard<std::mutex> held (lock);
        released = true;
        changed.notify_all();
    }
};

/** A server over a SlowReads provider, released before the server goes. */
struct SlowServer
{
    explicit SlowServer (int readLimitMs)
    {
        BridgeServer::Callbacks callbacks;
        callbacks.provider = [this] (const juce::String& path) { return reads.provide (path); };
        callbacks.readLimitMs = readLimitMs;
        server = std::make_unique<BridgeServer> (std::move (callbacks), 0);
    }

    // Whatever the test asserted, the hanging read ends before the requests
    // are waited for and the server goes.
    ~SlowServer()
    {
        reads.release();
        // The future of a std::async call waits for its thread when destroyed, so this blocks
        // until each request has ended. The server must still be there to answer them.
        requests.clear();
        // Goes while reads still exists, since the provider refers to it.
        server.reset();
    }

    std::string address (const std::string& path) const
    {
        const auto token = server->getRootAddress().fromLastOccurrenceOf (":", false, false)
                               .fromFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("/", false, false);
        return "/" + token.toStdString() + path;
    }

    /** A GET on a thread of its own; the answer comes in the future. */
    std::future<HttpAnswer>& get (const std::string& path)
    {
        // launch::async starts the thread at once; a deferred call would not run until get(). Port
        // and target are captured by value, so the thread does not touch this object.
        return requests.emplace_back (std::async (std::launch::async, [port = server->getPort(), target = address (path)]
        {
            return httpRequest (port, target);
        }));
    }

    SlowReads reads;
    std::unique_ptr<BridgeServer> server;
    // A deque, because adding at the end leaves references to earlier elements valid; the tests
    // hold several futures from get() at once.
    std::deque<std::future<HttpAnswer>> requests;
};

// With 0 seconds it only looks whether the answer is there. The future is not used up, so get()
// can still follow, once.
bool answersWithin (std::future<HttpAnswer>& answer, int seconds)
{
    return answer.wait_for (std::chrono::seconds (seconds)) == std::future_status::ready;
}

TEST (BridgeServerReads, ASlowResourceHoldsUpOnlyItsOwnRequest)
{
    // Ten minutes, far past every wait in the test, so it is never the read limit that answers.
    SlowServer slow (600000);
    auto& picture = slow.get ("/slow.png");
    // Makes sure the first read is hanging before the other requests go out.
    ASSERT_TRUE (slow.reads.slowStarted (1));

    // While that read hangs, the page and a second slow picture are asked for.
    auto& secondPicture = slow.get ("/slow.png");
    auto& page = slow.get ("/index.html");
    auto& missing = slow.get ("/missing.js");
    // Kept as values and asserted after release(), so a failure here is reported once the slow
    // reads are free to end.
    const bool pageAnswered = answersWithin (page, 60) && answersWithin (missing, 60);
    const bool bothSlowReadsRunning = slow.reads.slowStarted (2);
    EXPECT_FALSE (answersWithin (picture, 0)) << "answered before its read ended";
    slow.reads.release();

    ASSERT_TRUE (pageAnswered) << "the page waited for a slow picture";
    EXPECT_TRUE (bothSlowReadsRunning) << "one slow read held up the other";
    EXPECT_EQ (page.get().body, "<p>page</p>");
    EXPECT_EQ (missing.get().status, 404);

    ASSERT_TRUE (answersWithin (picture, 60));
    const auto bytes = picture.get();
    EXPECT_EQ (bytes.status, 200);
    EXPECT_EQ (bytes.body, "slow bytes");
    ASSERT_TRUE (answersWithin (secondPicture, 60));
    EXPECT_EQ (secondPicture.get().status, 200);
}

TEST (BridgeServerReads, AReadPastItsLimitIsAnsweredAndTheServerGoesOn)
{
    // 300 ms: short enough to run out while the read is still held.
    SlowServer slow (300);
    auto& picture = slow.get ("/slow.png");

    // The read never ends by itself; the limit answers the request.
    ASSERT_TRUE (answersWithin (picture, 60));
    // get() empties the future, so the answer is kept for both checks.
    const auto answer = picture.get();
    EXPECT_EQ (answer.status, 503);
    // The failure must not be cached, or the browser could show it again after the file can be
    // read.
    EXPECT_EQ (answer.headers.at ("cache-control"), "no-store");

    // The slow read is still hanging at this point; it is released only when slow is destroyed.
    auto& page = slow.get ("/index.html");
    ASSERT_TRUE (answersWithin (page, 60));
    EXPECT_EQ (page.get().status, 200);
}

// Every file reader is held by a read that stopped answering: a request
// queued behind them and given up at the read limit is never read, and the
// reads under way learn that their requests were given up, so a long read
// can stop.
TEST (BridgeServerReads, AGivenUpReadNeverStartsAndOneUnderWayIsToldSo)
{
    SlowServer slow (300);
    std::vector<std::future<HttpAnswer>*> stalled;

    // One slow request for each reading thread, which leaves none free for the next request.
    for (int i = 0; i < BridgeServer::readingThreads; ++i)
        stalled.push_back (&slow.get ("/slow.png"));

    // Only when all readers are held is the request below sure to wait in the queue.
    ASSERT_TRUE (slow.reads.slowStarted (BridgeServer::readingThreads));
    auto& queued = slow.get ("/queued.png");

    ASSERT_TRUE (answersWithin (queued, 60));
    EXPECT_EQ (queued.get().status, 503);

    for (auto* answer : stalled)
    {
        ASSERT_TRUE (answersWithin (*answer, 60));
        EXPECT_EQ (answer->get().status, 503);
    }

    // Before the stalled reads end, nothing tells a reading thread so.
    EXPECT_FALSE (BridgeServer::readGivenUp());
    slow.reads.release();
    // Once all reads have ended, slowGivenUp no longer changes.
    ASSERT_TRUE (slow.reads.slowEndedCount (BridgeServer::readingThreads));

    // The queued job had its turn once a reader was free; a page request
    // after it shows it is past.
    auto& page = slow.get ("/index.html");
    ASSERT_TRUE (answersWithin (page, 60));
    EXPECT_EQ (page.get().status, 200);

    // The fields are read directly here, so the test takes the lock itself.
    const std::lock_guard<std::mutex> held (slow.reads.lock);
    EXPECT_EQ (slow.reads.slowGivenUp, BridgeServer::readingThreads);
    // The streamed text is evaluated only on failure, when the list has an entry, so front() is
    // not called on an empty one.
    EXPECT_TRUE (slow.reads.otherPaths.empty()) << "a given-up request was read: " << slow.reads.otherPaths.front();
}

TEST_F (ServerFixture, CapsAPageMessageAtOneMebibyte)
{
    SocketClient client (port(), "/" + token() + "/socket");
    ASSERT_TRUE (client.open);

    // Exactly the limit is still accepted. The second message shows that the cap holds for each
    // message and not for their sum.
    client.send (std::string (BridgeServer::maxMessageBytes, 'a'));
    client.send ("small");
    ASSERT_TRUE (runMessagesUntil ([&] { return messageCount() == 2; }));

    client.send (std::string (BridgeServer::maxMessageBytes + 1, 'b'));
    // One byte over closes the socket: receive() then returns nothing and sets closeCode.
    EXPECT_FALSE (client.receive().has_value());
    EXPECT_EQ (client.closeCode, 1009); // too big
    // No part of the oversized message reached the callback.
    EXPECT_EQ (messageCount(), 2u);
}

TEST_F (ServerFixture, ASecondPageIsRefusedWhileTheFirstHoldsTheBridge)
{
    // Held by pointer so the page can go in the middle of the test; destroying it drops the
    // connection without a closing handshake.
    auto first = std::make_unique<SocketClient> (port(), "/" + token() + "/socket");
    ASSERT_TRUE (first->open);
    // The client can finish its handshake before the server reports the socket as live, so this is
    // awaited.
    ASSERT_TRUE (runMessagesUntil ([&] { return server->hasLiveSocket(); }));

    SocketClient second (port(), "/" + token() + "/socket");
    EXPECT_FALSE (second.open);
    EXPECT_NE (second.handshakeStatus, 101);

    server->send ("to the live page");
    EXPECT_EQ (first->receive(), std::optional<std::string> ("to the live page"));

    // Once the first page goes, the next one takes the bridge.
    first.reset();
    // Until the server has noticed the loss, a new page would still be refused.
    ASSERT_TRUE (runMessagesUntil ([&] { return ! server->hasLiveSocket(); }));

    SocketClient third (port(), "/" + token() + "/socket");
    ASSERT_TRUE (third.open);
    ASSERT_TRUE (runMessagesUntil ([&] { return server->hasLiveSocket(); }));
    server->send ("to the new page");
    EXPECT_EQ (third.receive(), std::optional<std::string> ("to the new page"));
}

TEST_F (ServerFixture, AnswersAreNeverStored)
{
    // A served page, a missing file and a request without the token: the header must be on
    // refusals as well.
    for (const auto& target : { "/" + token() + "/index.html", "/" + token() + "/missing.js", std::string ("/index.html") })
        EXPECT_EQ (httpRequest (port(), target).headers.at ("cache-control"), "no-store") << target;
}

/** An idle loopback connection that sends nothing. */
struct IdleConnection
{
    // A failed connect is noted in connected and not thrown; the descriptor test below makes more
    // connections than can succeed.
    explicit IdleConnection (net::io_context& ioc, int port) : socket (ioc)
    {
        boost::system::error_code ec;
        socket.connect (tcp::endpoint (net::ip::make_address ("127.0.0.1"), (unsigned short) port), ec);
        connected = ! ec;
    }

    /** True once the server has closed it (a read ends at once). */
    bool closedByServer()
    {
        // Without blocking, a read on an open but silent connection reports would_block. Any other
        // error, such as end of file or a reset, means the other side has closed it.
        socket.non_blocking (true);
        char byte;
        boost::system::error_code ec;
        socket.read_some (net::buffer (&byte, 1), ec);
        return ec && ec != net::error::would_block;
    }

    tcp::socket socket;
    bool connected = false;
};

TEST_F (ServerFixture, ConnectionsWithoutTheTokenAreCappedAndTimeOut)
{
    // Declared before the sockets, so it is destroyed after them.
    net::io_context ioc;
    std::vector<std::unique_ptr<IdleConnection>> idle;

    // Far more than the 32 that may stay open.
    for (int i = 0; i < 300; ++i)
    {
        idle.push_back (std::make_unique<IdleConnection> (ioc, port()));
        ASSERT_TRUE (idle.back()->connected);
    }

    // The page is served all the same, before any of them times out.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (httpRequest (port(), "/" + token() + "/index.html").status, 200);
    // Below the idle timeout, so the page was not served merely because old connections had run
    // out.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);

    // Only the newest few are still open ...
    juce::Thread::sleep (300);
    int open = 0;

    for (auto& c : idle)
        open += c->closedByServer() ? 0 : 1;

    // Checks the cap before the timeout can have emptied the list.
    EXPECT_LE (open, 32);

    // ... and they go after a few seconds without a request.
    juce::Thread::sleep (5500);
    open = 0;

    for (auto& c : idle)
        open += c->closedByServer() ? 0 : 1;

    EXPECT_EQ (open, 0);
}

TEST_F (ServerFixture, RunningOutOfDescriptorsDoesNotSpin)
{
    // Kept so the limit can be put back at the end; it applies to the whole process, the other
    // tests included.
    rlimit saved {};
    ASSERT_EQ (getrlimit (RLIMIT_NOFILE, &saved), 0);

    // Room for a few more descriptors than this process holds now.
    int used = 0;
    // On Linux this folder has one entry for each descriptor the process has open.
    for (const auto& entry : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFilesAndDirectories, false))
        used += entry.getFileName().isNotEmpty() ? 1 : 0;

    rlimit tight = saved;
    // Only the soft limit is lowered; with the hard limit untouched, the process may raise it
    // again without privileges.
    tight.rlim_cur = (rlim_t) used + 24;
    ASSERT_EQ (setrlimit (RLIMIT_NOFILE, &tight), 0);

    // Fill every descriptor, so the server's accepts fail while connections wait.
    net::io_context ioc;
    std::vector<std::unique_ptr<IdleConnection>> idle;

    // Client and server share this process, so an accepted connection takes two descriptors, and
    // 64 connections are well past the 24 spare ones. Later connects may fail, so connected is not
    // checked.
    for (int i = 0; i < 64; ++i)
        idle.push_back (std::make_unique<IdleConnection> (ioc, port()));

    juce::Thread::sleep (200);
    // RUSAGE_SELF adds up all threads of the process, so the server's own are counted while this
    // one sleeps.
    rusage before {}, after {};
    getrusage (RUSAGE_SELF, &before);
    juce::Thread::sleep (1000);
    getrusage (RUSAGE_SELF, &after);

    const auto cpuMs = [] (const rusage& u)
    {
        // User and system time together in milliseconds: 1 s and 500000 microseconds give 1000 +
        // 500 = 1500.
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
    };

    // A thread that retried without pause would use about 1000 ms in that second; a quarter of it
    // leaves room for ordinary work.
    EXPECT_LT (cpuMs (after) - cpuMs (before), 250.0) << "the server spins on failed accepts";

    // Frees the descriptors and then restores the limit, because the request below needs some at
    // both ends.
    idle.clear();
    ASSERT_EQ (setrlimit (RLIMIT_NOFILE, &saved), 0);
    juce::Thread::sleep (300);
    // The server must accept again by itself after the failed accepts.
    EXPECT_EQ (httpRequest (port(), "/" + token() + "/index.html").status, 200);
}

//==============================================================================
TEST (PageBridge, DeliversEventsBothWaysAndRunsNamedCalls)
{
    // The provider has no resources, as only the socket side is used here.
    PageBridge bridge ([] (const juce::String&) { return std::optional<WebResource>(); }, 0);
    ASSERT_TRUE (bridge.isRunning());

    juce::Array<juce::var> actions;
    bridge.addEventListener ("studioAction", [&] (const juce::var& payload) { actions.add (payload); });

    std::optional<PageBridge::CallResult> early;
    // With no page connected the callback runs before callPage returns, with ok false; the check
    // below runs no message loop.
    bridge.callPage ("focusSearch", {}, [&] (const PageBridge::CallResult& r) { early = r; });
    ASSERT_TRUE (early.has_value());
    EXPECT_FALSE (early->ok);

    const auto root = bridge.getRootAddress();
    // getIntValue reads the leading digits and stops at the slash: "4567/abc/" gives 4567.
    const auto port = root.fromLastOccurrenceOf (":", false, false).getIntValue();
    const auto token = root.fromLastOccurrenceOf (":", false, false).fromFirstOccurrenceOf ("/", false, false)
                           .upToFirstOccurrenceOf ("/", false, false).toStdString();

    // Optional, so the page can be dropped while the bridge lives on.
    std::optional<SocketClient> page;
    page.emplace (port, "/" + token + "/socket");
    ASSERT_TRUE (page->open);
    ASSERT_TRUE (runMessagesUntil ([&] { return bridge.isPageConnected(); }));

    page->send (R"({"type":"event","event":"studioAction","payload":{"action":"ready"}})");
    // An event without a listener, text that is not JSON and JSON that is not an object: none may
    // end the connection, which the exchanges below go on using.
    page->send (R"({"type":"event","event":"otherEvent","payload":1})");
    page->send ("not json");
    page->send ("[1,2]");
    ASSERT_TRUE (runMessagesUntil ([&] { return actions.size() == 1; }));
    EXPECT_EQ (actions[0]["action"].toString(), "ready");

    bridge.emitEvent ("studioNotice", "Loaded Reverb.");
    const auto notice = page->receiveEvent ("studioNotice");
    ASSERT_TRUE (notice.has_value());
    EXPECT_EQ (notice->toString(), "Loaded Reverb.");

    std::optional<PageBridge::CallResult> result;
    // The var made from it in the call below takes ownership, so it is not deleted here.
    auto* args = new juce::DynamicObject();
    args->setProperty ("visible", true);
    bridge.callPage ("setVisible", juce::var (args), [&] (const PageBridge::CallResult& r) { result = r; });

    const auto call = page->receive();
    ASSERT_TRUE (call.has_value());
    const auto message = juce::JSON::parse (juce::String (*call));
    EXPECT_EQ (message["type"].toString(), "call");
    EXPECT_EQ (message["name"].toString(), "setVisible");
    EXPECT_TRUE ((bool) message["args"]["visible"]);

    // The page sends back the id of the call, written as a bare value without quotes; it ties the
    // result to the callback waiting for it.
    page->send (R"({"type":"result","id":)" + message["id"].toString().toStdString() + R"(,"ok":true,"value":"done"})");
    ASSERT_TRUE (runMessagesUntil ([&] { return result.has_value(); }));
    EXPECT_TRUE (result->ok);
    EXPECT_EQ (result->value.toString(), "done");

    // A call still open when the page goes away fails.
    std::optional<PageBridge::CallResult> orphan;
    bridge.callPage ("avatarProbe", {}, [&] (const PageBridge::CallResult& r) { orphan = r; });
    // Reads the call first, so it is known to have reached the page and to be open when the page
    // goes.
    ASSERT_TRUE (page->receive().has_value());
    page.reset();
    // The callback must still run, with ok false, or a caller would wait for ever on a page that
    // is gone.
    ASSERT_TRUE (runMessagesUntil ([&] { return orphan.has_value(); }));
    EXPECT_FALSE (orphan->ok);
}
}
