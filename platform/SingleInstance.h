#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace studio::platform
{
/** A per-user channel that lets a second launch hand a message to the
    running instance: a Unix socket in $XDG_RUNTIME_DIR/kxq-studio (or
    /tmp/kxq-studio-<uid> without that variable), in a folder of mode 0700
    owned by the user. Both ends check that the peer runs as the same user.
*/
class SingleInstance
{
public:
    /** The socket's folder for this user. */
    static juce::File channelFolder();

    /** Sends one line to the running instance. True when an instance of the
        same user accepted it; false when none runs (or it did not answer). */
    static bool sendToRunning (const juce::String& message);

    /** Starts listening; messages arrive on a background thread. */
    SingleInstance (std::function<void (const juce::String&)> onMessage);

    /** Stops listening and removes the socket. */
    ~SingleInstance();

    /** True when this object owns the channel; false when the folder is
        unsafe, or another instance holds the socket. */
    bool isListening() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
}
