#pragma once

#include "library/CatalogEntry.h"
#include "platform/FolderWatch.h"

#include <map>
#include <memory>
#include <vector>

namespace studio
{
/** Saved chain recipes and imported FL Studio plug-in presets, one JSON file
    per recipe (id + ".json") and, for an import, its preset (id + ".fst").

    Ids hold only a-z, 0-9 and "-": any other id names no file, which keeps
    every operation inside the folder. Used on the message thread only.
*/
class BrowserPresets
{
public:
    /** Uses (and creates) the given folder. */
    explicit BrowserPresets (const juce::File& folder);

    static constexpr int maxPlugins = 10;
    static constexpr int maxNameLength = 80;
    static constexpr juce::int64 maxPresetBytes = 32 * 1024 * 1024;
    /** Recipe files larger than this are not listed. */
    static constexpr juce::int64 maxRecipeBytes = 1024 * 1024;

    /** True for a non-empty id made only of a-z, 0-9 and "-". */
    static bool isValidId (const juce::String& id);

    /** The recipe file of an id, or an empty file for an invalid id. */
    juce::File metadata (const juce::String& id) const;

    /** The parsed recipe, its "id" set to the id asked for (a copied file
        keeps the id of its original inside); void when missing or invalid. */
    juce::var find (const juce::String& id) const;

    /** The preset payload of an id, or an empty file for an invalid id. */
    juce::File payload (const juce::String& id) const;

    /** Every recipe in the folder with schema 1, in the file system's order,
        each with "id" set to its file's name; a file whose name is not a
        valid id is left out, as no operation could act on it, and so is a
        file larger than maxRecipeBytes. The folder is listed again only
        when something in it changed (FolderWatch), and a file is read
        again only when it changed: the objects are shared with later calls
        and must not be changed. */
    juce::var list() const;

    /** Writes a recipe object through a temporary file; returns its id, or empty on failure. */
    juce::String write (const juce::var& recipe) const;

    /** Saves a chain of 1 to 10 catalogued effects under a name; with an
        existing id, overwrites that chain recipe. Returns the id, or empty
        when refused. */
    juce::String save (const juce::String& name,
                       const juce::StringArray& ids,
                       const std::vector<CatalogEntry>& catalog,
                       const juce::String& existing) const;

    /** An FL Studio preset file as read for an import. */
    struct FlPresetFile
    {
        juce::String name;  // the file's name without its extension
        std::string bytes;  // all of it; empty when it was refused or could not be read
    };

    /** Reads a preset file the user chose: a regular file (or a link to one)
        with the extension "fst", 1 byte to 32 MiB long. Its drive may not
        answer: never called on the message thread. */
    static FlPresetFile readFlPreset (const juce::File& file);

    /** Imports an FL Studio preset, as readFlPreset read it, for one effect
        as a "Plugin preset" recipe. Returns the new id, or empty, leaving
        nothing behind, when refused. */
    juce::String importFl (const juce::String& name, const CatalogEntry& entry, const FlPresetFile& preset) const;

    /** Deletes a recipe and its payload; true when the recipe file was deleted. */
    bool remove (const juce::String& id) const;

    /** Gives a recipe a new name; true when it was written. */
    bool rename (const juce::String& id, const juce::String& name) const;

private:
    /** A recipe as list() last read it, with what its file looked like then. */
    struct Listed
    {
        juce::int64 modified = 0, size = 0, inode = 0;
        juce::var recipe;
    };

    juce::File directory;
    mutable std::map<juce::String, Listed> listed;
    mutable std::unique_ptr<platform::FolderWatch> watch;
    mutable juce::var lastList;
};
}
