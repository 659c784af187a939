#pragma once

// An X server of the test's own (Xvfb), for tests whose key grabs and key
// presses must not meet those of other tests running at the same time.

#include <juce_core/juce_core.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace studio::test
{
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        if (! juce::File ("/usr/bin/Xvfb").existsAsFile())
            return;

        int fds[2];

        if (::pipe (fds) != 0)
            return;

        pid = ::fork();

        if (pid == 0)
        {
            ::close (fds[0]);
            const auto fd = std::to_string (fds[1]);
            ::execl ("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                     "-nolisten", "tcp", (char*) nullptr);
            ::_exit (127);
        }

        ::close (fds[1]);
        std::string number;
        char c = 0;

        while (::read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;

        ::close (fds[0]);

        if (! number.empty())
            name = ":" + number;
    }

    ~PrivateDisplay()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }

    /** The display's name (":N"); empty when the server did not start. */
    juce::String name;

    /** Runs xdotool with keys on this display and waits for it. */
    bool pressKeys (const juce::String& keys) const
    {
        juce::ChildProcess xdotool;
        const juce::StringArray command { "env", "DISPLAY=" + name, "xdotool", "key", keys };
        return xdotool.start (command) && xdotool.waitForProcessToFinish (10000);
    }

private:
    pid_t pid = -1;

    JUCE_DECLARE_NON_COPYABLE (PrivateDisplay)
};
}
