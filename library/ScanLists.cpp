#include "library/ScanLists.h"

#include "library/TextFiles.h"

namespace studio
{
ScanList::ScanList (juce::File listFile)
    : file (std::move (listFile))
{
    if (file.existsAsFile())
    {
        lines.addLines (file.loadFileAsString());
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

    // A rewritten list has no line end after its last line: start a new line
    // rather than gluing the path onto the last one.
    juce::String text;

    if (file.getSize() > 0)
    {
        juce::FileInputStream in (file);

        if (in.openedOk() && in.setPosition (file.getSize() - 1))
        {
            const auto last = in.readByte();

            if (last != '\n' && last != '\r')
                text << "\r\n";
        }
    }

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
