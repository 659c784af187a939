/*
 * Searches for installed plug-ins on a background thread, has a separate scanner process examine
 * them one at a time, and merges its answers into the catalog. startScan raises the generation and
 * starts the thread; findJobs turns the formats' search locations into jobs, and run works through
 * them in order. Two lists on disk hold the paths that later scans skip. Merges run as callbacks
 * on the message thread, which first check the shared alive flag and the generation, and run waits
 * for each one before it lists the file as done.
 */
#include "library/ScanJob.h"
#include "parse/FolderFiles.h"
#include "parse/GuardedParse.h"

#include "library/PluginSearch.h"
#include "library/ScanLists.h"
#include "library/StoragePaths.h"
#include "library/TextFiles.h"
#include "platform/Subprocess.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace studio
{
namespace
{
constexpr int scanLimitMs = 20000;
constexpr int shellScanLimitMs = 120000;

const char* const crashListName = "ScanCrashes.txt";
const char* const doneListName = "scanned-files.txt";
// A marker file that exists means its purge has run, so a new marker name makes that purge run
// once more.
const char* const shellMarkerName = "waves-factory-rescan-v2.txt";
const char* const protectedMarkerName = "protected-host-rescan-v1.txt";
const char* const lastScanName = "last-scan.xml";

// tag and path are passed to the scanner, and path is also the key in both lists; name is only
// shown as progress.
struct Job
{
    juce::String tag, path, name;
};

/** The scanner sits in Contents/Resources beside the folder of the running executable. */
juce::File scannerExecutable()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getParentDirectory()
        .getChildFile ("Resources/KXQStudioScan");
}

// Matches anywhere in the path, so a folder name counts too. A match gives the longer time limit
// and sends an empty answer to the crash list instead of the done list.
bool isShellPath (const juce::String& path)
{
    return path.containsIgnoreCase ("WaveShell") || path.containsIgnoreCase ("ksWV");
}

/** Runs a one-time purge of both lists when its marker file is missing. */
void purgeOnce (const juce::File& support, const char* marker, ScanList& first, ScanList& second,
                const juce::StringArray& words)
{
    const auto markerFile = support.getChildFile (marker);

    if (markerFile.existsAsFile())
        return;

    first.removeContaining (words);
    second.removeContaining (words);
    support.createDirectory();
    first.rewrite();
    second.rewrite();
    // Written last, so a purge cut short before this line is repeated by the next scan.
    replaceFileText (markerFile, "1");
}

// An empty result can also mean that shouldEnd turned true, so the caller has to ask shouldEnd
// again before taking it as no plug-ins.
std::vector<Job> findJobs (juce::AudioPluginFormatManager& formats, const std::function<bool()>& shouldEnd,
                           juce::StringArray& leftOut)
{
    std::vector<Job> jobs;
    std::set<juce::String> taken;

    for (auto* format : formats.getFormats())
    {
        if (shouldEnd())
            return {};

        const auto tag = format->getName().containsIgnoreCase ("AudioUnit") ? "AudioUnit" : "VST3";
        juce::StringArray paths;

        if (juce::String (tag) == "VST3")
        {
            const auto locations = format->getDefaultLocationsToSearch();
            juce::StringArray folders;

            for (int i = 0; i < locations.getNumPaths(); ++i)
                folders.add (locations[i].getFullPathName());

            auto search = searchVst3Folders (folders, shouldEnd);
            paths = std::move (search.found);
            leftOut.addArray (search.leftOut);
        }
        else
        {
            paths = format->searchPathsForPlugins (format->getDefaultLocationsToSearch(), true, false);
        }

        for (const auto& path : paths)
        {
            if (path.containsIgnoreCase (",appl") || ! taken.insert (path).second)
                continue;

            auto name = format->getNameOfPluginFromIdentifier (path);

            // A name with a comma is taken for a raw identifier. For
            // "AudioUnit:Effects/aufx,abcd,Efgh" the part after the last slash still has commas,
            // so the next test puts a general name in its place, while "/Plug-Ins/Echo.vst3"
            // becomes "Echo".
            if (name.isEmpty() || name == path || name.containsChar (','))
                name = juce::File::createFileWithoutCheckingPath (path).getFileNameWithoutExtension();

            if (name.containsChar (','))
                name = "Audio Unit";

            jobs.push_back ({ tag, path, name });
        }
    }

    return jobs;
}

/** The PLUGINS document of a finished run: the output file, else the
    document within the process output. */
std::unique_ptr<juce::XmlElement> readResults (const juce::File& lastScan, const juce::MemoryBlock& output)
{
    if (auto xml = guarded::parseXmlFile (lastScan))
        return xml;

    const auto text = juce::String::fromUTF8 ((const char*) output.getData(), (int) output.getSize());
    const auto start = text.indexOfIgnoreCase ("<PLUGINS");

    if (start < 0)
        return nullptr;

    return guarded::parseXml (text.substring (start));
}

/** The outcome of one merge callback, awaited by the scan thread. */
struct MergeTicket
{
    // A ticket is shared by both threads, because the scan thread may stop waiting and return
    // before the callback runs.
    enum State { pending, saved, notSaved, dropped };
    std::atomic<int> state { pending };
    juce::WaitableEvent done;

    void finish (State s)
    {
        state.store (s);
        done.signal();
    }
};
}

