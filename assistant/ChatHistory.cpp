/*
 * Keeps the chat entries in memory and writes the whole array back to its file on each non-empty
 * append, after dealing once with a file that was damaged at load.
 */
#include "assistant/ChatHistory.h"
#include "library/TextFiles.h"
#include "parse/StoredFiles.h"

namespace studio
{
ChatHistory::ChatHistory (juce::File historyFile)
    : file (std::move (historyFile))
{
    const auto stored = guarded::readStored (file, guarded::Shape::array);
    damaged = stored.damaged;

    if (auto* list = stored.value.getArray())
    {
        for (const auto& entry : *list)
        {
            const auto role = entry.getProperty ("role", juce::var()).toString();

            if ((role == "user" || role == "assistant") && entry.getProperty ("text", juce::var()).isString())
                entries.add (entry);
        }
    }
}

bool ChatHistory::append (const juce::String& role, const juce::String& text)
{
    if (text.isEmpty())
        return true;

    auto* o = new juce::DynamicObject();
    o->setProperty ("id", juce::Uuid().toString());
    o->setProperty ("role", role);
    o->setProperty ("text", text);
    o->setProperty ("time", juce::Time::getCurrentTime().toISO8601 (true));
    // Added before any file work, so an entry whose write failed goes out with the next append
    // that succeeds.
    entries.add (juce::var (o));

    file.getParentDirectory().createDirectory();

    if (damaged)
    {
        juce::var unused;

        if (! guarded::readForChange (file, guarded::Shape::array, unused))
            return false;

        // Cleared only after readForChange succeeds; until then each append tries it again and
        // leaves the file unreplaced.
        damaged = false;
    }

    return replaceFileJson (file, juce::var (entries));
}
}
