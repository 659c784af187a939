/*
 * Installs the adapter scripts and edits FL's XML settings, reporting each outcome as a sentence
 * instead of an error code. The installer copies one folder to FL's fixed path and another under
 * each root that liveLibraryRoots gathers from the default location and Live's config files. The
 * FL step parses the settings into a tree, adds or corrects entries in memory, and writes to disk
 * only if something differs, after making sure a backup exists.
 */
#include "daw/DawSetup.h"
#include "parse/FolderFiles.h"
#include "parse/GuardedParse.h"

#include "daw/DawPaths.h"
#include "library/StoragePaths.h"
#include "library/TextFiles.h"

namespace studio
{
namespace
{
bool copyFolder (const juce::File& source, const juce::File& destination)
{
    // A missing source folder counts as failure, so the installer reports it.
    return source.isDirectory() && guarded::copyFolderFiles (source, destination, (juce::int64) guarded::maxBytes);
}

/** ProjectName becomes a folder name under ProjectPath: one plain path
    component only, never a way out of that folder. */
bool isSingleComponent (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".."
        && ! name.containsAnyOf ("/\\") && ! name.containsChar (0);
}

// Joins the two values found under ContentLibrary/UserLibrary/LibraryProject: path "/Volumes/A"
// and name "Lib" give "/Volumes/A/Lib". A missing element yields an empty string, which
// liveLibraryRoots skips.
juce::String libraryFromConfig (const juce::File& config)
{
    const auto xml = guarded::parseXmlFile (config);

    if (xml == nullptr)
        return {};

    const auto* project = xml->getChildByName ("ContentLibrary");
    project = project != nullptr ? project->getChildByName ("UserLibrary") : nullptr;
    project = project != nullptr ? project->getChildByName ("LibraryProject") : nullptr;

    if (project == nullptr)
        return {};

    const auto* pathElement = project->getChildByName ("ProjectPath");
    const auto* nameElement = project->getChildByName ("ProjectName");

    if (pathElement == nullptr || nameElement == nullptr)
        return {};

    const auto path = pathElement->getStringAttribute ("Value");
    const auto name = nameElement->getStringAttribute ("Value");

    // An absent Value attribute reads as empty and is rejected here too; juce::File needs an
    // absolute path.
    if (! juce::File::isAbsolutePath (path) || ! isSingleComponent (name))
        return {};

    return juce::File (path).getChildFile (name).getFullPathName();
}

// Matches the Name attribute, not the tag. Among duplicates the last one wins; null means none.
juce::XmlElement* lastChildNamed (juce::XmlElement& parent, const juce::String& name)
{
    juce::XmlElement* found = nullptr;

    for (auto* child : parent.getChildIterator())
        if (child->getStringAttribute ("Name") == name)
            found = child;

    return found;
}
}

juce::StringArray liveLibraryRoots()
{
    juce::StringArray roots;
    roots.add (dawpaths::music().getChildFile ("Ableton/User Library").getFullPathName());

    auto versions = guarded::foldersIn (dawpaths::livePreferences(), "Live *");
    // Keeps the order of the roots independent of how the disk lists the folders.
    versions.sort();

    for (const auto& version : versions)
    {
        const auto root = libraryFromConfig (version.getChildFile ("Library.cfg"));

        if (root.isNotEmpty())
            roots.addIfNotAlreadyThere (root);
    }

    return roots;
}

juce::String installDawScripts (const juce::File& scripts)
{
    const auto flFolder = dawpaths::flAdapterFolder();
    // A failure here only clears flOk; the Live copies below still run.
    const bool flOk = flFolder.createDirectory().wasOk()
                   && copyFolder (scripts.getChildFile ("KXQ_Studio_FL"), flFolder);

    bool liveOk = true;

    for (const auto& root : liveLibraryRoots())
    {
        const auto destination = juce::File (root).getChildFile ("Remote Scripts/KXQ_Studio_Live");

        // copyFolder stands before && liveOk so that an earlier failure cannot skip the copy for a
        // later root.
        if (destination.createDirectory().failed())
            liveOk = false;
        else
            liveOk = copyFolder (scripts.getChildFile ("KXQ_Studio_Live"), destination) && liveOk;
    }

    const auto support = StoragePaths::support();

    const juce::String result = flOk && liveOk
        ? "FL and Live adapters installed. Logic uses native Audio Unit controls."
        : "A DAW adapter could not be installed. Check Documents and Music folder access.";

    replaceFileText (support.getChildFile ("connection-setup.txt"), result + "\n");
    return result;
}

juce::String installDawScripts()
{
    return installDawScripts (dawpaths::bundledScripts());
}

// The collected pointers belong to the tree, so they are valid only while its root lives.
void findNamed (juce::XmlElement& element, const juce::String& name, juce::Array<juce::XmlElement*>& results)
{
    if (element.hasTagName ("Key") && element.getStringAttribute ("Name") == name)
        results.add (&element);

    for (auto* child : element.getChildIterator())
        findNamed (*child, name, results);
}

juce::String configureFlWhenClosed()
{
    // Each pair is the Name attribute and the text of one Value child.
    static const std::pair<const char*, const char*> rows[] = {
        { "Type", "-3" }, { "ScriptFolder", "KXQ Studio" }, { "IDString", "-" },
        { "ConnectionCounter", "1" }, { "Port", "-1" }, { "Enabled", "1" }
    };

    const auto settings = dawpaths::flSettings();
    auto root = settings.existsAsFile() ? guarded::parseXmlFile (settings) : nullptr;

    if (root == nullptr)
        return "FL Studio settings not found.";

    juce::Array<juce::XmlElement*> keys;
    findNamed (*root, "MIDI input", keys);

    // The key is not created here; the file stays untouched until FL has written one.
    if (keys.isEmpty())
        return "Waiting for FL Studio to create its MIDI settings.";

    bool changed = false;

    for (auto* key : keys)
    {
        auto* entry = lastChildNamed (*key, "KXQ Studio");

        if (entry == nullptr)
        {
            entry = key->createNewChildElement ("Key");
            entry->setAttribute ("Name", "KXQ Studio");
            changed = true;
        }

        for (const auto& [name, text] : rows)
        {
            auto* value = lastChildNamed (*entry, name);

            if (value == nullptr)
            {
                value = entry->createNewChildElement ("Value");
                value->setAttribute ("Name", name);
                value->setAttribute ("Type", "2");
            }

            // A Value created just above has no text, so it is filled here as well. Matching text
            // leaves changed alone, so a repeated run writes nothing.
            if (value->getAllSubText() != text)
            {
                value->deleteAllTextElements();
                value->addTextElement (text);
                changed = true;
            }
        }
    }

    if (! changed)
        return "FL Studio connection configured automatically.";

    const auto backup = settings.getSiblingFile ("reg.kxq-studio-backup.xml");

    // An existing backup is never overwritten, so later runs keep the first copy. If the copy
    // fails, the settings are left as they were.
    if (! backup.existsAsFile() && ! guarded::copyRegularFile (settings, backup, (juce::int64) guarded::maxBytes).ok())
        return "Could not back up FL Studio MIDI settings.";

    if (! root->writeTo (settings))
        return "Could not save FL Studio MIDI connection settings.";

    return "FL Studio connection configured automatically.";
}

juce::String configureLiveWhenClosed()
{
    // Changes no Live settings; the user makes this choice by hand.
    return "Live adapter installed. Choose KXQ_Studio_Live in a free Control Surface slot in Live Settings > Link, "
           "Tempo & MIDI. Input and Output can stay None.";
}
}
