#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace studio::platform
{
/** How a child process run ended. */
struct ProcessRun
{
    enum class Ending
    {
        notStarted,  ///< the program could not be started
        exited,      ///< it ended by itself with exitCode
        signalled,   ///< a signal ended it (a crash, or a kill from outside)
        timedOut,    ///< it was still running at the time limit and was killed
        stopped      ///< the caller asked to stop and it was killed
    };

    Ending ending = Ending::notStarted;
    int exitCode = -1;           ///< the exit status when ending is exited
    int signal = 0;              ///< the signal number when ending is signalled
    juce::MemoryBlock output;    ///< standard output and standard error, interleaved, up to the cap
    double milliseconds = 0.0;   ///< wall time from start to end

    /** True when the program ended by itself with status 0. */
    bool succeeded() const noexcept { return ending == Ending::exited && exitCode == 0; }
};

/** What a run's time limit counts. */
enum class TimeLimit
{
    wallClock,        ///< time since the start
    /** Time since the start less the longest time any of the program's
        threads stood ready to run while every processor was busy: on a
        loaded machine the program gets the time it would have had on an
        idle one. A program that hangs, or spins, still ends at the limit
        (and at four times the limit on the wall clock, whatever the load). */
    excludingWaitForProcessor
};

/** The longest time, in milliseconds, that any thread of a running process
    has stood ready to run without a processor (/proc/<pid>/task/<tid>/schedstat);
    0 when the system does not tell. */
double processorWaitMs (int pid, const juce::File& procRoot = juce::File ("/proc"));

/** Runs a program and waits for it, reading its output all the while so that
    a program that prints a lot never stalls on a full pipe.

    arguments[0] is the program's full path. The child gets standard input from
    /dev/null, no other descriptor of this process than its standard output
    and error (the pipe read here), and runs in a process group of its own. The wait checks shouldStop
    (when given) every few tens of milliseconds; when it returns true, or when
    timeoutMs passes (counted as `limit` says), the child's whole process group is killed and reaped
    before this returns, so no child is ever left behind. Output beyond
    maxOutputBytes is read and dropped.
*/
ProcessRun runProcess (const juce::StringArray& arguments,
                       int timeoutMs,
                       const std::function<bool()>& shouldStop = {},
                       size_t maxOutputBytes = 64 * 1024 * 1024,
                       TimeLimit limit = TimeLimit::wallClock);

/** The environment variables that carry the user's secrets (the speech
    service's keys). No program we start gets them. */
const juce::StringArray& secretEnvironmentVariables();

/** Our environment as NAME=value strings, less the secret variables: what
    every program we start gets. */
std::vector<std::string> childEnvironment();

/** The command run through /usr/bin/env with the secret variables unset,
    for the framework's child processes, which pass on our whole
    environment. */
juce::StringArray withoutSecretEnvironment (const juce::StringArray& arguments);

/** Starts a program without a shell (arguments[0] is its full path): standard
    input from /dev/null, each pair of `descriptors` (ours, the child's number)
    duplicated onto the child's number, every other descriptor of ours closed
    in the child whether or not it is close-on-exec, the signal mask empty and
    SIGPIPE at its default, the environment without the secret variables; in
    a process group of its own when ownGroup. The
    caller waits for it. Returns its pid, or -1 when it could not be started. */
int spawnProgram (const juce::StringArray& arguments,
                  const std::vector<std::pair<int, int>>& descriptors,
                  bool ownGroup);

/** Starts a program without a shell and without waiting for it. arguments[0]
    is the program (looked up on PATH when it holds no "/"); every further
    argument reaches it unchanged as one argument, whatever characters it
    holds. Its standard streams are /dev/null. A thread of ours waits for it,
    so it never lingers as a zombie. Returns its pid, or 0 when it could not
    be started. */
int launchDetached (const juce::StringArray& arguments);

/** Opens a folder, file or address with the desktop's handler (xdg-open),
    through launchDetached. False when the handler could not be started. */
bool openWithDesktop (const juce::String& target);
}
