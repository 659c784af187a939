#include "library/PluginCatalog.h"

#include "library/AsciiText.h"
#include "library/CatalogCache.h"
#include "parse/StoredFiles.h"
#include "library/ScanJob.h"
#include "library/TextFiles.h"
#include "platform/Paths.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <thread>
#include <sys/stat.h>

namespace studio
{
namespace
{
const char* const cacheFileName = "plugins.xml";
const char* const exportFileName = "Plugin Library.md";

/** The longest plugins.xml read: far beyond any real library (about 300 bytes
    a plug-in), short of what would exhaust memory. */
constexpr size_t maxCacheBytes = (size_t) 256 * 1024 * 1024;

/** The lines of a scan list. */
juce::StringArray listLines (const juce::File& listFile)
{
    juce::String text;
    juce::StringArray lines;

    if (guarded::readFileText (listFile, text, guarded::maxBytes) == guarded::FileRead::read)
        lines.addLines (text);

    return lines;
}

/** Drops the lines that name a path found gone. */
void pruneGonePaths (const juce::File& listFile, const juce::StringArray& gone)
{
    auto lines = listLines (listFile);
    const auto before = lines.size();

    for (int i = lines.size(); --i >= 0;)
        if (gone.contains (lines[i]))
            lines.remove (i);

    if (lines.size() != before)
        replaceFileText (listFile, lines.joinIntoString ("\n"));
}

const char* const scanListNames[] = { "scanned-files.txt", "ScanCrashes.txt" };

/** The plug-in elements that can still be read from a damaged plugins.xml,
    gathered under a fresh document element. Each element is parsed on its
    own, so a cut or garbled one costs only itself. */
std::unique_ptr<juce::XmlElement> readableElements (const juce::String& text)
{
    auto document = std::make_unique<juce::XmlElement> ("KNOWNPLUGINS");
    const std::string s (text.toRawUTF8(), text.getNumBytesAsUTF8());

    for (auto start = s.find ("<PLUGIN"); start != std::string::npos; start = s.find ("<PLUGIN", start + 1))
    {
        // The writer escapes both brackets inside values, so the element
        // ends at the first of them.
        auto end = s.find_first_of ("<>", start + 1);

        if (end == std::string::npos || s[end] != '>' || s[end - 1] != '/')
            continue;

        if (auto element = guarded::parseXml (juce::String::fromUTF8 (s.data() + start, (int) (end + 1 - start))))
            if (element->hasTagName ("PLUGIN"))
                document->addChildElement (element.release());
    }

    return document;
}

/** True when a folder (or a link to one) is at the file's place. The
    framework's own test takes a socket or a block device for a folder. */
bool isFolder (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode);
}

/** Drops from the done list every path that is not in the catalog, so that
    the next scan examines again the files a damaged catalog lost. */
void forgetUncatalogued (const juce::File& listFile, const std::vector<CatalogEntry>& catalogued)
{
    juce::String text;

    if (guarded::readFileText (listFile, text, guarded::maxBytes) != guarded::FileRead::read)
        return;

    std::set<juce::String> paths;

    for (const auto& entry : catalogued)
        paths.insert (entry.description.fileOrIdentifier);

    juce::StringArray lines;
    lines.addLines (text);
    lines.removeEmptyStrings();

    for (int i = lines.size(); --i >= 0;)
        if (paths.count (lines[i]) == 0)
            lines.remove (i);

    replaceFileText (listFile, lines.joinIntoString ("\n"));
}
}

PluginCatalog::PluginCatalog()
    : alive (std::make_shared<std::atomic<bool>> (true))
{
}

PluginCatalog::~PluginCatalog()
{
    shutdown();
}

juce::File PluginCatalog::supportDir()
{
    return platform::userApplicationDataFolder().getChildFile ("KXQ Studio");
}

void PluginCatalog::sortByName (std::vector<CatalogEntry>& list)
{
    // compareIgnoreCase compares the upper-case forms of the characters one by
    // one, a text that ends first coming first. Each name's upper-case form is
    // made once here, so every comparison gives what compareIgnoreCase gives
    // and the sort moves the entries exactly as sorting them by it would.
    struct Keyed
    {
        std::string key; // the upper-case forms, encoded so that bytes compare as characters do
        size_t index;
    };

    std::vector<Keyed> keyed (list.size());

    for (size_t i = 0; i < list.size(); ++i)
        keyed[i] = { ascii::upperKey (list[i].name), i };

    std::sort (keyed.begin(), keyed.end(), [] (const Keyed& a, const Keyed& b) { return a.key < b.key; });

    std::vector<CatalogEntry> sorted;
    sorted.reserve (list.size());

    for (const auto& k : keyed)
        sorted.push_back (std::move (list[k.index]));

    list = std::move (sorted);
}

