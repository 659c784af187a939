// KXQStudioScan: lists the plug-ins one plug-in file holds and writes them as
// a PLUGINS document, so that a plug-in that crashes or hangs while it is
// examined takes down only this process.
//
//     KXQStudioScan <format tag> <plug-in file or identifier> [output file]
//
// With an output file the document replaces that file's text (CR LF line
// ends); without one, or when that file cannot be written, it goes to
// standard output. With fewer than two
// arguments the document is empty. The exit status is 0 whenever the process
// ends normally: callers tell results apart by the document alone.

#include "platform/AudioUnitFormat.h"
#include "parse/TemporaryName.h"
#include "tools/scan/ShellScan.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <iostream>

namespace studio
{
namespace
{
void scanInto (juce::XmlElement& root, const juce::String& tag, const juce::String& path)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new platform::AudioUnitFormat());

    for (auto* format : formats.getFormats())
    {
        if (! format->getName().containsIgnoreCase (tag))
            continue;

        if (tag.containsIgnoreCase ("VST3") && path.containsIgnoreCase ("WaveShell") && scanWavesFactory (path, root))
            break;

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, path);

        for (auto* description : found)
            root.addChildElement (description->createXml().release());
    }
}

/** Replaces the file's text through a hidden temporary file beside it (CR LF
    line ends), so a reader never sees half a document. The file is read at
    once by the process that started us and then deleted, so it is not
    forced to the disk: a sync costs more than a small plug-in's scan on a
    busy disk. Returns false, leaving the file as it was, when any write
    fails. */
bool replaceDocument (const juce::File& file, const juce::String& text)
{
    juce::MemoryOutputStream bytes;

    if (! bytes.writeText (text, false, false, "\r\n"))
        return false;

    const auto made = guarded::makeTemporaryBeside (file);

    if (made == juce::File())
        return false;

    juce::TemporaryFile temp (file, made);

    {
        // No buffer: every write reaches the file at once, and a failed one
        // shows in the status instead of being lost when the stream closes.
        juce::FileOutputStream out (temp.getFile(), 0);

        if (out.failedToOpen() || ! out.write (bytes.getData(), bytes.getDataSize()) || out.getStatus().failed())
            return false;
    }

    return temp.overwriteTargetFileWithTemporary();
}
}

class StudioScanApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "KXQStudioScan"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        juce::XmlElement root ("PLUGINS");

        if (args.size() >= 2)
            scanInto (root, args[0], args[1]);

        const auto text = root.toString();

        // When the file cannot be written the document goes to standard
        // output, where the catalog looks when the file holds no XML.
        if (args.size() < 3 || ! replaceDocument (juce::File (args[2]), text))
            std::cout << text << std::endl;

        // The answer is out: end here. Unloading the plug-in's module (its
        // exit function, the unmapping of it and of every library it
        // brought) and the framework's tear-down change nothing for the
        // caller, and cost more than the whole scan of a small plug-in.
        std::fflush (stdout);
        std::_Exit (0);
    }

    void shutdown() override {}
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override { quit(); }
};
}

START_JUCE_APPLICATION (studio::StudioScanApplication)
