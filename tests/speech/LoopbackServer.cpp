#include "tests/speech/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace quillmere::speech::test
{
namespace
{
std::string lower (std::string s)
{
    // Taken as unsigned char because tolower is undefined for negative values other than EOF.
    std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return s;
}

bool sendAll (int fd, const std::string& data)
{
    size_t done = 0;

    while (done < data.size())
    {
        // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE that would end the test process.
        const auto n = ::send (fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);

        if (n <= 0)
            return false;

        done += (size_t) n;
    }

    return true;
}

/** Reads whatever arrives within the time, up to 64 KiB; "" at the end. */
std::string receiveSome (int fd, int timeoutMs)
{
    pollfd p { fd, POLLIN, 0 };

    // A timeout, a poll error and a closed connection all look the same to callers: an empty
    // string.
    if (::poll (&p, 1, timeoutMs) <= 0)
        return {};

    char buffer[65536];
    const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
    return n > 0 ? std::string (buffer, (size_t) n) : std::string();
}

const char* reason (int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 401: return "Unauthorized";
        case 429: return "Too Many Requests";
        case 503: return "Service Unavailable";
        default:  return "Status";
    }
}
}

std::string LoopbackServer::Request::header (const std::string& name) const
{
    // Header names are compared without regard to case, and the first match wins.
    for (const auto& [key, value] : headers)
        if (lower (key) == lower (name))
            return value;

    return {};
}

LoopbackServer::LoopbackServer()
{
    listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, which getsockname reads back below.
    address.sin_port = 0;

    socklen_t length = sizeof (address);

    if (listenFd < 0
        || ::bind (listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listenFd, 16) != 0
        || ::getsockname (listenFd, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        throw std::runtime_error ("loopback server could not listen");

    port = ntohs (address.sin_port);
    // Started last, because run() uses the listening socket as soon as it begins.
    thread = std::thread ([this] { run(); });
}

LoopbackServer::~LoopbackServer()
{
    stopping = true;
    // Joined before the socket is closed, so the thread never polls a closed descriptor.
    thread.join();
    ::close (listenFd);
}

juce::String LoopbackServer::baseUrl() const
{
    return "http://127.0.0.1:" + juce::String (port);
}

void LoopbackServer::script (std::vector<Reply> replies)
{
    std::lock_guard<std::mutex> l (lock);

    // Appended behind replies not yet used, so several calls play in order.
    for (auto& r : replies)
        pending.push_back (std::move (r));
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const
{
    std::lock_guard<std::mutex> l (lock);
    // A copy made under the lock, so the caller can read it while the server goes on.
    return received;
}

void LoopbackServer::run()
{
    while (! stopping)
    {
        pollfd p { listenFd, POLLIN, 0 };

        // Waking every 20 ms lets the loop notice stopping without a connection.
        if (::poll (&p, 1, 20) <= 0)
            continue;

        const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);

        if (fd < 0)
            continue;

        serve (fd);
        ::close (fd);
    }
}

bool LoopbackServer::readRequest (int fd, Request& request)
{
    std::string data;
    size_t headerEnd = std::string::npos;

    while ((headerEnd = data.find ("\r\n\r\n")) == std::string::npos)
    {
        const auto more = receiveSome (fd, 5000);

        if (more.empty())
            return false;

        data += more;
    }

    const auto head = data.substr (0, headerEnd);
    auto lines = juce::StringArray::fromLines (juce::String (head));

    const auto requestLine = juce::StringArray::fromTokens (lines[0], " ", "");
    request.method = requestLine[0].toStdString();
    request.target = requestLine[1].toStdString();

    for (int i = 1; i < lines.size(); ++i)
        request.headers.emplace_back (lines[i].upToFirstOccurrenceOf (":", false, false).trim().toStdString(),
                                      lines[i].fromFirstOccurrenceOf (":", false, false).trim().toStdString());

    // Such a client may hold back the body until it sees this interim answer.
    if (lower (request.header ("Expect")) == "100-continue")
        sendAll (fd, "HTTP/1.1 100 Continue\r\n\r\n");

    // The leading "0" makes a missing header parse as 0; "12" becomes "012", still decimal 12.
    const auto length = (size_t) std::stoll ("0" + request.header ("Content-Length"));
    request.body = data.substr (headerEnd + 4);

    while (request.body.size() < length)
    {
        const auto more = receiveSome (fd, 5000);

        if (more.empty())
            return false;

        request.body += more;
    }

    return true;
}

void LoopbackServer::serve (int fd)
{
    Request request;

    if (! readRequest (fd, request))
        return;

    Reply reply;
    reply.status = 404;

    {
        std::lock_guard<std::mutex> l (lock);
        // Recorded before any delay or drop, so even an unanswered request can be checked.
        received.push_back (request);

        if (! pending.empty())
        {
            reply = std::move (pending.front());
            pending.pop_front();
        }
    }

    // Sleeps in 5 ms slices so that a long delay does not hold up the destructor.
    auto pause = [this] (int ms)
    {
        for (int waited = 0; waited < ms && ! stopping; waited += 5)
            juce::Thread::sleep (5);
    };

    pause (reply.delayMs);

    if (reply.closeAtOnce || stopping)
        return;

    std::string head = "HTTP/1.1 " + std::to_string (reply.status) + " " + reason (reply.status) + "\r\n";

    for (const auto& [key, value] : reply.headers)
        head += key + ": " + value + "\r\n";

    // Content-Length states the full body even when sendBytes cuts it: with 100 bytes and
    // sendBytes 40, the client is promised 100 and gets 40.
    if (reply.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else
        head += "Content-Length: " + std::to_string (reply.body.size()) + "\r\n";

    head += "Connection: close\r\n\r\n";

    if (! sendAll (fd, head))
        return;

    const auto toSend = reply.sendBytes >= 0 ? std::min ((size_t) reply.sendBytes, reply.body.size()) : reply.body.size();

    if (! reply.chunked)
    {
        sendAll (fd, reply.body.substr (0, toSend));

        if (reply.sendBytes >= 0)
            pause (reply.chunkDelayMs);   // let the client read what came before the connection drops

        return;
    }

    // With 10 bytes to send and chunkBytes 4 the pieces are 4, 4 and 2. chunkBytes must be
    // positive, or the loop would not advance.
    for (size_t at = 0; at < toSend && ! stopping; at += (size_t) reply.chunkBytes)
    {
        if (at > 0)
            pause (reply.chunkDelayMs);

        const auto piece = reply.body.substr (at, std::min ((size_t) reply.chunkBytes, toSend - at));
        char size[32];
        // Chunk sizes are hexadecimal: 16 bytes are announced as "10".
        std::snprintf (size, sizeof (size), "%zx\r\n", piece.size());

        if (! sendAll (fd, size + piece + "\r\n"))
            return;
    }

    // A cut reply omits the final empty chunk, so the client can tell that the body is incomplete.
    if (reply.sendBytes < 0)
        sendAll (fd, "0\r\n\r\n");
}
}
