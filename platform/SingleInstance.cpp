/*
 * Lets a later launch pass a line of text to the instance already running, through a Unix socket
 * in a folder of the user's own. The running side binds the socket and serves clients on a thread,
 * which reads one line from each, answers "ok" and hands the text to onMessage. The sending side
 * connects, writes its line and waits for that answer. Each side checks that the other runs under
 * the same user id. On destruction a pipe wakes the thread, which is joined before its descriptors
 * are closed.
 */
#include "platform/SingleInstance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace studio::platform
{
namespace
{
constexpr int answerTimeoutMs = 3000;

/** Creates the folder if needed and checks it is a real folder of this user
    that no one else can enter. */
bool secureFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();

    if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return false;

    struct stat st {};

    // lstat does not follow links, so a symbolic link at this path fails the folder test even when
    // it points to a folder.
    if (::lstat (path.toRawUTF8(), &st) != 0 || ! S_ISDIR (st.st_mode) || st.st_uid != ::getuid())
        return false;

    // Mode 0755 leaves 0055 under the mask and is narrowed to 0700; 0700 leaves nothing and needs
    // no change.
    if ((st.st_mode & 0077) != 0 && ::chmod (path.toRawUTF8(), 0700) != 0)
        return false;

    return true;
}

bool addressFor (sockaddr_un& address)
{
    const auto path = SingleInstance::channelFolder().getChildFile ("instance.sock").getFullPathName();
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;

    // The byte count leaves out the terminating zero, so >= keeps room for it; the memset above
    // has already written it. With the 108 bytes Linux has here, a path of 107 fits.
    if ((size_t) path.getNumBytesAsUTF8() >= sizeof (address.sun_path))
        return false;

    std::memcpy (address.sun_path, path.toRawUTF8(), (size_t) path.getNumBytesAsUTF8());
    return true;
}

bool peerIsSameUser (int fd)
{
    // The kernel supplies these credentials, so they do not depend on anything the peer sends.
    ucred cred {};
    socklen_t length = sizeof (cred);
    return ::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::getuid();
}

/** Reads one line (without its end), waiting at most timeoutMs. */
std::optional<std::string> readLine (int fd, int timeoutMs)
{
    std::string line;
    // One deadline covers the whole line, so a peer sending a byte now and then cannot stretch the
    // wait.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // A line of 4095 bytes still gets its end read; at 4096 the loop stops and the line is
    // refused.
    while (line.size() < 4096)
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (now >= deadline)
            return std::nullopt;

        pollfd p { fd, POLLIN, 0 };

        if (::poll (&p, 1, (int) (deadline - now)) <= 0)
            return std::nullopt;

        char c = 0;

        // Reading single bytes takes nothing beyond the line end. A connection closed before the
        // line end gives no line, not a partial one.
        if (::read (fd, &c, 1) != 1)
            return std::nullopt;

        if (c == '\n')
            return line;

        line += c;
    }

    return std::nullopt;
}

bool writeAll (int fd, const std::string& text)
{
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // process. A partial send counts as failure.
    return ::send (fd, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t) text.size();
}

int connectToRunning()
{
    // The caller closes the returned descriptor; -1 means no instance could be reached.
    sockaddr_un address;

    if (! secureFolder (SingleInstance::channelFolder()) || ! addressFor (address))
        return -1;

    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return -1;

    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ! peerIsSameUser (fd))
    {
        ::close (fd);
        return -1;
    }

    return fd;
}
}

juce::File SingleInstance::channelFolder()
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});

    if (juce::File::isAbsolutePath (runtime) && juce::File (runtime).isDirectory())
        return juce::File (runtime).getChildFile ("kxq-studio");

    return juce::File ("/tmp").getChildFile ("kxq-studio-" + juce::String ((int) ::getuid()));
}

bool SingleInstance::sendToRunning (const juce::String& message)
{
    const int fd = connectToRunning();

    if (fd < 0)
        return false;

    // A line end would cut the message short at the receiver, so they are removed: "a", newline,
    // "b" travels as "ab" and one newline.
    const bool ok = writeAll (fd, message.removeCharacters ("\r\n").toStdString() + "\n")
                 && readLine (fd, answerTimeoutMs) == std::optional<std::string> ("ok");
    ::close (fd);
    return ok;
}

struct SingleInstance::Impl
{
    std::function<void (const juce::String&)> onMessage;
    int listenFd = -1;
    // The destructor writes to wake[1]; run polls wake[0].
    int wake[2] { -1, -1 };
    std::string socketPath;
    std::thread thread;

    bool start()
    {
        sockaddr_un address;

        if (! secureFolder (channelFolder()) || ! addressFor (address))
            return false;

        listenFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (listenFd < 0)
            return false;

        if (::bind (listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        {
            if (errno != EADDRINUSE)
                return false;

            // A socket file is there: live when someone answers, else left by a crash.
            const int other = connectToRunning();

            if (other >= 0)
            {
                ::close (other);
                return false;
            }

            ::unlink (address.sun_path);

            if (::bind (listenFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
                return false;
        }

        // Set only once bind has succeeded, so the destructor after a failed start does not remove
        // a socket file belonging to another instance.
        socketPath = address.sun_path;

        if (::listen (listenFd, 8) != 0 || ::pipe2 (wake, O_CLOEXEC) != 0)
            return false;

        // Started last, as run uses the socket and the pipe without any lock.
        thread = std::thread ([this] { run(); });
        return true;
    }

    void run()
    {
        for (;;)
        {
            pollfd fds[2] { { listenFd, POLLIN, 0 }, { wake[0], POLLIN, 0 } };

            if (::poll (fds, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;

                return;
            }

            // Looked at before the socket, so shutting down takes precedence over waiting clients.
            if (fds[1].revents != 0)
                return;

            const int client = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);

            if (client < 0)
                continue;

            if (peerIsSameUser (client))
            {
                if (auto line = readLine (client, answerTimeoutMs))
                {
                    // Answered before the callback runs, so the sender does not wait for it: "ok"
                    // means received, not acted upon. The callback runs on this thread, and the
                    // next client waits until it returns.
                    writeAll (client, "ok\n");
                    onMessage (juce::String::fromUTF8 (line->c_str()));
                }
            }

            ::close (client);
        }
    }

    ~Impl()
    {
        // The thread must have ended before the descriptors it polls are closed. It is not
        // joinable when start failed, and then only the cleanup below applies.
        if (thread.joinable())
        {
            [[maybe_unused]] auto n = ::write (wake[1], "x", 1);
            thread.join();
        }

        if (listenFd >= 0)
            ::close (listenFd);

        for (auto fd : wake)
            if (fd >= 0)
                ::close (fd);

        if (! socketPath.empty())
            ::unlink (socketPath.c_str());
    }
};

SingleInstance::SingleInstance (std::function<void (const juce::String&)> onMessage)
    : impl (std::make_unique<Impl>())
{
    // Must be set before start, whose thread may call it at once.
    impl->onMessage = std::move (onMessage);

    // Destroying the Impl closes whatever start had opened; the null pointer is what isListening
    // reports.
    if (! impl->start())
        impl.reset();
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::isListening() const
{
    return impl != nullptr;
}
}
