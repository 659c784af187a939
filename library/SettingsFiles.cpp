/*
 * Reads and rewrites settings files through the guarded functions, asking for a JSON object; write
 * and setMember both go through readForChange and stop if it fails.
 */
#include "library/SettingsFiles.h"

#include "library/TextFiles.h"
#include "parse/StoredFiles.h"

namespace studio::settingsfiles
{
juce::var readableMembers (const juce::String& text)
{
    return guarded::readableMembers (text);
}

Contents read (const juce::File& file)
{
    const auto stored = guarded::readStored (file, guarded::Shape::object);
    return { stored.value, stored.damaged };
}

juce::File keepAside (const juce::File& file)
{
    return guarded::keepAside (file);
}

bool readForChange (const juce::File& file, juce::var& object)
{
    return guarded::readForChange (file, guarded::Shape::object, object);
}

bool write (const juce::File& file, const juce::var& object)
{
    // The old content is not needed; the call is made to move a damaged file aside first.
    juce::var unused;
    return readForChange (file, unused) && replaceFileJson (file, object);
}

bool setMember (const juce::File& file, const juce::String& key, const juce::var& value)
{
    juce::var object;

    if (! readForChange (file, object))
        return false;

    // The other members survive because the object just read is changed and written back whole.
    object.getDynamicObject()->setProperty (key, value);
    return replaceFileJson (file, object);
}
}
