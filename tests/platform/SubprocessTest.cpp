#include "platform/Subprocess.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace studio::platform
{
namespace
{
using Ending = ProcessRun::Ending;

ProcessRun shell (const juce::String& script, int timeoutMs = 60000, size_t cap = 64 * 1024 * 1024)
{
    return runProcess ({ "/bin/sh", "-c", script }, timeoutMs, {}, cap);
}

juce::String textOf (const ProcessRun& run)
{
    return run.output.toString();
}

/** True while the process runs (a zombie waiting for its reaper counts as ended). */
bool processRuns (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();

    if (stat.isEmpty())
        return false;

    return stat.fromLastOccurrenceOf (")", false, false).trim().substring (0, 1) != "Z";
}

TEST (Subprocess, ReportsHowTheChildEnded)
{
    struct Case { const char* script; Ending ending; int exitCode; int signal; const char* output; };

    const Case cases[] = {
        { "echo out; echo err >&2", Ending::exited, 0, 0, "out\nerr\n" },
        { "exit 3", Ending::exited, 3, 0, "" },
        // A crash is not a success, whatever the exit status would read as.
        { "kill -SEGV $$", Ending::signalled, -1, SIGSEGV, "" },
        { "kill -KILL $$", Ending::signalled, -1, SIGKILL, "" },
        { "cat; echo done", Ending::exited, 0, 0, "done\n" },   // standard input is empty
    };

    for (const auto& c : cases)
    {
        const auto run = shell (c.script);
        EXPECT_EQ (run.ending, c.ending) << c.script;
        EXPECT_EQ (run.exitCode, c.exitCode) << c.script;
        EXPECT_EQ (run.signal, c.signal) << c.script;
        EXPECT_EQ (textOf (run), c.output) << c.script;
        EXPECT_EQ (run.succeeded(), c.ending == Ending::exited && c.exitCode == 0) << c.script;
    }
}

TEST (Subprocess, TheChildGetsNoDescriptorOfOurs)
{
    // Opened the careless way, without close-on-exec: still not inherited.
    int pair[2];
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int listener = ::socket (AF_INET, SOCK_STREAM, 0);
    ASSERT_GE (listener, 0);

    const auto run = shell ("for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink $f)\"; done");
    ::close (pair[0]);
    ::close (pair[1]);
    ::close (listener);

    // Standard input (/dev/null), output and error (our pipe), and nothing else.
    ASSERT_TRUE (run.succeeded()) << textOf (run);
    EXPECT_FALSE (textOf (run).contains ("socket:")) << textOf (run);
    EXPECT_TRUE (textOf (run).contains ("0 /dev/null")) << textOf (run);
}

TEST (Subprocess, AMissingProgramDoesNotStart)
{
    const auto run = runProcess ({ test::home().getChildFile ("no-such-program").getFullPathName() }, 1000);
    EXPECT_EQ (run.ending, Ending::notStarted);
    EXPECT_FALSE (run.succeeded());

    EXPECT_EQ (runProcess ({}, 1000).ending, Ending::notStarted);
}

TEST (Subprocess, ReadsALotOfOutputWhileWaiting)
{
    // Far more than a pipe holds: a wait that did not read would stall until the limit.
    const auto run = shell ("head -c 3000000 /dev/zero; echo end");
    ASSERT_EQ (run.ending, Ending::exited);
    EXPECT_EQ (run.output.getSize(), (size_t) 3000004);

    const auto capped = shell ("head -c 3000000 /dev/zero; exit 0", 60000, 1000);
    EXPECT_TRUE (capped.succeeded());
    EXPECT_EQ (capped.output.getSize(), (size_t) 1000);
}

TEST (Subprocess, KillsTheWholeProcessGroupAtTheLimit)
{
    const auto pidFile = test::home().getChildFile ("grandchild.pid");
    const auto run = shell ("sleep 100 & echo $! > '" + pidFile.getFullPathName() + "'; wait", 300);

    EXPECT_EQ (run.ending, Ending::timedOut);

    const auto grandchild = pidFile.loadFileAsString().trim().getIntValue();
    ASSERT_GT (grandchild, 0);

    // The grandchild got SIGKILL; give the kernel a moment to end it.
    for (int i = 0; i < 200 && processRuns (grandchild); ++i)
        juce::Thread::sleep (10);

    EXPECT_FALSE (processRuns (grandchild));
}

TEST (Subprocess, ProcessorWaitIsTheLongestOfAnyThread)
{
    const auto proc = test::home().getChildFile ("proc");
    const auto write = [&] (const char* path, const char* text) { test::writeBytes (proc.getChildFile (path), text); };
    write ("41/task/41/schedstat", "5000000 250000000 12\n");  // 250 ms
    write ("41/task/42/schedstat", "9000000 900000000 40\n");  // 900 ms
    write ("41/task/43/schedstat", "garbage\n");
    proc.getChildFile ("41/task/44").createDirectory();        // no file: gone meanwhile

    EXPECT_DOUBLE_EQ (processorWaitMs (41, proc), 900.0);
    EXPECT_EQ (processorWaitMs (99, proc), 0.0);
    EXPECT_GE (processorWaitMs ((int) ::getpid()), 0.0);
}

/** A program that needs about 100 ms of processor time (80 ms of work and
    Python's start without its site packages), sharing one processor with
    eleven programs that spin: it takes about twelve times as long on the
    wall clock, well past a wall-clock limit of 300 ms and past the counted
    limit of 1,000 ms too, while the hard cap of four times that limit
    leaves room for much other work of a busy machine on the same
    processor. */
TEST (Subprocess, ALimitWithoutTheWaitForAProcessorHoldsOnABusyMachine)
{
    cpu_set_t allowed;
    ASSERT_EQ (::sched_getaffinity (0, sizeof (allowed), &allowed), 0);
    int cpu = 0;

    while (! CPU_ISSET (cpu, &allowed))
        ++cpu;

    const juce::String processor (cpu);
    std::vector<int> spinners;

    for (int i = 0; i < 11; ++i)
        spinners.push_back (spawnProgram ({ "/usr/bin/taskset", "-c", processor, "/bin/sh", "-c", "while :; do :; done" },
                                          {}, true));

    const juce::StringArray work { "/usr/bin/taskset", "-c", processor, "/usr/bin/python3", "-S", "-c",
                                   "import time\nt = time.process_time()\nwhile time.process_time() - t < 0.08: pass" };

    const auto counted = runProcess (work, 1000, {}, 0, TimeLimit::excludingWaitForProcessor);
    const auto wall = runProcess (work, 300, {}, 0, TimeLimit::wallClock);

    for (const auto pid : spinners)
    {
        ::kill (-pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }

    EXPECT_TRUE (counted.succeeded()) << (int) counted.ending << " after " << counted.milliseconds << " ms";
    EXPECT_EQ (wall.ending, Ending::timedOut) << wall.milliseconds << " ms";

    // A program that only waits still ends at the limit.
    const auto sleeper = runProcess ({ "/bin/sleep", "100" }, 300, {}, 0, TimeLimit::excludingWaitForProcessor);
    EXPECT_EQ (sleeper.ending, Ending::timedOut);
}

TEST (Subprocess, StopsWhenAsked)
{
    int asked = 0;
    const auto run = runProcess ({ "/bin/sleep", "100" }, 60000, [&] { return ++asked > 3; });

    EXPECT_EQ (run.ending, Ending::stopped);
    EXPECT_FALSE (run.succeeded());
}
}
}
