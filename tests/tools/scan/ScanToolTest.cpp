/*
 * Runs the scanner as a child process and checks the XML document of plug-in descriptions it gives
 * back, either in an output file or on standard output. The tests start it through scan or
 * directly through /usr/bin/env, and descriptionsIn turns the document into descriptions to
 * compare. The yardstick for the installed bundles and the shell fixture is JUCE's own scan, made
 * in the test process by frameworkScan. The fixtures that crash are given only to the scanner,
 * since a crash in this process would end the whole test run.
 */
#include "platform/Subprocess.h"
#include "tests/support/TestFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <csignal>

namespace studio
{
namespace
{
juce::File fixture (const juce::String& name)
{
    return juce::File (KXQ_FIXTURE_VST3_DIR).getChildFile (name + ".vst3");
}

// The list is taken by value so that the scanner's path can go in front; callers pass the format
// tag, the bundle and, if wanted, the output file.
platform::ProcessRun scan (juce::StringArray arguments)
{
    arguments.insert (0, KXQ_SCANNER_PATH);
    return platform::runProcess (arguments, 60000);
}

// A null root gives an empty list, so a document that did not parse shows up as a wrong count in
// the caller instead of a crash. The descriptions are copies and outlive the XML, which lets
// callers pass in a temporary document.
std::vector<juce::PluginDescription> descriptionsIn (const juce::XmlElement* root)
{
    std::vector<juce::PluginDescription> found;

    if (root == nullptr)
        return found;

    for (auto* child : root->getChildIterator())
    {
        juce::PluginDescription d;
        EXPECT_TRUE (d.loadFromXml (*child));
        found.push_back (d);
    }

    return found;
}

/** The document the scanner printed on standard output. */
std::unique_ptr<juce::XmlElement> printed (const platform::ProcessRun& run)
{
    // Failed checks here do not stop the test, so the result can be null and the caller has to
    // cope with that.
    EXPECT_TRUE (run.succeeded());
    auto xml = juce::XmlDocument::parse (run.output.toString());
    EXPECT_NE (xml, nullptr) << run.output.toString();
    return xml;
}

/** The document the scanner wrote to an output file (plug-ins may print on standard output). */
std::unique_ptr<juce::XmlElement> written (const juce::File& bundle)
{
    const auto out = test::home().getChildFile ("last-scan.xml");
    // The file name is the same for every call, so without this a run that wrote nothing would be
    // answered with the previous bundle's document.
    out.deleteFile();
    EXPECT_TRUE (scan ({ "VST3", bundle.getFullPathName(), out.getFullPathName() }).succeeded());
    return juce::XmlDocument::parse (out);
}

/** The framework's own scan of the same file, in this process. */
std::vector<juce::PluginDescription> frameworkScan (const juce::File& bundle)
{
    // Loads the module into the test process; the array owns what it found and deletes it on
    // return, hence the copies.
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    std::vector<juce::PluginDescription> result;

    for (auto* d : found)
        result.push_back (*d);

    return result;
}

TEST (ScanTool, WritesTheDocumentToTheOutputFileOrToStandardOutput)
{
    const juce::String zamComp ("/usr/lib/vst3/ZamComp.vst3");
    const auto out = test::home().getChildFile ("support folder/out.xml");
    out.getParentDirectory().createDirectory();

    const auto toFile = scan ({ "VST3", zamComp, out.getFullPathName() });
    ASSERT_TRUE (toFile.succeeded());
    EXPECT_EQ (toFile.output.getSize(), (size_t) 0);

    const auto text = test::readBytes (out);
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_TRUE (text.contains ("\r\n"));
    // With every CR LF pair taken out, a line feed that remains would be a line ending without its
    // carriage return.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    const auto inFile = juce::XmlDocument::parse (out);
    const auto fromFile = descriptionsIn (inFile.get());
    // A document that did not parse gives 0 here and ends the test, which guards the use of inFile
    // below.
    ASSERT_EQ (fromFile.size(), (size_t) 1);
    EXPECT_EQ (fromFile[0].name, "ZamComp");
    EXPECT_EQ (fromFile[0].fileOrIdentifier, zamComp);
    EXPECT_EQ (inFile->getTagName(), "PLUGINS");

    const auto onStdout = printed (scan ({ "VST3", zamComp }));
    const auto fromStdout = descriptionsIn (onStdout.get());
    ASSERT_EQ (fromStdout.size(), (size_t) 1);
    EXPECT_EQ (fromStdout[0].createIdentifierString(), fromFile[0].createIdentifierString());

    // An output file that cannot be written (a folder is in its place): the
    // document goes to standard output instead, where the catalog looks next.
    test::blockWithFolder (out);
    const auto blocked = printed (scan ({ "VST3", zamComp, out.getFullPathName() }));
    const auto fromBlocked = descriptionsIn (blocked.get());
    ASSERT_EQ (fromBlocked.size(), (size_t) 1);
    EXPECT_EQ (fromBlocked[0].createIdentifierString(), fromFile[0].createIdentifierString());
    EXPECT_TRUE (out.isDirectory());
}

TEST (ScanTool, ChoosesFormatsByTagAndGivesAnEmptyDocumentOtherwise)
{
    const juce::String zamComp ("/usr/lib/vst3/ZamComp.vst3");

    struct Case { juce::StringArray arguments; size_t plugins; };

    const Case cases[] = {
        { {}, 0 },                                   // too few arguments
        { { "VST3" }, 0 },
        { { "VST3", zamComp }, 1 },
        { { "vst3", zamComp }, 1 },                  // the tag ignores case
        { { "", zamComp }, 1 },                      // an empty tag takes every format
        { { "AudioUnit", zamComp }, 0 },             // no Audio Units here
        { { "LV2", zamComp }, 0 },                   // no such format
        { { "VST3", "/usr/lib/vst3/Missing.vst3" }, 0 },
        { { "VST3", fixture ("FixtureEmptyWaveShell").getFullPathName() }, 0 },  // no class: ordinary scan, nothing
    };

    for (const auto& c : cases)
    {
        // A successful exit is required here too, so a scan that finds nothing, or has too few
        // arguments, still answers with a PLUGINS document and no error code.
        const auto xml = printed (scan (c.arguments));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "PLUGINS");
        EXPECT_EQ (descriptionsIn (xml.get()).size(), c.plugins) << c.arguments.joinIntoString (" ");
    }
}

TEST (ScanTool, ListsEveryInstalledPluginAsTheFrameworkDoes)
{
    const auto bundles = juce::File ("/usr/lib/vst3").findChildFiles (juce::File::findDirectories, false, "*.vst3");
    // Without a minimum, an empty folder would let the loop below pass without a single
    // comparison.
    ASSERT_GE (bundles.size(), 17) << "zam-plugins is not installed";

    for (const auto& bundle : bundles)
    {
        const auto ours = descriptionsIn (written (bundle).get());
        const auto theirs = frameworkScan (bundle);

        // Equal sizes come first because the loop indexes both lists with i; the order of the
        // plug-ins within a bundle has to match too.
        ASSERT_EQ (ours.size(), theirs.size()) << bundle.getFullPathName();
        ASSERT_FALSE (ours.empty()) << bundle.getFullPathName();

        for (size_t i = 0; i < ours.size(); ++i)
        {
            const auto& a = ours[i];
            const auto& b = theirs[i];
            EXPECT_EQ (a.name, b.name);
            EXPECT_EQ (a.manufacturerName, b.manufacturerName) << a.name;
            EXPECT_EQ (a.category, b.category) << a.name;
            EXPECT_EQ (a.version, b.version) << a.name;
            EXPECT_EQ (a.uniqueId, b.uniqueId) << a.name;
            EXPECT_EQ (a.deprecatedUid, b.deprecatedUid) << a.name;
            EXPECT_EQ (a.isInstrument, b.isInstrument) << a.name;
            EXPECT_EQ (a.numInputChannels, b.numInputChannels) << a.name;
            EXPECT_EQ (a.numOutputChannels, b.numOutputChannels) << a.name;
            EXPECT_EQ (a.createIdentifierString(), b.createIdentifierString()) << a.name;
        }
    }
}

TEST (ScanTool, ReadsAShellBundleFromItsFactoryWithTheFrameworksIds)
{
    const auto bundle = fixture ("FixtureWaveShell");
    const auto ours = descriptionsIn (printed (scan ({ "VST3", bundle.getFullPathName() })).get());

    // Three effects and the instrument; the controller class is skipped.
    ASSERT_EQ (ours.size(), (size_t) 4);

    struct Expected { const char* name; const char* maker; const char* category; bool instrument; };
    // The order is part of what is checked, since entries are matched by index with both scans.
    const Expected expected[] = {
        { "Fixture Comp", "Fixture Labs", "Fx|Dynamics", false },
        { "Fixture Verb", "Fixture Factory", "Fx|Reverb", false },   // empty class vendor: the factory's
        { "Fixture EQ", "Fixture Labs", "Fx|EQ", false },
        { "Fixture Synth", "Fixture Labs", "Instrument|Synth", true },
    };

    const auto theirs = frameworkScan (bundle);
    ASSERT_EQ (theirs.size(), (size_t) 4);

    for (size_t i = 0; i < 4; ++i)
    {
        const auto& d = ours[i];
        EXPECT_EQ (d.name, expected[i].name);
        EXPECT_EQ (d.descriptiveName, expected[i].name);
        EXPECT_EQ (d.manufacturerName, expected[i].maker) << d.name;
        EXPECT_EQ (d.category, expected[i].category) << d.name;
        EXPECT_EQ (d.isInstrument, expected[i].instrument) << d.name;
        EXPECT_EQ (d.version, "1.2.3");
        EXPECT_EQ (d.pluginFormatName, "VST3");
        EXPECT_EQ (d.fileOrIdentifier, bundle.getFullPathName());
        EXPECT_TRUE (d.hasSharedContainer);
        // The class information in a VST3 factory has no channel counts, so they stay 0 for a
        // shell read that way.
        EXPECT_EQ (d.numInputChannels, 0);
        EXPECT_EQ (d.numOutputChannels, 0);

        // The class ids hash exactly as in the framework's scan of the same module
        // (one id has bytes of 0x80 and above, where signed and unsigned differ).
        EXPECT_EQ (theirs[i].name, d.name);
        EXPECT_EQ (d.uniqueId, theirs[i].uniqueId) << d.name;
        EXPECT_EQ (d.deprecatedUid, theirs[i].deprecatedUid) << d.name;
        // If the two ids were equal, the checks above could not tell one stored in place of the
        // other.
        EXPECT_NE (d.uniqueId, d.deprecatedUid) << d.name;
    }
}

TEST (ScanTool, StartsWithNeitherTheDesktopNorTheNetworkLibraries)
{
    // The shared libraries the dynamic loader brings in at every start.
    const auto loaded = platform::runProcess ({ "/usr/bin/env", "LD_TRACE_LOADED_OBJECTS=1", KXQ_SCANNER_PATH }, 60000);
    // LD_TRACE_LOADED_OBJECTS makes the loader list the libraries and end without running the
    // program, so this shows what is linked at start and not what a scan might open later.
    ASSERT_TRUE (loaded.succeeded()) << loaded.output.toString();
    const auto libraries = loaded.output.toString();
    // A control for the loop below: on an empty listing, all its checks for absent names would
    // pass.
    EXPECT_TRUE (libraries.contains ("libc.so")) << libraries;

    for (auto* unwanted : { "libcurl", "libssl", "libgnutls", "libkrb5", "libgtk", "libwebkit", "libX11" })
        EXPECT_FALSE (libraries.contains (unwanted)) << unwanted;

    // A scan never talks to the display: one that cannot be reached changes nothing.
    const auto out = test::home().getChildFile ("no-display.xml");
    // Setting DISPLAY through env changes it for the scanner alone and leaves the test process's
    // own display in place.
    const auto run = platform::runProcess ({ "/usr/bin/env", "DISPLAY=:4711", KXQ_SCANNER_PATH, "VST3",
                                             "/usr/lib/vst3/ZamComp.vst3", out.getFullPathName() }, 60000);
    EXPECT_TRUE (run.succeeded()) << run.output.toString();
    const auto found = descriptionsIn (juce::XmlDocument::parse (out).get());
    ASSERT_EQ (found.size(), (size_t) 1);
    EXPECT_EQ (found[0].name, "ZamComp");
}

TEST (ScanTool, APluginThatCrashesWhenUnloadedLeavesAWholeDocument)
{
    const auto out = test::home().getChildFile ("unload.xml");
    const auto run = scan ({ "VST3", fixture ("FixtureUnloadCrash").getFullPathName(), out.getFullPathName() });

    // The scanner ends as soon as its answer is written, without unloading
    // the plug-in: the crash never comes and the run ends normally.
    EXPECT_TRUE (run.succeeded());
    // The exit status alone would not show a cut-off file; parsing it and finding the plug-in
    // does.
    const auto found = descriptionsIn (juce::XmlDocument::parse (out).get());
    ASSERT_EQ (found.size(), (size_t) 1);
    EXPECT_EQ (found[0].name, "Fixture Farewell");
}

TEST (ScanTool, APluginThatCrashesTheScannerLeavesNoDocument)
{
    const auto out = test::home().getChildFile ("out.xml");
    const auto run = scan ({ "VST3", fixture ("FixtureCrash").getFullPathName(), out.getFullPathName() });

    // The crash must reach the caller as a signal, not turned into an exit code, and the missing
    // file leaves nothing that could be taken for an answer.
    EXPECT_EQ (run.ending, platform::ProcessRun::Ending::signalled);
    EXPECT_EQ (run.signal, SIGSEGV);
    EXPECT_FALSE (out.exists());
}
}
}