namespace
{
/** The entries of these descriptions in their order, host plug-ins left out; a
    large list is made in ranges on up to four threads. */
std::vector<CatalogEntry> entriesOf (std::vector<juce::PluginDescription>&& types)
{
    constexpr size_t minimumRange = 2000, most = 4;
    const auto cores = (size_t) std::max (1u, std::thread::hardware_concurrency());
    const auto ranges = std::max ((size_t) 1, std::min ({ most, cores, types.size() / minimumRange }));

    std::vector<std::vector<CatalogEntry>> made (ranges);

    auto make = [&] (size_t r)
    {
        const auto begin = types.size() * r / ranges, end = types.size() * (r + 1) / ranges;
        made[r].reserve (end - begin);

        for (auto k = begin; k < end; ++k)
            if (! isHostPlugin (types[k]))
                made[r].push_back (toEntry (std::move (types[k])));
    };

    std::vector<std::thread> helpers;

    for (size_t r = 1; r < ranges; ++r)
        helpers.emplace_back (make, r);

    make (0);

    for (auto& helper : helpers)
        helper.join();

    if (ranges == 1)
        return std::move (made[0]);

    std::vector<CatalogEntry> all;
    all.reserve (types.size());

    for (auto& range : made)
        std::move (range.begin(), range.end(), std::back_inserter (all));

    return all;
}
}

void PluginCatalog::loadCache()
{
    const auto folder = supportDir();
    const auto file = folder.getChildFile (cacheFileName);

    // Anything but a regular file (a FIFO, a device, a folder) or a file longer
    // than any catalog is damaged, and is not read.
    std::string data;
    const auto read = guarded::readFileBytes (file, data, maxCacheBytes);

    // A file counts as scanned only while a saved catalog holds it: with no
    // catalog there (deleted to start afresh, a link to nothing), the scan
    // examines every file again rather than skipping what nothing holds.
    if (read == guarded::FileRead::missing)
    {
        forgetUncatalogued (folder.getChildFile ("scanned-files.txt"), snapshot());
        return;
    }

    // A folder in its place is not ours to move: it stays, nothing is written
    // there, and the plug-ins it stood for are found again by the scan.
    if (read == guarded::FileRead::notAFile && isFolder (file))
    {
        forgetUncatalogued (folder.getChildFile ("scanned-files.txt"), snapshot());
        return;
    }

    const bool opened = read == guarded::FileRead::read;

    // A file as the catalog writes it is read straight from its bytes; anything
    // else goes through the framework's parser, exactly as it always has.
    std::vector<juce::PluginDescription> types;
    bool damaged = false;

    if (! opened || ! catalogcache::readText (data.data(), data.size(), types))
    {
        const auto text = opened ? juce::String::createStringFromData (data.data(), (int) data.size()) : juce::String();
        auto xml = guarded::parseXml (text);
        damaged = ! opened || xml == nullptr || ! xml->hasTagName ("KNOWNPLUGINS");

        if (damaged)
            xml = readableElements (text);

        types = catalogcache::read (*xml);
    }

    auto loaded = entriesOf (std::move (types));

    if (! damaged)
    {
        sortByName (loaded);

        {
            const juce::ScopedLock sl (lock);
            std::swap (entries, loaded);
        }

        // The entries known before are let go once the new ones are in place
        // (snapshot() hands out copies: nothing refers into them).
        return;
    }

    // What a damaged file still holds joins the entries already known.
    const auto recovered = loaded.size();
    std::vector<CatalogEntry> merged;

    {
        const juce::ScopedLock sl (lock);

        for (auto& entry : loaded)
            if (std::none_of (entries.begin(), entries.end(), [&] (const CatalogEntry& e) { return e.id == entry.id; }))
                entries.push_back (std::move (entry));

        sortByName (entries);
        merged = entries;
    }

    keepDamagedCache (file, merged, recovered);
}

void PluginCatalog::keepDamagedCache (const juce::File& file, const std::vector<CatalogEntry>& catalogued, size_t recovered)
{
    // The damaged file is never written over: it is kept beside the new one
    // for the user. If it cannot be moved, nothing is rewritten either.
    const auto aside = guarded::keepAside (file);
    const auto doneList = file.getSiblingFile ("scanned-files.txt");

    if (aside == juce::File())
    {
        forgetUncatalogued (doneList, catalogued);
        damageNotice = "The plugin library file " + file.getFullPathName()
                       + " is damaged and could not be set aside. Plugins will be found again by the next scan.";
        return;
    }

    if (! catalogued.empty())
        replaceFileText (file, cacheXmlFor (catalogued));

    forgetUncatalogued (doneList, catalogued);

    damageNotice = "The plugin library file was damaged and was kept as " + aside.getFileName() + ". "
                   + juce::String ((int) recovered) + (recovered == 1 ? " plugin was" : " plugins were")
                   + " recovered; the others will be found again by the next scan.";
}

