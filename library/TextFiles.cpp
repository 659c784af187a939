#include "library/TextFiles.h"

namespace studio
{
bool replaceFileText (const juce::File& file, const juce::String& text)
{
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temp.getFile());

        if (out.failedToOpen())
            return false;

        if (! out.writeText (text, false, false, "\r\n"))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return temp.overwriteTargetFileWithTemporary();
}

juce::String toJsonText (const juce::var& value)
{
    return juce::JSON::toString (value, false, 15);
}

bool replaceFileJson (const juce::File& file, const juce::var& value)
{
    return replaceFileText (file, toJsonText (value));
}
}
