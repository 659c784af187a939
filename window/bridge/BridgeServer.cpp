#include "window/bridge/BridgeServer.h"

#include "platform/WorkerPool.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <sys/random.h>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

namespace studio
{
namespace
{
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;

constexpr const char* loopback = "127.0.0.1";
constexpr std::size_t maxHeaderBytes = 16 * 1024;

/** Connections that have not yet shown the token: at most this many at a
    time (the oldest goes when another arrives), each with this long to send
    its first request. */
constexpr std::size_t maxUntrustedConnections = 32;
constexpr auto untrustedDeadline = std::chrono::seconds (5);

/** How long the server waits before accepting again after a failed accept
    (no descriptors left, say), so it never spins. */
constexpr auto acceptRetryDelay = std::chrono::milliseconds (100);

/** Set on a reading thread while the provider runs: its request's and the
    server's flags (readGivenUp). */
thread_local const std::atomic<bool>* readingGivenUp = nullptr;
thread_local const std::atomic<bool>* readingServerStops = nullptr;

/** 32 random bytes from the operating system, as 64 lower-case hex digits. */
std::string makeToken()
{
    unsigned char bytes[32] {};
    std::size_t filled = 0;

    while (filled < sizeof (bytes))
    {
        const auto got = getrandom (bytes + filled, sizeof (bytes) - filled, 0);

        if (got > 0)
        {
            filled += (std::size_t) got;
            continue;
        }

        if (got < 0 && errno == EINTR)
            continue;

        // No getrandom: read the kernel's device instead.
        std::ifstream device ("/dev/urandom", std::ios::binary);
        device.read (reinterpret_cast<char*> (bytes), (std::streamsize) sizeof (bytes));

        if (device.gcount() != (std::streamsize) sizeof (bytes))
            throw std::runtime_error ("no random source");

        filled = sizeof (bytes);
    }

    static const char* digits = "0123456789abcdef";
    std::string token;

    for (auto b : bytes)
    {
        token += digits[b >> 4];
        token += digits[b & 15];
    }

    return token;
}

std::string toStd (const juce::String& text)
{
    return text.toStdString();
}
}

//==============================================================================
class SocketSession;
class HttpSession;

class BridgeServer::Impl
{
public:
    // Declared first so it is destroyed last: the sessions its pending
    // handlers own go after every other member, and touch none of them.
    net::io_context ioc { 1 };
    tcp::acceptor acceptor { ioc };
    Callbacks callbacks;
    std::string token = makeToken();
    int port = 0;
    std::atomic<bool> live { false };
    std::weak_ptr<SocketSession> liveSession;
    std::deque<std::weak_ptr<HttpSession>> untrusted;
    net::steady_timer acceptRetry { ioc };
    std::thread thread;

    /** Set when the server starts to stop: every read under way is given up. */
    std::atomic<bool> stopping { false };

    // Declared last so they go first, while everything their jobs use is
    // still there; a job that ends after the server stopped posts its
    // answer to an io_context that no longer runs, which drops it. File
    // reads and the page's own reads have readers of their own, so no
    // number of stalled files keeps the page from its files.
    platform::WorkerPool readers { BridgeServer::readingThreads };
    platform::WorkerPool pageReaders { BridgeServer::pageReadingThreads };

    platform::WorkerPool& readersFor (const juce::String& path)
    {
        return ! callbacks.readsFile || callbacks.readsFile (path) ? readers : pageReaders;
    }

    std::string hostValue() const   { return std::string (loopback) + ":" + std::to_string (port); }
    std::string originValue() const { return "http://" + hostValue(); }

    bool bind (int preferredPort)
    {
        std::vector<int> candidates;

        if (preferredPort > 0 && preferredPort < 65536)
            for (int p = preferredPort; p < juce::jmin (65536, preferredPort + 64); ++p)
                candidates.push_back (p);

        candidates.push_back (0);

        for (auto candidate : candidates)
        {
            boost::system::error_code ec;
            tcp::endpoint endpoint (net::ip::make_address_v4 (loopback), (unsigned short) candidate);

            // Close-on-exec from the start (Asio's own open leaves it off):
            // no program this one starts may inherit the page's server.
            const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) continue;

            acceptor.assign (endpoint.protocol(), fd, ec);
            if (ec) { ::close (fd); continue; }

            acceptor.non_blocking (true, ec);

            // On Linux this only allows rebinding over connections in
            // TIME_WAIT, never sharing a port with a live listener.
            acceptor.set_option (tcp::acceptor::reuse_address (true), ec);
            acceptor.bind (endpoint, ec);

            if (! ec)
                acceptor.listen (net::socket_base::max_listen_connections, ec);

            if (! ec)
            {
                port = acceptor.local_endpoint().port();
                return true;
            }

            acceptor.close (ec);
        }