juce::String PluginCatalog::takeDamageNotice()
{
    return std::exchange (damageNotice, {});
}

juce::String PluginCatalog::progress() const
{
    const juce::ScopedLock sl (lock);
    return progressText;
}

int PluginCatalog::percent() const
{
    const auto totalJobs = total.load();

    if (totalJobs <= 0)
        return scanning.load() ? 0 : 100;

    return juce::jlimit (0, 100, scanned.load() * 100 / totalJobs);
}

int PluginCatalog::etaSeconds() const
{
    return juce::jmax (0, eta.load());
}

std::vector<CatalogEntry> PluginCatalog::snapshot() const
{
    const juce::ScopedLock sl (lock);
    return entries;
}

std::optional<CatalogEntry> PluginCatalog::find (const juce::String& identifier) const
{
    const juce::ScopedLock sl (lock);

    for (const auto& entry : entries)
        if (entry.id == identifier)
            return entry;

    return std::nullopt;
}

juce::String PluginCatalog::cacheXmlFor (const std::vector<CatalogEntry>& list)
{
    std::vector<const juce::PluginDescription*> descriptions;
    descriptions.reserve (list.size());

    for (const auto& entry : list)
        descriptions.push_back (&entry.description);

    return catalogcache::writeText (descriptions);
}

bool PluginCatalog::addScanned (std::vector<CatalogEntry> scannedEntries)
{
    {
        const juce::ScopedLock sl (lock);

        for (auto& entry : scannedEntries)
        {
            if (entry.id.isEmpty())
                continue;

            const auto known = std::any_of (entries.begin(), entries.end(),
                                            [&] (const CatalogEntry& e) { return e.id == entry.id; });

            if (! known)
                entries.push_back (std::move (entry));
        }

        sortByName (entries);
    }

    return saveCache();
}

bool PluginCatalog::saveCache()
{
    const auto text = cacheXmlFor (snapshot());
    const auto folder = supportDir();
    juce::String reason;
    bool saved = false;

    if (text.isNotEmpty())
    {
        const auto made = folder.createDirectory();

        if (made.failed())
            reason = made.getErrorMessage();
        else
            saved = writeFileText (folder.getChildFile (cacheFileName), text, "\r\n", &reason);
    }

    unsaved.exchange (! saved);

    if (! saved && ! unsavedTold)
    {
        unsavedTold = true;
        saveNotice = "The plugin library could not be saved" + (reason.isNotEmpty() ? ": " + reason : juce::String())
                   + ". Saving is tried again at the next scan.";
    }

    return saved;
}

juce::String PluginCatalog::takeSaveNotice()
{
    return std::exchange (saveNotice, {});
}

juce::StringArray PluginCatalog::goneListedPaths()
{
    // Lines that are not absolute paths (Audio Unit identifiers) stay.
    juce::StringArray gone;

    for (auto* name : scanListNames)
        for (const auto& line : listLines (supportDir().getChildFile (name)))
            if (line.startsWith ("/") && ! gone.contains (line) && ! juce::File (line).exists())
                gone.add (line);

    return gone;
}

juce::Result PluginCatalog::removeDeletedIds (const juce::StringArray& ids, const juce::StringArray& gonePaths)
{
    if (scanning.load())
        return juce::Result::fail ("Wait for the plugin scan to finish.");

    auto remaining = snapshot();
    remaining.erase (std::remove_if (remaining.begin(), remaining.end(),
                                     [&] (const CatalogEntry& e) { return ids.contains (e.id); }),
                     remaining.end());

    const auto text = cacheXmlFor (remaining);
    const auto folder = supportDir();

    if (text.isEmpty() || ! replaceFileText (folder.getChildFile (cacheFileName), text))
        return juce::Result::fail ("The updated plugin library could not be saved.");

    {
        const juce::ScopedLock sl (lock);
        entries = std::move (remaining);
    }

    unsaved.exchange (false);
    for (auto* name : scanListNames)
        pruneGonePaths (folder.getChildFile (name), gonePaths);

    finishScan();
    return juce::Result::ok();
}

