/*
 * Finds out, within a bounded time, whether an X server replies at the place DISPLAY names.
 * checkDisplay runs the whole question on a detached thread: reach splits the name and picks a
 * local or TCP socket, and once connected, ask sends the opening message and waits for one byte.
 * The result returns through a mutex-guarded block owned by both threads, so the caller can stop
 * waiting while a slow lookup or connect is still running. A name whose form is not understood
 * passes as if it had answered.
 */
#include "app/DisplayAnswers.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace studio
{
namespace
{
// nothingThere means no connection was made, a failed host lookup included; unanswered means no
// reply byte came, or the question was still running when the wait ended.
enum class Reached { answered, nothingThere, unanswered, unknownForm };

// Closes its descriptor on every way out of a scope. The connect functions hand ownership over by
// swapping with the -1 of an empty one, so no descriptor is closed twice.
struct Descriptor
{
    int fd = -1;
    ~Descriptor() { if (fd >= 0) ::close (fd); }
};

/** Connects to a local socket: the abstract name first, as the X library
    does on Linux, then the file. */
bool connectLocal (const std::string& path, bool tryAbstract, Descriptor& out)
{
    for (int pass = tryAbstract ? 0 : 1; pass < 2; ++pass)
    {
        // Zeroed on each pass: the zero before an abstract name and the one that ends a file path
        // both come from here.
        sockaddr_un address {};
        address.sun_family = AF_UNIX;

        // The extra byte is that leading or ending zero.
        if (path.size() + 1 >= sizeof (address.sun_path))
            return false;

        const size_t offset = pass == 0 ? 1 : 0;
        std::memcpy (address.sun_path + offset, path.data(), path.size());
        // An abstract name is matched by its exact length, so no ending zero is counted for it.
        // For the 17 characters of "/tmp/.X11-unix/X0" the name part is 1 + 17 bytes when abstract
        // and 17 + 1 as a file.
        const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + offset + path.size() + (pass == 0 ? 0 : 1));

        Descriptor d;
        d.fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (d.fd < 0)
            return false;

        if (::connect (d.fd, reinterpret_cast<sockaddr*> (&address), length) == 0)
        {
            std::swap (out.fd, d.fd);
            return true;
        }
    }

    return false;
}

bool connectTcp (const std::string& host, int port, Descriptor& out)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;

    if (::getaddrinfo (host.c_str(), std::to_string (port).c_str(), &hints, &found) != 0)
        return false;

    bool connected = false;

    // A host may have several addresses; they are tried in turn, and the loop ends by its
    // condition so that the list is still freed.
    for (auto* a = found; a != nullptr && ! connected; a = a->ai_next)
    {
        Descriptor d;
        d.fd = ::socket (a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);

        if (d.fd >= 0 && ::connect (d.fd, a->ai_addr, a->ai_addrlen) == 0)
        {
            std::swap (out.fd, d.fd);
            connected = true;
        }
    }

    ::freeaddrinfo (found);
    return connected;
}

/** Sends the connection's first message (no authorisation named) and waits
    for the first byte of the reply. */