        return false;
    }

    void accept();
    void admit (tcp::socket socket);
    void makeLive (const std::shared_ptr<SocketSession>& session);
    void ended (SocketSession* session);
};

//==============================================================================
class SocketSession : public std::enable_shared_from_this<SocketSession>
{
public:
    SocketSession (BridgeServer::Impl& owner, tcp::socket&& socket)
        : server (owner), ws (std::move (socket))
    {
    }

    void accept (Request request)
    {
        beast::get_lowest_layer (ws).expires_never();

        // Pings find a page that went away without closing, so it never
        // holds the bridge for long.
        auto timeouts = websocket::stream_base::timeout::suggested (beast::role_type::server);
        timeouts.idle_timeout = std::chrono::seconds (60);
        timeouts.keep_alive_pings = true;
        ws.set_option (timeouts);
        ws.read_message_max (BridgeServer::maxMessageBytes);

        const auto headers = BridgeServer::securityHeaders (server.port);
        ws.set_option (websocket::stream_base::decorator ([headers] (websocket::response_type& response)
        {
            for (auto& key : headers.getAllKeys())
                response.set (toStd (key), toStd (headers[key]));
        }));

        ws.async_accept (request, [self = shared_from_this()] (beast::error_code ec)
        {
            if (! ec)
            {
                self->server.makeLive (self);
                self->read();
            }
        });
    }

    void send (std::shared_ptr<const std::string> text)
    {
        if (closing)
            return;

        queue.push_back (std::move (text));

        if (queue.size() == 1)
            write();
    }

    /** Closes this socket because a newer page socket took its place. */
    void replace()
    {
        if (closing)
            return;

        closing = true;

        if (queue.empty())
            close();
        else
            queue.resize (1); // the write in flight finishes, then the close goes out
    }

private:
    void read()
    {
        ws.async_read (buffer, [self = shared_from_this()] (beast::error_code ec, std::size_t)
        {
            if (ec)
            {
                self->server.ended (self.get());
                return;
            }

            if (self->ws.got_text() && ! self->closing && self->server.callbacks.message)
                self->server.callbacks.message (juce::String::fromUTF8 (static_cast<const char*> (self->buffer.data().data()),
                                                                        (int) self->buffer.size()));

            self->buffer.consume (self->buffer.size());
            self->read();
        });
    }

    void write()
    {
        ws.text (true);
        ws.async_write (net::buffer (*queue.front()), [self = shared_from_this()] (beast::error_code ec, std::size_t)
        {
            if (ec)
                return;

            self->queue.pop_front();

            if (self->closing)
                self->close();
            else if (! self->queue.empty())
                self->write();
        });
    }

    void close()
    {
        queue.clear();
        ws.async_close (websocket::close_reason (static_cast<websocket::close_code> (BridgeServer::replacedCloseCode), "replaced"),
                        [self = shared_from_this()] (beast::error_code) {});
    }

    BridgeServer::Impl& server;
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::deque<std::shared_ptr<const std::string>> queue;
    bool closing = false;
};

void BridgeServer::Impl::makeLive (const std::shared_ptr<SocketSession>& session)
{
    if (auto old = liveSession.lock(); old != nullptr && old != session)
        old->replace();

    liveSession = session;
    live = true;

    if (callbacks.socketChanged)
        callbacks.socketChanged (true);
}

void BridgeServer::Impl::ended (SocketSession* session)
{
    if (liveSession.lock().get() != session)
        return;

    liveSession.reset();
    live = false;

    if (callbacks.socketChanged)
        callbacks.socketChanged (false);
}

//==============================================================================
class HttpSession : public std::enable_shared_from_this<HttpSession>
{
public:
    HttpSession (BridgeServer::Impl& owner, tcp::socket&& socket)
        : server (owner), stream (std::move (socket))
    {
    }

    /** True once a request has shown the token. */
    bool isTrusted() const { return trusted; }

    /** Closes the connection at once (one too many without the token). */
    void drop()
    {
        beast::error_code ec;
        stream.socket().close (ec);
    }

