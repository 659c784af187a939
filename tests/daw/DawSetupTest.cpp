// Adapter installation, Live's Library.cfg and FL's MIDI registration in reg.xml.

#include "tests/daw/DawFixture.h"

#include "daw/DawSetup.h"
#include "library/StoragePaths.h"

#include <csignal>
#include <sys/resource.h>

namespace studio::test
{
namespace
{
const juce::File scripts (KXQ_TEST_SCRIPTS);

// The default library, expected as an install target even when no Library.cfg names it.
juce::File userLibrary() { return dawpaths::music().getChildFile ("Ableton/User Library"); }

/** While it lives, no file of this process may grow: writing one fails
    (a full disk, also for root, who passes every permission check). */
struct FileGrowthBlocked
{
    FileGrowthBlocked()
    {
        ::getrlimit (RLIMIT_FSIZE, &saved);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, the
        // write simply fails with an error the code under test can handle.
        previous = ::signal (SIGXFSZ, SIG_IGN);
        // Starts from the saved values so that only the soft limit drops to 0. A lowered hard
        // limit could not be raised again without root.
        rlimit none = saved;
        none.rlim_cur = 0;
        ::setrlimit (RLIMIT_FSIZE, &none);
    }

    // The limit goes back first and the signal handler second; the other way round, a write in
    // between could still end the process.
    ~FileGrowthBlocked()
    {
        ::setrlimit (RLIMIT_FSIZE, &saved);
        ::signal (SIGXFSZ, previous);
    }

