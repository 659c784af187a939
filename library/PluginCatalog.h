#pragma once

#include "library/CatalogEntry.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace studio
{
/** The application's list of installed plug-ins, sorted by name, with the
    state of the plug-in scan that fills it.

    Owned by the engine and built on the message thread. The readers
    (snapshot, find, progress, percent, etaSeconds) may be called from any
    thread; everything that changes the list runs on the message thread.
*/
class PluginCatalog
{
public:
    PluginCatalog();
    ~PluginCatalog();

    /** The support folder, "KXQ Studio" in the user's application-data folder (not created). */
    static juce::File supportDir();

    /** Replaces the entries with those of plugins.xml. A file counts as
        scanned only while a saved catalog holds it: whenever the catalog is
        not read whole (missing, a link to nothing, damaged, a folder), the
        done list forgets every file it does not hold. A missing file leaves
        the entries as they are. A file that cannot be read or parsed is damaged: it is moved
        aside (never written over), the entries that can still be read from
        it join the catalog, which is written as a new plugins.xml, the done list forgets
        every file that is not catalogued so the next scan examines it again,
        and takeDamageNotice() then says so. A folder in its place is no
        file of ours: it is left where it is and nothing is written there
        (each save then fails, and says so), and the done list forgets every
        file that is not catalogued. */
    void loadCache();

    /** The sentence for the user about a damaged plugins.xml found by the
        last loadCache, once; empty when there is nothing to tell. */
    juce::String takeDamageNotice();

    /** Starts a scan of the plug-in files the formats can find, unless one
        runs: a background thread runs KXQStudioScan once per file that is in
        neither scan list nor the catalog and merges what it finds. */
    void startScan (juce::AudioPluginFormatManager& formats);

    /** The scan thread (see ScanJob.h). */
    class ScanJob;

    /** True from startScan until the scan finishes or is shut down. */
    bool isScanning() const { return scanning.load(); }

    /** The scan status text; empty while idle. */
    juce::String progress() const;

    /** How far the scan is, 0 to 100. */
    int percent() const;

    /** Estimated seconds left in the scan, never negative. */
    int etaSeconds() const;

    /** A copy of every entry, in catalog order. */
    std::vector<CatalogEntry> snapshot() const;

    /** The entry with exactly this identifier, if any. */
    std::optional<CatalogEntry> find (const juce::String& identifier) const;

    /** Merges newly scanned entries (entries with an empty or known id are
        skipped) and rewrites plugins.xml. Returns false when plugins.xml could
        not be written (the entries are merged in memory all the same; the
        save is tried again when the next scan starts, and takeSaveNotice()
        says so once a scan). */
    bool addScanned (std::vector<CatalogEntry> scannedEntries);

    /** The sentence for the user about a catalog that could not be saved,
        once a scan; empty when there is nothing to tell. */
    juce::String takeSaveNotice();

    /** True while entries in memory are missing from plugins.xml (its last
        save failed): a scan then counts no file as done for being catalogued. */
    bool isUnsaved() const { return unsaved.load(); }

    /** The paths in the scan lists (scanned-files.txt, ScanCrashes.txt)
        that name nothing any more. It looks at each on its drive (~/.vst3 and
        the plug-in folders may be on one that does not answer): never on the
        message thread. */
    static juce::StringArray goneListedPaths();

    /** Drops the entries with these ids, rewrites plugins.xml, drops the
        paths gone (as goneListedPaths found them) from the scan lists, and
        writes the library export. Nothing here looks at a plug-in's file.
        Fails, changing nothing, while a scan runs or when plugins.xml cannot
        be written. */
    juce::Result removeDeletedIds (const juce::StringArray& ids, const juce::StringArray& gonePaths);

    /** Writes "Plugin Library.md" and marks the scan as ended. */
    void finishScan();

    /** Stops the scan thread and silences every callback it has queued. */
    void shutdown();

    /** Called by the scan thread. */
    void setProgress (const juce::String& text);
    void setEta (int seconds);
    void setScanCount (int scannedSoFar, int totalJobs);

    /** Replaces the entries with the given ones in the given order and writes
        the given XML text as plugins.xml when it is not empty. */
    void publish (std::vector<CatalogEntry> newEntries, const juce::String& xmlText);

    /** The Markdown text of the library export for these entries (line feeds). */
    static juce::String markdownFor (const std::vector<CatalogEntry>& entries);

    /** markdownFor as UTF-8 bytes, with CR LF line ends when crlf is true
        (exactly as replaceFileText writes markdownFor's text). */
    static std::string markdownUtf8 (const std::vector<CatalogEntry>& entries, bool crlf);

    /** The plugins.xml document text for these entries, or empty when it cannot be made. */
    static juce::String cacheXmlFor (const std::vector<CatalogEntry>& entries);

    /** Sorts entries by name, ignoring case. */
    static void sortByName (std::vector<CatalogEntry>& entries);

private:
    void keepDamagedCache (const juce::File& file, const std::vector<CatalogEntry>& catalogued, size_t recovered);

    /** Writes plugins.xml from the entries; on failure marks the catalog
        unsaved and, the first time in a scan, leaves a notice. */
    bool saveCache();

    std::shared_ptr<std::atomic<bool>> alive;
    std::unique_ptr<ScanJob> job;
    mutable juce::CriticalSection lock;
    std::vector<CatalogEntry> entries;
    juce::String progressText;
    std::atomic<int> scanned { 0 };
    std::atomic<int> total { 0 };
    std::atomic<int> eta { 0 };
    std::atomic<bool> scanning { false };
    std::atomic<int> generation { 0 };
    juce::String damageNotice;
    std::atomic<bool> unsaved { false };
    bool unsavedTold = false;
    juce::String saveNotice;

    JUCE_DECLARE_NON_COPYABLE (PluginCatalog)
};
}