    void read()
    {
        parser.emplace();
        parser->header_limit ((std::uint32_t) maxHeaderBytes);
        parser->body_limit (BridgeServer::maxMessageBytes);

        if (trusted)
            stream.expires_after (std::chrono::seconds (30));
        else
            stream.expires_after (untrustedDeadline);

        http::async_read (stream, buffer, *parser, [self = shared_from_this()] (beast::error_code ec, std::size_t)
        {
            if (ec)
            {
                self->shutdown();
                return;
            }

            self->handle (self->parser->release());
        });
    }

private:
    void handle (Request request)
    {
        if (request[http::field::host] != server.hostValue())
            return answer (request, http::status::forbidden, "Forbidden");

        const std::string target (request.target());
        const auto queryStart = target.find ('?');
        const auto path = target.substr (0, queryStart);

        // "/<token>" then "/..." or nothing.
        if (path.empty() || path[0] != '/')
            return answer (request, http::status::not_found, "Not found");

        const auto segmentEnd = path.find ('/', 1);
        const auto segment = path.substr (1, segmentEnd == std::string::npos ? std::string::npos : segmentEnd - 1);

        if (! BridgeServer::sameSecret (segment, server.token))
            return answer (request, http::status::not_found, "Not found");

        trusted = true;
        const auto rest = segmentEnd == std::string::npos ? std::string() : path.substr (segmentEnd);

        if (websocket::is_upgrade (request))
        {
            if (rest != "/socket")
                return answer (request, http::status::not_found, "Not found");

            const auto origin = request[http::field::origin];

            if (origin != server.originValue() && origin != BridgeServer::pageOrigin)
                return answer (request, http::status::forbidden, "Forbidden");

            // The page that holds the bridge keeps it: a second one is
            // refused until the first goes (its socket then retries).
            if (server.live)
                return answer (request, http::status::conflict, "Another page holds the bridge");

            beast::get_lowest_layer (stream).expires_never();
            std::make_shared<SocketSession> (server, stream.release_socket())->accept (std::move (request));
            return;
        }

        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return answer (request, http::status::method_not_allowed, "Method not allowed");

        if (rest.empty())
        {
            // The page's relative addresses need the trailing "/".
            auto location = "/" + server.token + "/";

            if (queryStart != std::string::npos)
                location += target.substr (queryStart);

            return answer (request, http::status::moved_permanently, "Moved", "text/plain", location);
        }

        const auto decoded = BridgeServer::decodePath (rest);

        if (! decoded.has_value() || ! server.callbacks.provider)
            return answer (request, http::status::not_found, "Not found");

        fetch (std::move (request), *decoded);
    }

    /** A request waiting for its resource, on the server's thread only. */
    struct Fetch
    {
        explicit Fetch (net::io_context& ioc, Request r) : limit (ioc), request (std::move (r)) {}

        net::steady_timer limit;
        Request request;
        bool answered = false;

        /** Set with the 503: the read need not start, or may stop. */
        std::atomic<bool> givenUp { false };
    };

    /** Asks the provider on a reading thread; the answer comes back to the
        server's thread, or 503 when the read limit passes first. */
    void fetch (Request request, const juce::String& path)
    {
        auto waiting = std::make_shared<Fetch> (server.ioc, std::move (request));

        waiting->limit.expires_after (std::chrono::milliseconds (juce::jmax (1, server.callbacks.readLimitMs)));
        waiting->limit.async_wait ([self = shared_from_this(), waiting] (beast::error_code ec)
        {
            if (ec || waiting->answered)
                return;

            waiting->answered = true;
            waiting->givenUp = true;
            self->answer (waiting->request, http::status::service_unavailable, "The resource took too long to read");
        });

        // The job hands what it holds on to the server's thread, so the
        // session and its timer are never let go on a reading thread.
        server.readersFor (path).addJob ([self = shared_from_this(), waiting, path]() mutable
        {
            std::optional<WebResource> resource;

            if (! waiting->givenUp && ! self->server.stopping)
            {
                readingGivenUp = &waiting->givenUp;
                readingServerStops = &self->server.stopping;

                try
                {
                    resource = self->server.callbacks.provider (path);
                }
                catch (...)
                {
                    resource.reset();
                }

                readingGivenUp = nullptr;
                readingServerStops = nullptr;
            }

            auto& ioc = self->server.ioc;
            net::post (ioc, [self = std::move (self), waiting = std::move (waiting), resource = std::move (resource)]() mutable
            {
                if (waiting->answered)
                    return;

                waiting->answered = true;
                waiting->limit.cancel();
                self->respond (waiting->request, std::move (resource));
            });
        });
    }

