#pragma once

// Child processes of the tests that start programs of their own (X servers,
// window managers, the application, stand-ins of other applications), and
// waiting for a condition.

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace studio::test
{
/** A child process, ended and reaped when the object goes. */
class Child
{
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    /** How the child starts and ends. */
    struct Options
    {
        Environment environment;   ///< set in the child before it starts
        std::string program;       ///< the file run; empty: the first argument, looked up in PATH
        int keepFd = -1;           ///< a descriptor the child writes to; with none its output goes to /dev/null
        bool closeOthers = false;  ///< every other inherited descriptor is closed (should it outlive the test)
        int graceMs = 1000;        ///< at the end: SIGTERM, then SIGKILL after this long; 0 kills at once; < 0 waits for it

        Options& with (Environment e) { environment = std::move (e); return *this; }
        Options& running (std::string file) { program = std::move (file); return *this; }
        Options& keeping (int fd) { keepFd = fd; return *this; }
        Options& closingOthers() { closeOthers = true; return *this; }
        Options& killedAtEnd() { graceMs = 0; return *this; }
        Options& awaitedAtEnd() { graceMs = -1; return *this; }
    };

    explicit Child (std::vector<std::string> args);
    Child (std::vector<std::string> args, Options options);
    ~Child();

    Child (const Child&) = delete;
    Child& operator= (const Child&) = delete;

    /** Whether it still runs (reaped once it has ended). */
    bool running();

    /** The exit code (128 + the signal for a killed one) once it ends within
        waitMs, or nothing while it runs on (or was never started). */
    std::optional<int> exitCode (int waitMs);

    void stop (int signal);

    pid_t pid = -1;

private:
    int graceMs;
};

/** Polls a condition every stepMs until it holds or limitMs pass; the
    condition is asked once more at the end. */
template <typename Fn>
bool eventually (Fn&& condition, int limitMs = 20000, int stepMs = 20)
{
    for (int waited = 0; waited < limitMs; waited += stepMs)
    {
        if (condition())
            return true;

        ::usleep ((useconds_t) stepMs * 1000);
    }

    return condition();
}

/** Starts an X server (Xvfb) that picks its own display number, with these
    arguments after its -displayfd; the display's name (":N"), or empty when
    it did not say one. */
std::string startXvfb (std::unique_ptr<Child>& server, std::vector<std::string> arguments, Child::Options options = {});
}
