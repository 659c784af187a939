#pragma once

#include <juce_core/juce_core.h>

#include <set>

namespace studio
{
/** One of the scan's lists in the support folder (the crash list
    ScanCrashes.txt, the done list scanned-files.txt): one plug-in path or
    identifier per line, CR LF line ends. Used by the scan thread only. */
class ScanList
{
public:
    /** Reads the list; a missing file reads as empty. Empty lines are dropped. */
    explicit ScanList (juce::File listFile);

    /** True when a line equals the path exactly. */
    bool contains (const juce::String& path) const;

    /** Adds the path in memory and appends it as one line to the file
        (creating the support folder). A failed write is ignored: the path
        may then be examined again by a later scan. */
    void append (const juce::String& path);

    /** Adds the path in memory only. */
    void add (const juce::String& path);

    /** Drops every line that contains one of the words, ignoring case. */
    void removeContaining (const juce::StringArray& words);

    /** Replaces the file's text with the lines joined by line ends. */
    void rewrite() const;

private:
    juce::File file;
    juce::StringArray lines;
    std::set<juce::String> members;   // the lines, for membership tests in a large first scan
};
}