    rlimit saved {};
    void (*previous) (int) = nullptr;
};

// Path and name are pasted in unescaped, so they must not contain quotes, ampersands or angle
// brackets.
void writeLibraryConfig (const juce::String& version, const juce::String& path, const juce::String& name)
{
    writeBytes (dawpaths::livePreferences().getChildFile (version).getChildFile ("Library.cfg"),
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton>\n <ContentLibrary>\n  <UserLibrary>\n"
                "   <LibraryProject>\n    <ProjectPath Value=\"" + path + "\" />\n    <ProjectName Value=\"" + name + "\" />\n"
                "   </LibraryProject>\n  </UserLibrary>\n </ContentLibrary>\n</Ableton>\n");
}

// Has two "MIDI input" keys. The one directly below MIDI has another device but no KXQ Studio
// entry; the one inside the Studio profile has the entry, switched off and with only two of its
// values. One file thus covers both adding an entry and completing one.
const char* const realisticRegistry = R"(<?xml version="1.0" encoding="UTF-8"?>
<Registry Version="2">
  <Key Name="General">
    <Value Name="Version" Type="2">21.2.3</Value>
    <Value Name="LastProject" Type="2">/Users/me/Documents/Song.flp</Value>
  </Key>
  <Key Name="MIDI">
    <Value Name="SyncOutput" Type="1">0</Value>
    <Key Name="MIDI input">
      <Key Name="USB Keyboard">
        <Value Name="Type" Type="2">0</Value>
        <Value Name="Enabled" Type="2">1</Value>
      </Key>
    </Key>
    <Key Name="Profiles">
      <Key Name="Studio">
        <Key Name="MIDI input">
          <Key Name="KXQ Studio">
            <Value Name="Type" Type="2">-3</Value>
            <Value Name="Enabled" Type="2">0</Value>
          </Key>
        </Key>
      </Key>
    </Key>
  </Key>
</Registry>
)";

// Looks at direct children only and gives an empty string when none has the name. With duplicates
// the last one counts, as the loop does not stop at a match.
juce::String valueIn (juce::XmlElement& key, const juce::String& name)
{
    juce::String text;

    for (auto* child : key.getChildIterator())
        if (child->getStringAttribute ("Name") == name)
            text = child->getAllSubText();

    return text;
}

using DawSetup = DawFixture;

TEST_F (DawSetup, InstallsBothAdapters)
{
    EXPECT_EQ (installDawScripts (scripts), "FL and Live adapters installed. Logic uses native Audio Unit controls.");
    EXPECT_TRUE (dawpaths::flAdapterFolder().getChildFile ("device_KXQ_Studio.py").existsAsFile());
    EXPECT_TRUE (userLibrary().getChildFile ("Remote Scripts/KXQ_Studio_Live/__init__.py").existsAsFile());
    // The result is also kept in a text file: the same sentence, followed by a CRLF line end.
    EXPECT_EQ (readBytes (StoragePaths::support().getChildFile ("connection-setup.txt")),
               "FL and Live adapters installed. Logic uses native Audio Unit controls.\r\n");

    // installing again overwrites
    writeBytes (dawpaths::flAdapterFolder().getChildFile ("device_KXQ_Studio.py"), "old");
    installDawScripts (scripts);
    EXPECT_NE (readBytes (dawpaths::flAdapterFolder().getChildFile ("device_KXQ_Studio.py")), "old");
}

// A library root is ProjectPath plus ProjectName. The two valid configs name the same folder,
// which must be listed once, after the default library. Left out are a relative path, names that
// contain a slash or are "..", a file that is not XML, and a preferences folder that does not
// start with "Live".
TEST_F (DawSetup, LiveLibrariesFromLibraryConfig)
{
    const auto shared = home().getChildFile ("Shared");
    writeLibraryConfig ("Live 11.3.4", shared.getFullPathName(), "User Library");
    writeLibraryConfig ("Live 12.0", shared.getFullPathName(), "User Library");
    writeLibraryConfig ("Live 10.1", "relative/path", "User Library");
    writeLibraryConfig ("Live 9.7", shared.getFullPathName(), "../Escape");
    writeLibraryConfig ("Live 9.6", shared.getFullPathName(), "a/b");
    writeLibraryConfig ("Live 9.5", shared.getFullPathName(), "..");
    writeBytes (dawpaths::livePreferences().getChildFile ("Live 9.1/Library.cfg"), "not xml");
    writeLibraryConfig ("Other 1.0", home().getChildFile ("Other").getFullPathName(), "Lib");

    juce::StringArray expected;
    expected.add (userLibrary().getFullPathName());
    expected.add (shared.getChildFile ("User Library").getFullPathName());
    EXPECT_EQ (liveLibraryRoots(), expected);

    EXPECT_EQ (installDawScripts (scripts), "FL and Live adapters installed. Logic uses native Audio Unit controls.");
    EXPECT_TRUE (shared.getChildFile ("User Library/Remote Scripts/KXQ_Studio_Live/KXQStudioLive.py").existsAsFile());
    EXPECT_FALSE (shared.getChildFile ("Escape").exists());
    EXPECT_FALSE (home().getChildFile ("Other").exists());
}

TEST_F (DawSetup, OneFailedLibraryFailsTheInstallAndKeepsTheOthers)
{
    const auto broken = home().getChildFile ("Broken");
    writeLibraryConfig ("Live 12.0", broken.getFullPathName(), "User Library");
    // A plain file blocks the folder the adapter needs. Unlike withdrawn permissions, this also
    // stops a process running as root.
    writeBytes (broken.getChildFile ("User Library/Remote Scripts"), "a file where the folder goes");

    EXPECT_EQ (installDawScripts (scripts), "A DAW adapter could not be installed. Check Documents and Music folder access.");
    // One failure decides the message, but the default library and FL's folder must still have
    // received their files.
    EXPECT_TRUE (userLibrary().getChildFile ("Remote Scripts/KXQ_Studio_Live/__init__.py").existsAsFile());
    EXPECT_TRUE (dawpaths::flAdapterFolder().getChildFile ("device_KXQ_Studio.py").existsAsFile());
}

TEST_F (DawSetup, RegistersTheMidiInputInEveryKey)
{
    const auto settings = dawpaths::flSettings();
    const auto backup = settings.getSiblingFile ("reg.kxq-studio-backup.xml");
    settings.getParentDirectory().deleteRecursively();
    writeBytes (settings, realisticRegistry);

    EXPECT_EQ (configureFlWhenClosed(), "FL Studio connection configured automatically.");
    EXPECT_EQ (readBytes (backup), realisticRegistry);

    auto root = juce::parseXML (settings);
    ASSERT_NE (root, nullptr);
    juce::Array<juce::XmlElement*> keys;
    findNamed (*root, "MIDI input", keys);
    // The search goes through all levels, so it finds the key below MIDI as well as the one inside
    // the profile.
    ASSERT_EQ (keys.size(), 2);

    for (auto* key : keys)
    {
        juce::Array<juce::XmlElement*> entries;
        findNamed (*key, "KXQ Studio", entries);
        // Exactly one entry in each key: the profile's existing entry is completed, not doubled.
        ASSERT_EQ (entries.size(), 1);
        auto& entry = *entries.getFirst();

        // In the profile "Enabled" was 0 and has to become 1, and the four values it lacked have
        // to appear; in the other key all six are new.
        for (const auto& [name, text] : { std::pair<const char*, const char*> { "Type", "-3" }, { "ScriptFolder", "KXQ Studio" },
                                          { "IDString", "-" }, { "ConnectionCounter", "1" }, { "Port", "-1" },
                                          { "Enabled", "1" } })
            EXPECT_EQ (valueIn (entry, name), juce::String (text)) << name;
    }

    // the rest of the file is kept
    EXPECT_EQ (root->getStringAttribute ("Version"), "2");
    EXPECT_EQ (valueIn (*root->getChildByAttribute ("Name", "General"), "LastProject"), "/Users/me/Documents/Song.flp");
    EXPECT_EQ (valueIn (*keys[0]->getChildByAttribute ("Name", "USB Keyboard"), "Type"), "0");
    EXPECT_EQ (root->getChildByAttribute ("Name", "MIDI")->getChildByAttribute ("Name", "SyncOutput")->getStringAttribute ("Type"), "1");

    // a correct file is not rewritten
    const auto written = readBytes (settings);
    // The comment is a marker. Writing the parsed tree back would lose it, so finding it
    // afterwards shows that the file was not written at all.
    writeBytes (settings, written + "<!-- untouched -->");
    EXPECT_EQ (configureFlWhenClosed(), "FL Studio connection configured automatically.");
    EXPECT_EQ (readBytes (settings), written + "<!-- untouched -->");

    // a corrected value rewrites it; the first backup stays
    {
        juce::Array<juce::XmlElement*> entries;
        findNamed (*root, "KXQ Studio", entries);
        ASSERT_EQ (entries.size(), 2);
        auto* enabled = entries[1]->getChildByAttribute ("Name", "Enabled");
        // addTextElement() appends, so without this the value would read "10" instead of "0".
        enabled->deleteAllTextElements();
        enabled->addTextElement ("0");
        ASSERT_TRUE (root->writeTo (settings));
    }

    EXPECT_EQ (configureFlWhenClosed(), "FL Studio connection configured automatically.");
    // Both sides are parsed and printed the same way, so only the contents count, not the layout
    // of the file.
    EXPECT_EQ (juce::parseXML (settings)->toString(), juce::parseXML (written)->toString());
    // The backup still holds the file from before the first registration, not the state changed
    // just now.
    EXPECT_EQ (readBytes (backup), realisticRegistry);
}

TEST_F (DawSetup, RegistrationFailures)
{
    const auto settings = dawpaths::flSettings();
    settings.getParentDirectory().deleteRecursively();

    EXPECT_EQ (configureFlWhenClosed(), "FL Studio settings not found.");
    writeBytes (settings, "not a settings file");
    EXPECT_EQ (configureFlWhenClosed(), "FL Studio settings not found.");
    // A readable registry without a MIDI key gets a different answer: the file is there, but has
    // no place for the entry yet.
    writeBytes (settings, "<Registry><Key Name=\"General\"/></Registry>");
    EXPECT_EQ (configureFlWhenClosed(), "Waiting for FL Studio to create its MIDI settings.");

    writeBytes (settings, realisticRegistry);
    const auto backup = settings.getSiblingFile ("reg.kxq-studio-backup.xml");
    // With a folder in place of the backup file no copy can be made, and the settings must then
    // stay as they were.
    blockWithFolder (backup);
    EXPECT_EQ (configureFlWhenClosed(), "Could not back up FL Studio MIDI settings.");
    EXPECT_EQ (readBytes (settings), realisticRegistry);

    // the backup exists, but the disk takes no new settings file
    backup.deleteRecursively();
    // With a backup already in place that step passes, so the failure can only come from saving
    // the new settings.
    writeBytes (backup, realisticRegistry);
    {
        // The inner scope ends the block on file growth before the checks that follow.
        const FileGrowthBlocked blocked;
        EXPECT_EQ (configureFlWhenClosed(), "Could not save FL Studio MIDI connection settings.");
    }
    EXPECT_EQ (readBytes (settings), realisticRegistry);
    // The two files are reg.xml and its backup; a third would be the remains of the failed save.
    EXPECT_EQ (settings.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 2) << "no temporary file left";

    EXPECT_EQ (configureLiveWhenClosed(),
               "Live adapter installed. Choose KXQ_Studio_Live in a free Control Surface slot in Live Settings > Link, "
               "Tempo & MIDI. Input and Output can stay None.");
}

using DawSetupPoll = DawFixture;

// Registration is tried by state() itself, but only when more than 10000 ms have passed and FL is
// not running.
TEST_F (DawSetupPoll, StateRegistersFlOnlyWhileItIsClosedAndEvery10s)
{
    dawpaths::flSettings().getParentDirectory().deleteRecursively();
    make();
    daw->state();
    EXPECT_EQ (daw->setupMessage, "FL Studio settings not found.");

    writeBytes (dawpaths::flSettings(), realisticRegistry);
    // Exactly 10000 ms is not enough: the file is valid by now, yet the old message stays and
    // nothing is written.
    clock->advance (10000);
    daw->state();
    EXPECT_EQ (daw->setupMessage, "FL Studio settings not found.");
    EXPECT_EQ (readBytes (dawpaths::flSettings()), realisticRegistry);

    workspace->add (flPid, "com.image-line.flstudio");
    // Now 10001 ms have passed, so the interval no longer holds registration back and only the
    // running FL does.
    clock->advance (1);
    daw->state();
    EXPECT_EQ (readBytes (dawpaths::flSettings()), realisticRegistry) << "never while FL runs";

    workspace->apps.clear();
    // A full interval again, so the result does not depend on whether the call made while FL was
    // running restarted the wait.
    clock->advance (10001);
    daw->state();
    EXPECT_EQ (daw->setupMessage, "FL Studio connection configured automatically.");
    EXPECT_NE (readBytes (dawpaths::flSettings()), realisticRegistry);
}
}
}
