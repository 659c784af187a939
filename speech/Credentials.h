#pragma once

// The per-user speech settings and service keys: one small JSON object in
// "ZQJ/credentials.json" under the user's configuration folder.

#include <juce_core/juce_core.h>

#include <string>

namespace quillmere::speech
{
/** Holds a service key. Its bytes are overwritten with zeros when it is
    cleared, moved from or destroyed. Not copyable, so the key is never
    duplicated by accident; never log its value. */
class Secret
{
public:
    Secret() = default;
    explicit Secret (std::string value);
    explicit Secret (const juce::String& value);
    ~Secret();

    Secret (Secret&& other) noexcept;
    Secret& operator= (Secret&& other) noexcept;
    Secret (const Secret&) = delete;
    Secret& operator= (const Secret&) = delete;

    /** Overwrites every byte with zero, empties the string and releases its
        spare capacity. */
    void wipe() noexcept;

    bool isEmpty() const noexcept { return text.empty(); }

    /** The key itself, for building a request. */
    const std::string& value() const noexcept { return text; }

    /** "<name>: <value>" when the secret is not empty, an empty string otherwise. */
    juce::String header (const char* name) const;

private:
    std::string text;
};

/** The credentials file. Only static functions; the file is read again
    only when it changed, and one longer than 1 MiB is refused unread.
    Missing, unreadable or invalid files read as empty (a damaged object
    gives the members that can still be read), so every reader falls back
    to its default. */
class Credentials
{
public:
    Credentials() = delete;

    /** The override file when one is set, otherwise "credentials.json" in
        "ZQJ" in the user's configuration folder ($XDG_CONFIG_HOME, else
        ~/.config). Creates nothing. */
    static juce::File configFile();

    /** Replaces the file for the rest of the process; an empty file restores
        the default. For tests. */
    static void setConfigFileForTesting (const juce::File& file);

    /** The environment variable when it is set and not empty; otherwise the
        text under key when the file holds an object and the text is not
        empty; otherwise an empty secret. */
    static Secret lookup (const juce::String& key, const char* environmentVariable);

    /** The text under key (a non-string value reads as its text form, true
        as "1") when it is not empty, the fallback otherwise. */
    static juce::String setting (const juce::String& key, const juce::String& fallback);

    /** The value under key as a bool when the key is present, the fallback otherwise. */
    static bool flag (const juce::String& key, bool fallback);

    /** Sets one key and keeps every other one. A missing file starts from an
        empty object; a damaged one (not an object, cut off, over 1 MiB) is
        first kept aside beside itself as "credentials.damaged-<date>-<time>.json"
        and the members that can be read from it are kept. False, writing
        nothing, when it cannot be kept aside. */
    static bool putSetting (const juce::String& key, const juce::var& value);

    /** Writes the object as multi-line JSON with CR LF line ends, creating
        the folder. The text goes to a temporary file beside the target that
        has mode 0600 from its creation and is then renamed over the target,
        so the file is never readable by others nor seen half written.
        Returns false, leaving the old file in place, when that fails. */
    static bool writeConfig (const juce::var& config);
};
}
