/*
 * Keeps recipes as JSON files in one folder, with an optional preset file beside each, and turns
 * an id into a path only after checking it. Changes go through write(), which picks the file from
 * the id inside the recipe; rename and importFl first load the recipe with find(). list() keeps
 * its own cache of parsed recipes, refreshed when the folder watch reports a change, so the
 * writing methods never have to update it.
 */
#include "library/BrowserPresets.h"

#include "parse/FileBytes.h"
#include "parse/FolderFiles.h"
#include "parse/GuardedParse.h"

#include "library/TextFiles.h"

#include <sys/stat.h>

namespace studio
{
namespace
{
// These texts are stored in the recipe files, and save compares chainType with them: with a
// changed text, it would refuse to overwrite chains saved earlier.
const char* const chainType = "Chain recipe";
const char* const presetType = "Plugin preset";

juce::String cleanName (const juce::String& name)
{
    // Trimming comes first so that leading spaces do not use up the 80 characters.
    return name.trim().substring (0, BrowserPresets::maxNameLength);
}

/** The recipe format this store reads and writes: "schema" is the whole number 1, not "1", 1.0 or true. */
bool hasCurrentSchema (const juce::var& recipe)
{
    const auto schema = recipe.getProperty ("schema", {});
    return (schema.isInt() || schema.isInt64()) && (juce::int64) schema == 1;
}

juce::String now()
{
    return juce::Time::getCurrentTime().toISO8601 (true);
}
}

BrowserPresets::BrowserPresets (const juce::File& folder)
    : directory (folder)
{
    directory.createDirectory();
}

bool BrowserPresets::isValidId (const juce::String& id)
{
    return id.isNotEmpty() && id.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-");
}

juce::File BrowserPresets::metadata (const juce::String& id) const
{
    // The check must come before getChildFile, which would follow "../" or an absolute path out of
    // the folder. The empty File returned otherwise does not exist, so find and remove stop there.
    return isValidId (id) ? directory.getChildFile (id + ".json") : juce::File();
}

juce::File BrowserPresets::payload (const juce::String& id) const
{
    return isValidId (id) ? directory.getChildFile (id + ".fst") : juce::File();
}

juce::var BrowserPresets::find (const juce::String& id) const
{
    const auto file = metadata (id);

    if (! file.existsAsFile())
        return {};

    // Parsed afresh instead of taken from list()'s cache, so rename and importFl can change the
    // object without altering one that list() has handed out.
    auto recipe = guarded::parseJsonFile (file);

    // A recipe file copied by hand still holds the id of the one it came
    // from: the recipe is the file's, so every change goes back to this file.
    if (auto* object = recipe.getDynamicObject())
        object->setProperty ("id", id);

    return recipe;
}

juce::var BrowserPresets::list() const
{
    if (watch == nullptr)
        watch = std::make_unique<platform::FolderWatch> (directory);

    // On the first call lastList is still void, so the folder is scanned whatever the watch says.
    // Later the array is copied, but the recipe objects in it are shared.
    if (! watch->changed() && lastList.isArray())
        return *lastList.getArray();

    juce::Array<juce::var> recipes;
    std::map<juce::String, Listed> seen;

    for (const auto& file : guarded::filesIn (directory, "*.json"))
    {
        // Only a file named by a valid id can be acted on from the list.
        const auto id = file.getFileNameWithoutExtension();

        if (! isValidId (id))
            continue;

        struct stat info {};

        // No recipe of ten plug-ins comes near this; a file that does would
        // be read and sent to the page with every state push.
        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || info.st_size > maxRecipeBytes)
            continue;

        // Time in nanoseconds, size and inode together stand for the file's content. The inode
        // also reveals a file that was replaced by another of equal size and time. Present-day
        // times come to about 1.7e18, well within 64 bits.
        Listed entry { (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec,
                       (juce::int64) info.st_size, (juce::int64) info.st_ino, {} };

        // Read a recipe again only when its file changed.
        const auto known = listed.find (file.getFullPathName());

        if (known != listed.end() && known->second.modified == entry.modified
            && known->second.size == entry.size && known->second.inode == entry.inode)
        {
            entry.recipe = known->second.recipe;
        }
        else
        {
            entry.recipe = guarded::parseJsonFile (file);

            if (auto* object = entry.recipe.getDynamicObject())
                object->setProperty ("id", id);
        }

        // A file that fails to parse or has another schema is left out of the result but still
        // remembered below, so it is not parsed again until it changes.
        if (entry.recipe.isObject() && hasCurrentSchema (entry.recipe))
            recipes.add (entry.recipe);

        seen.emplace (file.getFullPathName(), std::move (entry));
    }

    // Replacing the whole map drops the entries of files that are gone.
    listed = std::move (seen);
    lastList = recipes;
    return recipes;
}

juce::String BrowserPresets::write (const juce::var& recipe) const
{
    const auto id = recipe.getProperty ("id", {}).toString();

    if (! isValidId (id))
        return {};

    return replaceFileJson (metadata (id), recipe) ? id : juce::String();
}

juce::String BrowserPresets::save (const juce::String& name,
                                   const juce::StringArray& ids,
                                   const std::vector<CatalogEntry>& catalog,
                                   const juce::String& existing) const
{
    // An id given for overwriting must already belong to a chain recipe. A missing file gives a
    // void recipe with an empty type, so it is refused too, and an imported preset cannot be
    // turned into a chain.
    if (existing.isNotEmpty() && find (existing).getProperty ("type", {}).toString() != chainType)
        return {};

    if (name.trim().isEmpty() || ids.isEmpty() || ids.size() > maxPlugins)
        return {};

    juce::Array<juce::var> plugins;

    // Keeps the order of the ids, and an id may occur twice. One that is unknown, an instrument or
    // of another format refuses the whole chain before anything is written.
    for (const auto& id : ids)
    {
        const auto found = std::find_if (catalog.begin(), catalog.end(),
                                         [&] (const CatalogEntry& e) { return e.id == id; });

        if (found == catalog.end()
            || (found->format != "VST3" && found->format != "AudioUnit")
            || found->description.isInstrument)
            return {};

        auto* plugin = new juce::DynamicObject();
        plugin->setProperty ("id", found->id);
        plugin->setProperty ("name", found->name);
        plugin->setProperty ("format", found->format);
        plugins.add (juce::var (plugin));
    }

    // Built from nothing even when overwriting, so any other property of the old recipe is lost;
    // rename, in contrast, keeps them. A new Uuid is written as lowercase hex digits, which
    // isValidId accepts.
    auto* recipe = new juce::DynamicObject();
    recipe->setProperty ("schema", 1);
    recipe->setProperty ("id", existing.isNotEmpty() ? existing : juce::Uuid().toString());
    recipe->setProperty ("name", cleanName (name));
    recipe->setProperty ("type", chainType);
    recipe->setProperty ("daw", "Any supported DAW");
    recipe->setProperty ("plugins", plugins);
    recipe->setProperty ("updated", now());

    return write (juce::var (recipe));
}

BrowserPresets::FlPresetFile BrowserPresets::readFlPreset (const juce::File& file)
{
    FlPresetFile preset;
    preset.name = file.getFileNameWithoutExtension();

    // The extension is tested first, in any letter case, so other files are not opened. Clearing
    // the bytes marks a refusal, even if a failed read left some behind; importFl relies on that.
    if (! file.hasFileExtension ("fst")
        || guarded::readFileBytes (file, preset.bytes, (size_t) maxPresetBytes) != guarded::FileRead::read)
        preset.bytes.clear();

    return preset;
}

juce::String BrowserPresets::importFl (const juce::String& name, const CatalogEntry& entry, const FlPresetFile& preset) const
{
    if (preset.bytes.empty() || preset.bytes.size() > (size_t) maxPresetBytes || entry.description.isInstrument)
        return {};

    const auto recipeName = name.isNotEmpty() ? name : preset.name;
    // A catalog holding just this entry lets save apply its own format and name checks, and the
    // empty last argument makes it create a new id.
    const auto id = save (recipeName, juce::StringArray (entry.id), { entry }, {});

    if (id.isEmpty())
        return {};

    // From here on a recipe file exists, so each later failure must remove both files; deleting a
    // payload that was never written does no harm.
    const auto rollBack = [&]
    {
        metadata (id).deleteFile();
        payload (id).deleteFile();
    };

    const auto written = writeFileWith (payload (id), [&preset] (juce::OutputStream& out)
    {
        return out.write (preset.bytes.data(), preset.bytes.size());
    });

    if (! written)
    {
        rollBack();
        return {};
    }

    // The recipe becomes a plug-in preset only now that its payload is on disk. Until this write
    // it is stored as a chain, so a recipe of the preset type is not written ahead of its file.
    auto recipe = find (id);

    if (auto* object = recipe.getDynamicObject())
        object->setProperty ("type", presetType);

    if (! recipe.isObject() || write (recipe).isEmpty())
    {
        rollBack();
        return {};
    }

    return id;
}

bool BrowserPresets::remove (const juce::String& id) const
{
    const auto recipeFile = metadata (id);

    if (! recipeFile.existsAsFile())
        return false;

    // The recipe goes first: a failed delete must not leave a recipe whose
    // preset is gone.
    if (! recipeFile.deleteFile())
        return false;

    // Chain recipes have no payload, so the result is ignored. A payload left behind does not show
    // up in list(), which looks for JSON files only.
    payload (id).deleteFile();
    return true;
}

bool BrowserPresets::rename (const juce::String& id, const juce::String& name) const
{
    auto recipe = find (id);
    auto* object = recipe.getDynamicObject();

    // The object is null when the id is invalid or the file is missing or unreadable, so rename
    // never creates a recipe.
    if (object == nullptr || name.trim().isEmpty())
        return false;

    object->setProperty ("name", cleanName (name));
    object->setProperty ("updated", now());
    return write (recipe).isNotEmpty();
}
}
