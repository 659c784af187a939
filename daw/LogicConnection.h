#pragma once

#include "daw/LogicAccess.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace studio
{
/** Logic Pro's side of the DAW connection. Logic has no adapter: a worker
    thread of its own reads Logic's selected track and Inspector channel
    strip through the accessibility service, publishes them in the shape
    of an adapter state, and carries out one load request at a time by
    driving Logic's plug-in menus. */
class LogicConnection
{
public:
    /** Creates and starts the worker. */
    explicit LogicConnection (logic::Services services);

    /** Stops the worker (waiting up to 5 s) and deletes it. */
    ~LogicConnection();

    /** The latest snapshot of the selected channel strip of the Logic process
        pid (0 for none), in the shape of an adapter state. Void right after
        the pid changed until the worker publishes; an empty snapshot when
        nothing was published for 4 s and no request is being handled,
        unless the worker is still reading Logic: then the last snapshot
        for up to 15 s of that reading, and after it one that says Logic
        could not be read in time. */
    juce::var state (int pid);

    /** Hands a load request to the worker; false when Logic cannot take it now
        (another pid, or the published snapshot cannot load). */
    bool submit (const juce::var& request, int pid);

    class Worker;

private:
    std::unique_ptr<Worker> worker;

    JUCE_DECLARE_NON_COPYABLE (LogicConnection)
};
}