PluginCatalog::ScanJob::ScanJob (PluginCatalog& owner, juce::AudioPluginFormatManager& formatManager, int scanGeneration)
    : juce::Thread ("KXQ Studio Scan"), catalog (owner), formats (formatManager), generation (scanGeneration)
{
}

PluginCatalog::ScanJob::~ScanJob() = default;

// Does nothing while a scan is running. The previous job is cleared away first, and the raised
// generation makes callbacks still queued by that scan do nothing.
void PluginCatalog::startScan (juce::AudioPluginFormatManager& formats)
{
    if (scanning.exchange (true))
        return;

    // The previous thread may still be on its way out after posting its end, and it has to stop
    // before its ScanJob is replaced below.
    if (job != nullptr)
    {
        job->signalThreadShouldExit();
        job->stopThread (2000);
    }

    // A catalog whose last save failed is saved again first; failing again,
    // the user is told once in this scan.
    unsavedTold = false;

    if (unsaved.load())
        saveCache();

    alive->store (true);
    const auto scanGeneration = ++generation;

    setProgress ("Finding plugins");
    eta.exchange (0);

    job = std::make_unique<ScanJob> (*this, formats, scanGeneration);
    job->startThread();
}

// Purges the lists, finds the jobs, then skips each job, lists it as failed or empty, or merges
// its entries. When told to end it returns without posting a finish, and a job cut short stays off
// both lists.
void PluginCatalog::ScanJob::run()
{
    // Copies for the callbacks, which may run after this job is gone: alive is shared, while owner
    // is a plain pointer that they use only after finding alive true.
    const auto alive = catalog.alive;
    auto* const owner = &catalog;
    const auto scanGeneration = generation;

    const auto shouldEnd = [this, alive] { return threadShouldExit() || ! alive->load(); };

    // Posts the end of the scan; a status text given here stays visible after it.
    const auto postFinish = [alive, owner, scanGeneration] (const juce::String& status)
    {
        juce::MessageManager::callAsync ([alive, owner, scanGeneration, status]
        {
            if (! alive->load() || owner->generation.load() != scanGeneration)
                return;

            owner->finishScan();

            if (status.isNotEmpty())
                owner->setProgress (status);
        });
    };

    const auto scanner = scannerExecutable();
    const auto support = PluginCatalog::supportDir();
    const auto lastScan = support.getChildFile (lastScanName);

    ScanList crashes (support.getChildFile (crashListName));
    ScanList done (support.getChildFile (doneListName));

    // Both purges run before the lists are first consulted, so a purged path can be examined again
    // in this same scan.
    purgeOnce (support, shellMarkerName, crashes, done, { "WaveShell", "ksWV" });

    std::set<juce::String> catalogued;

    for (const auto& entry : catalog.snapshot())
        catalogued.insert (entry.description.fileOrIdentifier);

    purgeOnce (support, protectedMarkerName, done, crashes, { "AutoTune", "Auto-Tune", "Anta", "KXQ Rack" });

    if (! scanner.existsAsFile())
    {
        catalog.setProgress ("Scanner helper missing");
        postFinish ("Scanner helper missing");
        return;
    }

    juce::StringArray leftOut;
    const auto jobs = findJobs (formats, shouldEnd, leftOut);

    if (shouldEnd())
        return;

    catalog.setSearchNotice (leftOutNotice (leftOut));

    const auto count = (int) jobs.size();
    catalog.setScanCount (0, count);
    catalog.setEta (0);

    if (count == 0)
    {
        postFinish ({});
        return;
    }

    // Jobs still to examine after each index, counted once: during the run
    // the lists only gain the path of the job in hand, and no two jobs share a path.
    std::vector<int> unlistedAfter (jobs.size(), 0);

    // Runs from the end, each slot taking its successor's count plus one if that successor is on
    // neither list. With three jobs of which only the middle one is listed, slot 2 stays 0, slot 1
    // becomes 1 and slot 0 becomes 1 + 0 = 1.
    for (auto k = jobs.size(); k-- > 1;)
        unlistedAfter[k - 1] = unlistedAfter[k]
                             + ((crashes.contains (jobs[k].path) || done.contains (jobs[k].path)) ? 0 : 1);

    int completed = 0;
    double elapsedSeconds = 0.0;

    // Multiplies the jobs left by the mean time of the runs so far. After runs of 2 and 4 seconds
    // with 5 jobs left, it gives 5 * (6 / 2) = 15 seconds.
    const auto updateEstimate = [&] (size_t current, double seconds, bool atLeastOne)
    {
        ++completed;
        elapsedSeconds += seconds;

        auto remaining = unlistedAfter[current];

        // After a failed run the estimate stays at one mean run or more, even when that was the
        // last job.
        if (atLeastOne)
            remaining = juce::jmax (1, remaining);

        catalog.setEta ((int) std::nearbyint (remaining * (elapsedSeconds / completed)));
    };

    for (size_t i = 0; i < jobs.size(); ++i)
    {
        if (shouldEnd())
            return;

        const auto& job = jobs[i];
        catalog.setScanCount ((int) i + 1, count);

        if (crashes.contains (job.path) || done.contains (job.path))
            continue;

        if (catalogued.count (job.path) > 0)
        {
            // Done only once plugins.xml holds it: a catalog that could not
            // be saved would lose it at quit, and the file would never be
            // examined again.
            if (! done.contains (job.path) && ! catalog.isUnsaved())
                done.append (job.path);

            continue;
        }

        catalog.setProgress (job.name);
        const auto slow = isShellPath (job.path);
        // An answer left by the previous job would otherwise be read as this one's when the
        // scanner writes nothing.
        lastScan.deleteFile();

        const auto run = platform::runProcess ({ scanner.getFullPathName(), job.tag, job.path, lastScan.getFullPathName() },
                                               slow ? shellScanLimitMs : scanLimitMs, shouldEnd);

        // Being stopped says nothing about the plug-in, so the file goes on neither list and the
        // next scan tries it.
        if (run.ending == platform::ProcessRun::Ending::stopped)
            return;

        // A scanner that wrote its whole answer and then died (a plug-in
        // that crashes while unloading) still gave its answer: a signal
        // counts as a crash only when there is no complete document.
        std::unique_ptr<juce::XmlElement> xml;

        if (run.succeeded())
            xml = readResults (lastScan, run.output);
        else if (run.ending == platform::ProcessRun::Ending::signalled)
        {
            if (auto answer = readResults (lastScan, run.output); answer != nullptr && answer->hasTagName ("PLUGINS"))
                xml = std::move (answer);
        }

        // A start failure, a time-out, a crash without an answer or a failure status.
        if (! run.succeeded() && xml == nullptr)
        {
            // Goes on both lists, so clearing only one of them does not bring the file back.
            crashes.append (job.path);
            done.append (job.path);
            updateEstimate (i, run.milliseconds / 1000.0, true);
            continue;
        }

        // The scanner ended normally but gave no readable document; the file goes on neither list
        // and can be examined again next time.
        if (xml == nullptr)
            continue;

        std::vector<CatalogEntry> found;

        for (auto* child : xml->getChildIterator())
        {
            juce::PluginDescription description;

            if (description.loadFromXml (*child) && ! isHostPlugin (description))
                found.push_back (toEntry (description));
        }

        updateEstimate (i, run.milliseconds / 1000.0, false);

        if (found.empty())
        {
            if (slow)
                crashes.append (job.path);
            else
                done.append (job.path);

            continue;
        }

        for (const auto& entry : found)
            catalogued.insert (entry.description.fileOrIdentifier);

        // The file counts as done only once its entries are saved in
        // plugins.xml: a merge lost at quit leaves the file to the next scan.
        auto ticket = std::make_shared<MergeTicket>();

        const auto posted = juce::MessageManager::callAsync ([alive, owner, scanGeneration, ticket, found]
        {
            if (! alive->load() || owner->generation.load() != scanGeneration)
                ticket->finish (MergeTicket::dropped);
            else
                ticket->finish (owner->addScanned (found) ? MergeTicket::saved : MergeTicket::notSaved);
        });

        // With no callback on its way the ticket would stay pending, and only a request to end
        // would stop the wait below.
        if (! posted)
            return;

        // Waits in steps of 20 ms so that a request to end is noticed. If the message thread is
        // the one stopping this thread, the callback cannot run meanwhile, and an unlimited wait
        // would last until the stop times out.
        while (! ticket->done.wait (20))
            if (shouldEnd())
                return;

        if (ticket->state.load() == MergeTicket::saved)
            done.append (job.path);
    }

    postFinish ({});
}