Reached ask (int fd, std::chrono::steady_clock::time_point deadline)
{
    const unsigned char setup[12] { 'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0 };

    // MSG_NOSIGNAL turns a connection closed by the other side into an error here; otherwise
    // SIGPIPE could end the program.
    if (::send (fd, setup, sizeof (setup), MSG_NOSIGNAL) != (ssize_t) sizeof (setup))
        return Reached::unanswered;

    for (;;)
    {
        // Worked out anew on each turn, so a poll interrupted by a signal does not start the full
        // wait again.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

        if (left <= 0)
            return Reached::unanswered;

        pollfd p { fd, POLLIN, 0 };
        const auto ready = ::poll (&p, 1, (int) left);

        if (ready < 0 && errno == EINTR)
            continue;

        if (ready <= 0)
            return Reached::unanswered;

        unsigned char first = 0;
        // poll also reports a connection that was closed; recv then gives 0, which is no answer.
        return ::recv (fd, &first, 1, 0) == 1 ? Reached::answered : Reached::unanswered;
    }
}

/** Parses "[protocol/][host]:number[.screen]" as the X library does for the
    forms it knows, connects and asks. */
Reached reach (const std::string& name, std::chrono::steady_clock::time_point deadline)
{
    const auto colon = name.rfind (':');

    if (colon == std::string::npos || colon + 1 >= name.size())
        return Reached::unknownForm;

    auto host = name.substr (0, colon);
    std::string protocol;
    const auto slash = host.find ('/');

    // A leading slash marks a socket path, which stays whole; "tcp/box:1" gives protocol "tcp" and
    // host "box".
    if (slash != std::string::npos && host[0] != '/')
    {
        protocol = host.substr (0, slash);
        host = host.substr (slash + 1);
    }

    // DECnet ("host::0") and IPv6 literals are the X library's to read.
    if (host.find (':') != std::string::npos || (! host.empty() && host.back() == ':'))
        return Reached::unknownForm;

    // Drops the screen: ":1.0" gives "1".
    const auto numberText = name.substr (colon + 1).substr (0, name.substr (colon + 1).find ('.'));

    // Five digits at most keep the value within an int for atoi.
    if (numberText.empty() || numberText.size() > 5 || numberText.find_first_not_of ("0123456789") != std::string::npos)
        return Reached::unknownForm;

    const auto number = std::atoi (numberText.c_str());
    Descriptor connection;

    if (! host.empty() && host[0] == '/')
    {
        if (! connectLocal (host, false, connection))
            return Reached::nothingThere;
    }
    else if ((host.empty() || host == "unix") && (protocol.empty() || protocol == "unix" || protocol == "local"))
    {
        if (! connectLocal ("/tmp/.X11-unix/X" + std::to_string (number), true, connection))
            return Reached::nothingThere;
    }
    else if (protocol.empty() || protocol == "tcp" || protocol == "inet" || protocol == "inet6")
    {
        // Display n listens on port 6000 + n, so 59535 is the highest that still gives a valid
        // port.
        if (number > 65535 - 6000 || ! connectTcp (host.empty() ? "localhost" : host, 6000 + number, connection))
            return Reached::nothingThere;
    }
    else
    {
        return Reached::unknownForm;
    }

    return ask (connection.fd, deadline);
}

std::string quoted (const std::string& text)
{
    return "\"" + text + "\"";
}
}

DisplayCheck checkDisplay()
{
    const char* value = std::getenv ("DISPLAY");
    const std::string named = value != nullptr ? value : "";
    const auto name = named.empty() ? std::string (":0.0") : named;
    const auto limit = std::chrono::seconds (displayAnswerSeconds);

    // Finding a host's address has no bound of its own: the whole question
    // runs beside, and is waited for only until the bound.
    struct Shared
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        Reached reached = Reached::unanswered;
    };

    // Shared ownership, because the detached thread may finish after this function has returned.
    auto shared = std::make_shared<Shared>();
    const auto deadline = std::chrono::steady_clock::now() + limit;

    std::thread ([shared, name, deadline]
    {
        // Runs before the lock is taken, so the waiting caller can always take it back when its
        // time is up.
        const auto reached = reach (name, deadline);
        const std::lock_guard<std::mutex> hold (shared->lock);
        shared->reached = reached;
        shared->finished = true;
        shared->done.notify_all();
    }).detach();

    Reached reached = Reached::unanswered;

    {
        std::unique_lock<std::mutex> hold (shared->lock);

        // The extra 100 ms let a thread that gives up right at the deadline still deliver its own
        // result. The predicate also covers a thread that finished before the wait began.
        if (shared->done.wait_until (hold, deadline + std::chrono::milliseconds (100), [&] { return shared->finished; }))
            reached = shared->reached;
    }

    DisplayCheck check;

    if (reached == Reached::answered || reached == Reached::unknownForm)
        return check;

    const auto which = value == nullptr ? std::string ("DISPLAY is not set")
                     : named.empty()    ? std::string ("DISPLAY is empty")
                                        : "DISPLAY is " + quoted (named);
    // Names the fallback only when DISPLAY gave nothing: DISPLAY is not set; ":0.0" was tried.
    const auto tried = named.empty() ? "; " + quoted (name) + " was tried" : std::string();

    if (reached == Reached::nothingThere)
    {
        check.outcome = DisplayCheck::Outcome::noServer;
        check.reason = which + tried;
    }
    else
    {
        check.outcome = DisplayCheck::Outcome::silent;
        check.reason = which + (named.empty() ? "; " + quoted (name) : std::string (", which"))
                     + " did not answer within " + std::to_string (displayAnswerSeconds) + " seconds";
    }

    return check;
}

std::string noDisplaySentence (const std::string& reason)
{
    return "KXQ Studio could not open its window: no display could be reached (" + reason + "). Start it from a desktop session.";
}
}
