#pragma once

#include <juce_core/juce_core.h>

namespace studio::credentials
{
/** The per-user credentials file, "ZQJ"/"credentials.json" in the user's
    application-data folder. Nothing is created. */
juce::File file();

/** The text under key when the file holds a JSON object and the text is not
    empty; the fallback otherwise (missing or unreadable file included). */
juce::String setting (const juce::String& key, const juce::String& fallback);

/** Sets one key, keeping every other one, and writes the file whole with
    mode 0600. A missing file starts empty; a file that exists but does not
    hold a JSON object is left untouched. Returns false when nothing was written. */
bool putSetting (const juce::String& key, const juce::var& value);
}