namespace
{
/** One search of plug-in folders, depth first in name order. */
struct FolderSearch
{
    const PluginSearchLimits& limits;
    const std::function<bool()>& shouldEnd;
    PluginSearch result;
    // Device and node number of the folders read, which identify a folder however it is reached. A
    // node of 0 counts as unknown and is not entered.
    std::set<std::pair<dev_t, ino_t>> searched;
    std::set<juce::String> found;
    int listed = 0;
    juce::int64 names = 0;
    bool stopped = false;

    /** True once a limit is reached (the folders limit only counts where a folder is to be listed). */
    bool atLimit (const juce::File& at, bool listing)
    {
        const bool folders = listing && listed >= limits.folders, entries = names >= limits.entries;

        if (! folders && ! entries)
            return false;

        // stopped keeps this to one note, because the folders still open in the recursion can meet
        // the limit again on the way out.
        if (! std::exchange (stopped, true))
            result.leftOut.add (at.getFullPathName() + " and what comes after it (a search looks at "
                                + (folders ? juce::String (limits.folders) + " folders" : juce::String (limits.entries) + " names")
                                + " at most)");

        return true;
    }

    // Lists one folder, takes the plug-ins in it and calls itself for the other folders, with
    // depth counting the levels still allowed. With a limit of 2 the start folder has depth 2, its
    // subfolders 1 and theirs 0, and a folder found inside those is reported instead of opened.
    void search (const juce::File& folder, int depth)
    {
        if (shouldEnd() || atLimit (folder, true))
            return;

        ++listed;
        std::vector<guarded::FolderEntry> entries;
        guarded::FolderEntry itself;
        const auto read = guarded::listFolder (folder, entries, itself, limits.answerMs);
        const auto path = folder.getFullPathName();

        switch (read)
        {
            case guarded::FolderRead::missing:
            case guarded::FolderRead::notAFolder:
                return;
            case guarded::FolderRead::timedOut:
                result.leftOut.add (path + " (did not answer)");
                return;
            case guarded::FolderRead::failed:
                result.leftOut.add (path + " (could not be read)");
                return;
            case guarded::FolderRead::tooMany:
                result.leftOut.add (path + " (only its first " + juce::String ((juce::int64) guarded::maxFolderEntries)
                                    + " names were looked at)");
                break;
            case guarded::FolderRead::listed:
                break;
        }

        // A folder searched already (reached again through a link) adds nothing.
        if (itself.node != 0 && ! searched.insert ({ itself.device, itself.node }).second)
            return;

        // Name order makes the results, and the place where a limit cuts them off, independent of
        // the order in which the entries were read.
        std::sort (entries.begin(), entries.end(), [] (const auto& a, const auto& b) { return a.file < b.file; });

        for (const auto& e : entries)
        {
            if (shouldEnd() || atLimit (e.file, false))
                return;

            ++names;

            // A folder searched already is no bundle, whatever its name (~/.vst3 reached through a link).
            if (e.folder && e.node != 0 && searched.count ({ e.device, e.node }) != 0)
                continue;

            // A plug-in may be a single file or a bundle folder; a folder with this ending is
            // taken whole and not searched inside.
            if (e.file.getFileName().endsWithIgnoreCase (".vst3") && (e.regular || e.folder))
            {
                if (found.insert (e.file.getFullPathName()).second)
                    result.found.add (e.file.getFullPathName());
            }
            else if (e.folder)
            {
                if (depth <= 0)
                    result.leftOut.add (e.file.getFullPathName() + " (more than " + juce::String (limits.depth)
                                        + " folders deep)");
                else
                    search (e.file, depth - 1);
            }
        }
    }
};
}

// One FolderSearch serves all the folders, so the limits and the record of searched folders hold
// across them. Relative paths are skipped.
PluginSearch searchVst3Folders (const juce::StringArray& folders, const std::function<bool()>& shouldEnd,
                                const PluginSearchLimits& limits)
{
    // The values follow the order of FolderSearch's members, so a member added or moved there has
    // to be matched here.
    FolderSearch search { limits, shouldEnd, {}, {}, {}, 0, 0, false };

    for (const auto& folder : folders)
        if (juce::File::isAbsolutePath (folder))
            search.search (juce::File (folder), limits.depth);

    return std::move (search.result);
}

juce::String leftOutNotice (const juce::StringArray& leftOut)
{
    if (leftOut.isEmpty())
        return {};

    return (leftOut.size() == 1 ? "A plugin folder was not searched: " : "Some plugin folders were not searched: ")
           + StoragePaths::listOf (leftOut) + ". Plugins there were not looked for.";
}
}
