#pragma once

#include <juce_core/juce_core.h>

namespace studio
{
/** Copies the two adapters from scripts (the bundle's daw-scripts folder by
    default) into FL Studio's hardware-script folder and into the Remote
    Scripts folder of every Live User Library found, writes the result to
    connection-setup.txt in the support folder and returns it:
    "FL and Live adapters installed. Logic uses native Audio Unit controls."
    or "A DAW adapter could not be installed. Check Documents and Music folder access." */
juce::String installDawScripts (const juce::File& scripts);
juce::String installDawScripts();

/** Registers the virtual MIDI source "KXQ Studio" as an input bound to the
    FL adapter in every "MIDI input" key of FL's reg.xml, writing the file
    (after a one-time backup) only when something was added or corrected.
    Call only while FL Studio is not running. Returns a result sentence. */
juce::String configureFlWhenClosed();

/** The manual instruction for choosing the Live adapter. */
juce::String configureLiveWhenClosed();

/** Appends every element under (and including) element whose tag is "Key"
    and whose Name attribute equals name, parents before children. */
void findNamed (juce::XmlElement& element, const juce::String& name, juce::Array<juce::XmlElement*>& results);

/** The Live User Libraries: Music/Ableton/User Library, then the library of
    every Live version's Library.cfg with an absolute ProjectPath, without
    duplicates. */
juce::StringArray liveLibraryRoots();
}
