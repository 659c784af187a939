#pragma once

#include <juce_core/juce_core.h>

namespace studio
{
/** The chat's entries, kept in chat-history.json: a JSON array of
    {"id", "role", "text", "time"} objects, oldest first. Used on the message
    thread only. */
class ChatHistory
{
public:
    /** Loads the file, keeping only entries whose role is "user" or
        "assistant" and whose text is a string; a missing file gives an
        empty history, a damaged one (cut off, say) the entries that can
        still be read. Loading never rewrites the file. */
    explicit ChatHistory (juce::File historyFile);

    /** Adds an entry stamped with a new id and the local time, and rewrites
        the whole file. An empty text adds nothing. A damaged file is first
        kept aside (never written over). A failed write keeps the old file;
        the entry stays in memory. Returns false only then. */
    bool append (const juce::String& role, const juce::String& text);

    juce::File file;
    /** Sent whole as the payload of studioChatHistory. */
    juce::Array<juce::var> entries;

private:
    /** The file was damaged when loaded and has not been kept aside yet. */
    bool damaged = false;
};
}
