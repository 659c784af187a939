#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>
#include <vector>

namespace studio::platform
{
/** What the system tells about one running process. */
struct ProcessDetails
{
    bool found = false;          ///< false when the process is gone or cannot be read
    juce::File executable;       ///< the program file it runs (links resolved)
    uid_t owner = (uid_t) -1;    ///< its real user id
    juce::StringArray arguments; ///< its command line, the program first
    juce::StringArray environment; ///< NAME=value strings; empty when not readable
};

/** The ids of the processes holding a listening TCP socket on this port,
    on any local address (IPv4 and IPv6), in the order the system lists them. */
std::vector<pid_t> listeningProcesses (int port);

/** Reads a process's executable, owner, command line and environment. */
ProcessDetails processDetails (pid_t pid);
}
