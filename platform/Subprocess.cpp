/*
 * Starts child programs without a shell and, where asked, waits for them while gathering their
 * output. Both runProcess and launchDetached go through the local spawn to spawnProgram, which
 * sets up descriptors, signals, process group and a filtered environment before the child begins.
 * runProcess then loops over reaping, the stop request, the time limit and a short poll, while
 * launchDetached leaves the reaping to a background thread. A started child has to be reaped
 * exactly once, so whoever calls spawnProgram directly takes on that duty.
 */
#include "platform/Subprocess.h"

#include "parse/FolderFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace studio::platform
{
namespace
{
/** How often a wait looks at shouldStop. */
constexpr int sliceMs = 25;

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

/** A file descriptor closed when it goes out of scope. */
struct Fd
{
    // -1 stands for no descriptor, so reset may be called repeatedly. Do not copy an Fd: both
    // copies would close the same number.
    int fd = -1;
    ~Fd() { reset(); }
    void reset() { if (fd >= 0) ::close (fd); fd = -1; }
};

/** Reads whatever the pipe holds without blocking; returns false at end of file. */
bool drain (int fd, juce::MemoryBlock& output, size_t cap)
{
    char buffer[65536];

    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));

        if (n > 0)
        {
            // Bytes beyond the cap are still read, so the child never blocks on a full pipe. With
            // a cap of 100000 and 65536 bytes held, a further full buffer adds 34464 and the rest
            // is dropped.
            const auto room = cap > output.getSize() ? cap - output.getSize() : 0;

            if (room > 0)
                output.append (buffer, juce::jmin ((size_t) n, room));

            continue;
        }

        if (n == 0)
            return false;

        if (errno == EINTR)
            continue;

        // True means the pipe is only empty for now; any other error counts as end of file, so the
        // caller stops reading.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

void recordStatus (ProcessRun& run, int status)
{
    if (WIFSIGNALED (status))
    {
        run.ending = ProcessRun::Ending::signalled;
        run.signal = WTERMSIG (status);
    }
    else
    {
        run.ending = ProcessRun::Ending::exited;
        run.exitCode = WEXITSTATUS (status);
    }
}

/** Kills the child and everything it started, then reaps the child. */
void killAndReap (pid_t pid)
{
    ::kill (-pid, SIGKILL);
    ::kill (pid, SIGKILL);

    // SIGKILL cannot be caught, so this blocking wait is short; a signal arriving here merely
    // restarts it.
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
}

pid_t spawn (const juce::StringArray& arguments, int outputFd)
{
    // One descriptor serves both standard output and error, which interleaves them. The group of
    // its own is what lets killAndReap address the child's descendants through -pid.
    return spawnProgram (arguments, { { outputFd, 1 }, { outputFd, 2 } }, true);
}
}

const juce::StringArray& secretEnvironmentVariables()
{
    static const juce::StringArray names { "ZQJ_TTS_API_KEY", "ZQJ_STT_API_KEY" };
    return names;
}

std::vector<std::string> childEnvironment()
{
    std::vector<std::string> result;

    for (auto** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        const auto name = juce::String (text.substr (0, text.find ('=')));

        if (! secretEnvironmentVariables().contains (name))
            result.push_back (text);
    }

    return result;
}

juce::StringArray withoutSecretEnvironment (const juce::StringArray& arguments)
{
    // The result reads: /usr/bin/env, then -u and a name for each secret, then the original
    // command with its arguments in order.
    juce::StringArray command { "/usr/bin/env" };

    for (const auto& name : secretEnvironmentVariables())
        command.addArray ({ "-u", name });

    command.addArray (arguments);
    return command;
}

int spawnProgram (const juce::StringArray& arguments,
                  const std::vector<std::pair<int, int>>& descriptors,
                  bool ownGroup)
{
    if (arguments.isEmpty())
        return -1;

    std::vector<std::string> storage;
    for (const auto& a : arguments)
        storage.push_back (a.toStdString());

    // Pointers are taken only once storage is complete, since growing the vector could move the
    // strings and leave earlier pointers dangling.
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    int firstClosed = 3;

    for (const auto& [ours, theirs] : descriptors)
    {
        // The child performs these actions in the order added, so a pair aimed at 0 replaces
        // /dev/null. firstClosed ends one above the highest target, but at least 3: targets 1 and
        // 2 leave 3, a target of 5 gives 6.
        posix_spawn_file_actions_adddup2 (&actions, ours, theirs);
        firstClosed = std::max (firstClosed, theirs + 1);
    }

    // Nothing else of ours reaches the child (sockets, pipes, files),
    // whether or not it was opened close-on-exec.
    posix_spawn_file_actions_addclosefrom_np (&actions, firstClosed);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    sigaddset (&defaults, SIGPIPE);
    // A blocked mask and an ignored SIGPIPE would both survive the exec, so they are reset here;
    // the attributes count only through the matching flags below.
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;

    if (ownGroup)
    {
        // Group 0 means a new group whose id equals the child's pid.
        posix_spawnattr_setpgroup (&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }

    posix_spawnattr_setflags (&attributes, flags);

    auto environment = childEnvironment();
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    pid_t pid = -1;
    const auto error = posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), envp.data());

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);

    return error == 0 ? (int) pid : -1;
}

