#include "library/ScanLists.h"

#include "library/TextFiles.h"
#include "parse/FileBytes.h"
#include "parse/GuardedParse.h"

namespace studio
{
ScanList::ScanList (juce::File listFile)
    : file (std::move (listFile))
{
    juce::String text;

    if (guarded::readFileText (file, text, guarded::maxBytes) == guarded::FileRead::read)
    {
        lines.addLines (text);
        lines.removeEmptyStrings (false);
    }

    members.insert (lines.begin(), lines.end());
}

bool ScanList::contains (const juce::String& path) const
{
    return members.count (path) > 0;
}

void ScanList::add (const juce::String& path)
{
    lines.add (path);
    members.insert (path);
}

void ScanList::append (const juce::String& path)
{
    add (path);

    if (! file.getParentDirectory().createDirectory().wasOk())
        return;

    // Only a regular file is added to; a FIFO or a device in the list's
    // place could block the write or swallow it. The next rewrite replaces it.
    std::string end;

    if (guarded::readFileEnd (file, 1, end) == guarded::FileRead::notAFile)
        return;

    // A rewritten list has no line end after its last line: start a new line
    // rather than gluing the path onto the last one.
    juce::String text;

    if (! end.empty() && end.back() != '\n' && end.back() != '\r')
        text << "\r\n";

    text << path << "\r\n";
    file.appendText (text, false, false, nullptr);
}

void ScanList::removeContaining (const juce::StringArray& words)
{
    for (int i = lines.size(); --i >= 0;)
        for (const auto& word : words)
            if (lines[i].containsIgnoreCase (word))
            {
                lines.remove (i);
                break;
            }

    members = std::set<juce::String> (lines.begin(), lines.end());
}

void ScanList::rewrite() const
{
    replaceFileText (file, lines.joinIntoString ("\n"));
}
}