    void respond (const Request& request, std::optional<WebResource> resource)
    {
        if (! resource.has_value())
            return answer (request, http::status::not_found, "Not found");

        // The bytes go out as they were read, never copied (a picture may
        // be hundreds of megabytes).
        const auto mimeType = toStd (resource->mimeType);
        send<http::vector_body<std::byte>> (request, http::status::ok, std::move (resource->data), mimeType, {},
                                            std::move (resource->hold));
    }

    void answer (const Request& request, http::status status, std::string body,
                 const std::string& mimeType = "text/plain; charset=utf-8", const std::string& location = {})
    {
        send<http::string_body> (request, status, std::move (body), mimeType, location);
    }

    template <typename Body>
    void send (const Request& request, http::status status, typename Body::value_type body,
               const std::string& mimeType, const std::string& location = {}, std::shared_ptr<const void> hold = {})
    {
        auto response = std::make_shared<http::response<Body>> (status, request.version());
        response->set (http::field::content_type, mimeType.empty() ? "application/octet-stream" : mimeType);
        // The address holds the token: nothing may keep a copy on disk.
        response->set (http::field::cache_control, "no-store");

        const auto headers = BridgeServer::securityHeaders (server.port);

        for (auto& key : headers.getAllKeys())
            response->set (toStd (key), toStd (headers[key]));

        if (! location.empty())
            response->set (http::field::location, location);

        const bool keepAlive = request.keep_alive() && trusted
                               && status != http::status::forbidden && status != http::status::conflict;
        response->keep_alive (keepAlive);

        // A slow resource may have used up the time the request was read in.
        if (trusted)
            stream.expires_after (std::chrono::seconds (30));

        if (request.method() == http::verb::head)
        {
            response->content_length (body.size());
        }
        else
        {
            response->body() = std::move (body);
            response->prepare_payload();
        }

        // The body's hold goes with the response, once written or dropped.
        http::async_write (stream, *response, [self = shared_from_this(), response, keepAlive, hold = std::move (hold)] (beast::error_code ec, std::size_t)
        {
            if (! ec && keepAlive)
                self->read();
            else
                self->shutdown();
        });
    }

    void shutdown()
    {
        beast::error_code ec;
        stream.socket().shutdown (tcp::socket::shutdown_send, ec);
    }

    BridgeServer::Impl& server;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    bool trusted = false;
};

void BridgeServer::Impl::accept()
{
    // accept4 makes each connection close-on-exec at once, which Asio's own
    // accept does not; the socket is then handed to Asio.
    acceptor.async_wait (tcp::acceptor::wait_read, [this] (beast::error_code ec)
    {
        if (ec == net::error::operation_aborted || ! acceptor.is_open())
            return;

        auto retryLater = [this]
        {
            // Out of descriptors or memory: try again a little later, never spin.
            acceptRetry.expires_after (acceptRetryDelay);
            acceptRetry.async_wait ([this] (beast::error_code waitError)
            {
                if (! waitError && acceptor.is_open())
                    accept();
            });
        };

        if (ec)
        {
            retryLater();
            return;
        }

        const int fd = ::accept4 (acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);

        if (fd < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR || errno == EPROTO)
                accept();
            else
                retryLater();

            return;
        }

        tcp::socket socket (ioc);
        beast::error_code assignError;
        socket.assign (tcp::v4(), fd, assignError);

        if (assignError)
            ::close (fd);
        else
            admit (std::move (socket));

        accept();
    });
}

void BridgeServer::Impl::admit (tcp::socket socket)
{
    untrusted.erase (std::remove_if (untrusted.begin(), untrusted.end(), [] (const std::weak_ptr<HttpSession>& w)
                     {
                         const auto session = w.lock();
                         return session == nullptr || session->isTrusted();
                     }),
                     untrusted.end());

    while (untrusted.size() >= maxUntrustedConnections)
    {
        if (auto oldest = untrusted.front().lock())
            oldest->drop();

        untrusted.pop_front();
    }

    auto session = std::make_shared<HttpSession> (*this, std::move (socket));
    untrusted.push_back (session);
    session->read();
}