double processorWaitMs (int pid, const juce::File& procRoot)
{
    double longest = 0;

    // schedstat: time on a processor, time waiting for one (both in ns), slices
    for (const auto& thread : guarded::foldersIn (procRoot.getChildFile (juce::String (pid)).getChildFile ("task")))
    {
        const auto fields = juce::StringArray::fromTokens (thread.getChildFile ("schedstat").loadFileAsString(), " \n", {});

        // The longest wait is taken, not the sum, because threads can wait at the same time. A
        // second field of 12000000 ns counts as 12 ms; a file without two fields is skipped.
        if (fields.size() >= 2)
            longest = juce::jmax (longest, (double) fields[1].getLargeIntValue() / 1.0e6);
    }

    return longest;
}

ProcessRun runProcess (const juce::StringArray& arguments, int timeoutMs,
                       const std::function<bool()>& shouldStop, size_t maxOutputBytes, TimeLimit limit)
{
    // The ending starts as notStarted, so the early returns below report a failed start without
    // setting anything.
    ProcessRun run;
    const auto start = nowMs();

    if (arguments.isEmpty())
        return run;

    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return run;

    Fd reader { fds[0] }, writer { fds[1] };
    ::fcntl (reader.fd, F_SETFL, ::fcntl (reader.fd, F_GETFL) | O_NONBLOCK);

    const auto pid = spawn (arguments, writer.fd);
    // Our copy of the write end must go, or the reader would never see end of file while we hold
    // it.
    writer.reset();

    if (pid <= 0)
        return run;

    // A pid file descriptor wakes the wait the moment the child ends; without
    // one (old kernels) the wait falls back to polling every slice.
    Fd pidFd { (int) ::syscall (SYS_pidfd_open, pid, 0) };
    auto deadline = start + juce::jmax (0, timeoutMs);
    // With a limit of 1000 ms the first deadline is at 1000 and the last at 4000, however long the
    // program waited for a processor.
    const auto lastDeadline = start + 4.0 * juce::jmax (0, timeoutMs);

    for (;;)
    {
        int status = 0;
        const auto reaped = ::waitpid (pid, &status, WNOHANG);

        if (reaped == pid)
        {
            // A last read collects what the child left in the pipe. It does not wait for end of
            // file, since a surviving descendant may still hold the write end.
            if (reader.fd >= 0)
                drain (reader.fd, run.output, maxOutputBytes);

            recordStatus (run, status);
            break;
        }

        if (shouldStop && shouldStop())
        {
            killAndReap (pid);
            run.ending = ProcessRun::Ending::stopped;
            break;
        }

        const auto now = nowMs();

        // The time the program stood waiting for a processor is given back,
        // asked only when the limit is reached.
        if (now >= deadline && limit == TimeLimit::excludingWaitForProcessor && deadline < lastDeadline)
            deadline = juce::jmin (lastDeadline, start + juce::jmax (0, timeoutMs) + processorWaitMs (pid));

        // If waiting moved the deadline from 1000 to 1300 ms, the loop goes on and asks again at
        // 1300; without further waiting the run then times out.
        if (now >= deadline)
        {
            killAndReap (pid);
            run.ending = ProcessRun::Ending::timedOut;
            break;
        }

        pollfd waits[2];
        nfds_t count = 0;

        // The reader goes first, so waits[0] is the pipe whenever the reader is open, as the check
        // after poll relies on.
        if (reader.fd >= 0)
            waits[count++] = { reader.fd, POLLIN, 0 };

        if (pidFd.fd >= 0)
            waits[count++] = { pidFd.fd, POLLIN, 0 };

        // At least 1 ms, so that a fraction left before the deadline does not become a zero
        // timeout and a busy loop.
        const auto slice = (int) juce::jlimit (1.0, (double) sliceMs, deadline - now);

        if (::poll (waits, count, slice) > 0 && reader.fd >= 0 && waits[0].revents != 0)
            if (! drain (reader.fd, run.output, maxOutputBytes))
                reader.reset();
    }

    run.milliseconds = nowMs() - start;
    return run;
}

namespace
{
/** The program's path: itself when it holds a "/", else the first
    executable of that name in PATH; empty when none. */
juce::String findProgram (const juce::String& name)
{
    if (name.containsChar ('/'))
        return name;

    const auto* path = std::getenv ("PATH");

    for (const auto& folder : juce::StringArray::fromTokens (path != nullptr ? path : "/usr/bin:/bin", ":", {}))
    {
        // Relative PATH entries are passed over, as the empty File never exists as a file.
        const auto candidate = juce::File::isAbsolutePath (folder) ? juce::File (folder).getChildFile (name) : juce::File();

        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate.getFullPathName();
    }

    return {};
}
}

int launchDetached (const juce::StringArray& arguments)
{
    if (arguments.isEmpty())
        return 0;

    auto resolved = arguments;
    resolved.set (0, findProgram (arguments[0]));

    if (resolved[0].isEmpty())
        return 0;

    Fd nothing { ::open ("/dev/null", O_WRONLY | O_CLOEXEC) };

    if (nothing.fd < 0)
        return 0;

    const auto pid = spawn (resolved, nothing.fd);

    if (pid <= 0)
        return 0;

    // The thread takes the pid by value and outlives this call; until it reaps the child, the
    // system cannot reuse that pid.
    std::thread ([pid]
    {
        int status = 0;
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();

    return (int) pid;
}

bool openWithDesktop (const juce::String& target)
{
    // True says only that xdg-open started, not that it managed to open the target.
    return target.isNotEmpty() && launchDetached ({ "xdg-open", target }) > 0;
}
}