namespace
{
const char* const exportHeader = "# KXQ Studio installed plugin library";
const char* const exportLine = "Generated locally from plugin metadata. No audio or credentials are included.";

/** The export's text for one entry. With crlf, the text is what writing the
    line-feed text with CR LF line ends gives: a line feed becomes CR LF unless
    a CR comes right before it. Only the identifier keeps its line breaks; the
    other texts are cleaned of them, so no CR ever comes before one of the
    export's own line feeds. */
void appendMarkdown (std::string& out, const CatalogEntry& entry, bool crlf)
{
    const std::string_view nl = crlf ? "\r\n" : "\n";

    auto lines = [&] (std::initializer_list<std::string_view> parts)
    {
        for (auto part : parts)
            out += part.empty() ? nl : part;
    };

    // A text with its line breaks made spaces, and backticks dropped where asked.
    auto clean = [&out] (const juce::String& text, bool dropTicks)
    {
        const auto t = ascii::view (text);

        if (t.find_first_of (dropTicks ? "\r\n`" : "\r\n") == std::string_view::npos)
        {
            out += t;
            return;
        }

        for (const auto c : t)
        {
            if (c == '\r' || c == '\n')
                out += ' ';
            else if (! (dropTicks && c == '`'))
                out += c;
        }
    };

    auto identifier = [&] (const juce::String& text)
    {
        const auto t = ascii::view (text);

        for (size_t i = 0; i < t.size(); ++i)
        {
            const auto c = t[i];

            if (c == '`')
                continue;

            if (c == '\n' && crlf && (i == 0 || t[i - 1] != '\r'))
                out += '\r';

            out += c;
        }
    };

    const auto& d = entry.description;

    out += "## ";
    clean (entry.name, false);
    lines ({ {}, {}, "- Maker: " });
    clean (entry.maker, false);
    lines ({ {}, "- Format: " });
    clean (entry.format, false);
    lines ({ {}, "- Category: " });
    clean (d.category, false);
    lines ({ {}, "- Knowledge: ", pluginFactsText (entry), {}, "- KXQ role: ", roleId ((Role) entry.role),
             {}, "- Instrument: ", d.isInstrument ? "yes" : "no", {}, "- Identifier: `" });
    identifier (entry.id);
    lines ({ "`", {}, "- Location: `" });
    clean (d.fileOrIdentifier, true);
    lines ({ "`", {}, {} });
}

void appendMarkdownHeader (std::string& out, bool crlf)
{
    const std::string nl = crlf ? "\r\n" : "\n";
    out += exportHeader + nl + nl + exportLine + nl + nl;
}
}

std::string PluginCatalog::markdownUtf8 (const std::vector<CatalogEntry>& list, bool crlf)
{
    std::string out;
    out.reserve (1024 + list.size() * 640);
    appendMarkdownHeader (out, crlf);

    for (const auto& entry : list)
        appendMarkdown (out, entry, crlf);

    return out;
}

juce::String PluginCatalog::markdownFor (const std::vector<CatalogEntry>& list)
{
    const auto text = markdownUtf8 (list, false);
    return juce::String::createStringFromData (text.data(), (int) text.size());
}

void PluginCatalog::finishScan()
{
    const auto file = supportDir().getChildFile (exportFileName);

    // The bytes replaceFileText would write of markdownFor's text, made from the
    // entries as they stand (no copy of them is needed for it).
    std::string bytes;

    {
        const juce::ScopedLock sl (lock);
        bytes = markdownUtf8 (entries, true);
    }

    // The framework's strings hold UTF-8; should one not, the text is written
    // through replaceFileText after all. An export that already holds these
    // bytes is left as it is: a start or a scan that changed nothing rewrites nothing.
    if (! guarded::strictUtf8 (bytes.data(), bytes.size()))
        replaceFileText (file, markdownFor (snapshot()));
    else if (! fileHoldsBytes (file, bytes.data(), bytes.size()))
        writeFileWith (file, [&bytes] (juce::OutputStream& out) { return out.write (bytes.data(), bytes.size()); });

    {
        const juce::ScopedLock sl (lock);
        progressText.clear();
    }

    eta.exchange (0);
    scanning.exchange (false);
}

void PluginCatalog::shutdown()
{
    alive->store (false);

    if (job != nullptr)
    {
        job->signalThreadShouldExit();
        job->stopThread (15000);
        job.reset();
    }

    scanning.exchange (false);
}

void PluginCatalog::setProgress (const juce::String& text)
{
    const juce::ScopedLock sl (lock);
    progressText = text;
}

void PluginCatalog::setEta (int seconds)
{
    eta.exchange (juce::jmax (0, seconds));
}

void PluginCatalog::setScanCount (int scannedSoFar, int totalJobs)
{
    scanned.exchange (scannedSoFar);
    total.exchange (totalJobs);
}

void PluginCatalog::publish (std::vector<CatalogEntry> newEntries, const juce::String& xmlText)
{
    {
        const juce::ScopedLock sl (lock);
        entries = std::move (newEntries);
        progressText.clear();
    }

    scanning.exchange (false);

    if (xmlText.isNotEmpty())
    {
        const auto folder = supportDir();

        if (folder.createDirectory().wasOk())
            replaceFileText (folder.getChildFile (cacheFileName), xmlText);
    }
}
}
