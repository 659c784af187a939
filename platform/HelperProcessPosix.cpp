/*
 * Spawns a program with its output and error joined in one pipe, then alternates between asking
 * whether it has ended and reading that pipe. The loop ends on exit, on a wait error or at the
 * deadline; a program not seen to finish is then killed and reaped, and what is left in the pipe
 * is read last. The output callback runs on the calling thread, so its time counts towards the
 * limit.
 */
#include "platform/HelperProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace studio::platform
{
namespace
{
    bool readExit (int status, HelperOutcome& outcome)
    {
        // A program ended by a signal reads as exit code 0, as the framework's
        // child processes report it; callers check the program's output.
        outcome.finished = true;
        outcome.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 0;
        return true;
    }
}

HelperOutcome runHelper (const juce::StringArray& arguments, int timeoutMs,
                         std::function<void (const char*, size_t)> onOutput)
{
    HelperOutcome outcome;

    if (arguments.isEmpty())
        return outcome;

    // Close-on-exec, so programs started at the same time by other threads
    // never hold this pipe open.
    int pipeEnds[2] {};

    if (pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return outcome;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDERR_FILENO);

    std::vector<std::string> texts;

    for (auto& argument : arguments)
        texts.push_back (argument.toStdString());

    std::vector<char*> argv;

    // Pointers are taken only once texts is complete, because a growing vector moves its strings
    // and would leave earlier pointers dangling.
    for (auto& text : texts)
        argv.push_back (text.data());

    argv.push_back (nullptr);

    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    // The parent's write end must go, or the read end would never report end of file.
    close (pipeEnds[1]);

    if (spawned != 0)
    {
        close (pipeEnds[0]);
        return outcome;
    }

    outcome.started = true;
    // Without this the last reads could block for as long as a descendant of the program holds the
    // write end.
    fcntl (pipeEnds[0], F_SETFL, O_NONBLOCK);

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    bool pipeOpen = true;
    char buffer[8192];

    for (;;)
    {
        int status = 0;
        const auto waited = waitpid (pid, &status, WNOHANG);

        if (waited == pid && readExit (status, outcome))
            break;

        if (waited < 0 && errno != EINTR)
            break;

        const auto left = deadline - juce::Time::getMillisecondCounterHiRes();

        if (left <= 0)
            break;

        // At most 50 ms per round, so an exit is noticed soon even when nothing is printed; with
        // 20 ms left it waits 20.
        const auto wait = (int) juce::jmin (50.0, left);

        if (pipeOpen)
        {
            pollfd fd { pipeEnds[0], POLLIN, 0 };

            if (poll (&fd, 1, wait) > 0)
            {
                const auto got = read (pipeEnds[0], buffer, sizeof (buffer));

                if (got > 0 && onOutput)
                    onOutput (buffer, (size_t) got);
                else if (got == 0)
                    pipeOpen = false;
            }
        }
        else
        {
            // At end of file poll would return at once every time, so the remaining wait sleeps
            // instead of spinning.
            juce::Thread::sleep (wait);
        }
    }

    if (! outcome.finished)
    {
        kill (pid, SIGKILL);
        int status = 0;

        // Reaps the killed child so no zombie stays behind, retrying when a signal interrupts the
        // wait.
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    }

    // What the program wrote just before it ended (bounded: something it
    // started may still be writing).
    for (int chunks = 0; chunks < 256; ++chunks)
    {
        // Up to 256 reads of 8192 bytes, so 2 MiB at most; an empty pipe ends it sooner.
        const auto got = read (pipeEnds[0], buffer, sizeof (buffer));

        if (got <= 0)
            break;

        if (onOutput)
            onOutput (buffer, (size_t) got);
    }

    close (pipeEnds[0]);
    return outcome;
}
}