//==============================================================================
BridgeServer::BridgeServer (Callbacks callbacks, int preferredPort)
    : impl (std::make_unique<Impl>())
{
    impl->callbacks = std::move (callbacks);

    if (! impl->bind (preferredPort))
        return;

    impl->accept();
    impl->thread = std::thread ([this]
    {
        juce::Thread::setCurrentThreadName ("Page bridge");

        for (;;)
        {
            try
            {
                impl->ioc.run();
                return;
            }
            catch (...)
            {
                // A handler that threw loses its connection; the server goes on.
            }
        }
    });
}

BridgeServer::~BridgeServer()
{
    // Reads under way stop at their next piece; queued ones never start.
    impl->stopping = true;

    if (impl->thread.joinable())
    {
        net::post (impl->ioc, [this]
        {
            beast::error_code ec;
            impl->acceptor.close (ec);
            impl->acceptRetry.cancel();
        });

        impl->ioc.stop();
        impl->thread.join();
    }
}

bool BridgeServer::readGivenUp()
{
    return (readingGivenUp != nullptr && readingGivenUp->load())
        || (readingServerStops != nullptr && readingServerStops->load());
}

bool BridgeServer::isRunning() const
{
    return impl->thread.joinable();
}

int BridgeServer::getPort() const
{
    return isRunning() ? impl->port : 0;
}

juce::String BridgeServer::getRootAddress() const
{
    return "http://" + juce::String (impl->hostValue()) + "/" + juce::String (impl->token) + "/";
}

juce::String BridgeServer::getSocketAddress() const
{
    return "ws://" + juce::String (impl->hostValue()) + "/" + juce::String (impl->token) + "/socket";
}

void BridgeServer::send (const juce::String& text)
{
    if (! isRunning())
        return;

    auto message = std::make_shared<const std::string> (text.toStdString());

    net::post (impl->ioc, [server = impl.get(), message]
    {
        if (auto session = server->liveSession.lock())
            session->send (message);
    });
}

bool BridgeServer::hasLiveSocket() const
{
    return impl->live;
}

juce::StringPairArray BridgeServer::securityHeaders (int port)
{
    const auto self = "127.0.0.1:" + juce::String (port);
    juce::StringPairArray headers;
    headers.set ("Content-Security-Policy",
                 "default-src 'self'; "
                 "script-src 'self'; "
                 "style-src 'self' 'unsafe-inline'; "
                 "img-src 'self' data: blob:; "
                 "font-src 'self' data:; "
                 "media-src 'self' data: blob:; "
                 "connect-src 'self' ws://" + self + "; "
                 "worker-src 'self' blob:; "
                 "frame-src 'self'; "
                 "object-src 'none'; "
                 "base-uri 'none'; "
                 "form-action 'none'; "
                 "frame-ancestors 'self'");
    headers.set ("X-Content-Type-Options", "nosniff");
    headers.set ("Referrer-Policy", "no-referrer");
    headers.set ("Cross-Origin-Resource-Policy", "same-origin");
    return headers;
}

std::optional<juce::String> BridgeServer::decodePath (const std::string& encoded)
{
    std::string bytes;
    bytes.reserve (encoded.size());

    for (std::size_t i = 0; i < encoded.size(); ++i)
    {
        const char c = encoded[i];

        if (c != '%')
        {
            bytes += c;
            continue;
        }

        if (i + 2 >= encoded.size())
            return std::nullopt;

        const auto high = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) encoded[i + 1]);
        const auto low = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) encoded[i + 2]);

        if (high < 0 || low < 0)
            return std::nullopt;

        bytes += (char) ((high << 4) | low);
        i += 2;
    }

    if (bytes.find ('\0') != std::string::npos
        || ! juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()))
        return std::nullopt;

    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

bool BridgeServer::sameSecret (const std::string& a, const std::string& b)
{
    // Compare every byte of the longer text so the time says nothing about
    // where the first difference lies.
    const auto length = std::max (a.size(), b.size());
    unsigned difference = a.size() == b.size() ? 0u : 1u;

    for (std::size_t i = 0; i < length; ++i)
    {
        const auto x = i < a.size() ? (unsigned char) a[i] : 0u;
        const auto y = i < b.size() ? (unsigned char) b[i] : 0u;
        difference |= (unsigned) (x ^ y);
    }

    return difference == 0;
}
}
