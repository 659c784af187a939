#pragma once

#include <juce_core/juce_core.h>

namespace studio
{
/** Logic Pro's side of the DAW connection. Logic has no adapter: its
    selected channel strip is read, and plug-ins inserted, through
    Accessibility by a worker of its own. Until that worker exists here,
    Logic shows as detected but never connected: state() gives no snapshot
    and submit() refuses every request. */
class LogicConnection
{
public:
    /** The latest snapshot of the selected channel strip of the Logic process
        pid (0 for none), in the shape of an adapter state; void when none. */
    juce::var state (int pid);

    /** Hands a load request to the worker; false when Logic cannot take it now. */
    bool submit (const juce::var& request, int pid);
};
}
