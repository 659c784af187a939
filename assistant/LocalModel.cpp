/*
 * Sets up a language model on this computer: it fetches the Ollama runtime, starts it as a server,
 * lets that server download the model and checks the files on disk. runSetup drives these steps in
 * a fixed order, and a step that fails records why through fail and ends the run. Progress, error
 * text and the installed and ready flags are shared under one lock, and state() hands them out as
 * a snapshot. Cancelling just raises a flag, which the waiting loops poll before they stop their
 * child process.
 */
#include "assistant/LocalModel.h"

#include "library/PluginCatalog.h"
#include "library/TextFiles.h"
#include "parse/GuardedParse.h"
#include "platform/Processes.h"
#include "platform/Subprocess.h"

#include <juce_cryptography/juce_cryptography.h>

#include <unistd.h>

namespace studio
{
namespace
{
const char* const archiveName = "ollama-linux-amd64-v0.40.3.tgz";
const char* const registryFolder = "registry.ollama.ai";
// Serves to turn the archive's size on disk into a percentage; whether the file is right is
// decided by its SHA-256.
constexpr double expectedArchiveBytes = 167455486.0;

/** Lower-case SHA-256 of a file, streamed. */
juce::String sha256Of (const juce::File& file)
{
    // A blob may be gigabytes, so the digest reads a stream; only of a regular file.
    if (guarded::isSpecialFile (file))
        return {};

    juce::FileInputStream in (file);

    // The empty result cannot equal a pin of 64 digits, so an unreadable file fails the comparison
    // in downloadRuntime.
    if (! in.openedOk())
        return {};

    return juce::SHA256 (in).toHexString().toLowerCase();
}

// Checks one manifest entry against the blob it names, by existence and exact size. The blob's
// content is not hashed here.
bool validDescriptor (const juce::var& descriptor, const juce::File& models)
{
    const auto digest = descriptor.getProperty ("digest", juce::String()).toString();

    if (! digest.startsWith ("sha256:"))
        return false;

    // The digest becomes a file name below, so it must be exactly 64 lower-case hex digits; that
    // leaves no room for a path separator.
    const auto hex = digest.substring (7);

    if (hex.length() != 64 || ! hex.containsOnly ("0123456789abcdef"))
        return false;

    // Read as 64 bits because a model layer can be larger than an int holds. A missing size
    // becomes 0 and is refused.
    const auto sizeValue = descriptor.getProperty ("size", 0);
    const auto size = (juce::int64) sizeValue;

    if (size <= 0)
        return false;

    // The blob's file name has a dash where the digest has a colon: "sha256:ab..." is stored as
    // "sha256-ab...". A partly written blob is shorter than its entry says and fails the size
    // test.
    const auto blob = models.getChildFile ("blobs").getChildFile (digest.replace (":", "-"));
    return blob.existsAsFile() && blob.getSize() == size;
}

/** A server's text shown to the user: one line, no control characters, capped. */
juce::String shownText (const juce::String& text)
{
    juce::String out;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        out << (c < 0x20 || c == 0x7f ? juce::juce_wchar (' ') : c);
    }

    out = out.trim();
    // One character is given up for the ellipsis, so a shortened text is exactly maxErrorLength
    // long.
    return out.length() > LocalModel::maxErrorLength ? out.substring (0, LocalModel::maxErrorLength - 1) + juce::String::fromUTF8 ("\xe2\x80\xa6")
                                                     : out;
}
}

LocalModel::LocalModel() : LocalModel (Options {}) {}

// Looks at the files on disk, so a model from an earlier run shows as installed before any server
// runs; ready is left for runSetup to set. modelsFolder() also creates the data folder as a side
// effect.
LocalModel::LocalModel (Options o) : options (std::move (o))
{
    const bool complete = modelComplete (modelsFolder());

    const juce::ScopedLock sl (lock);
    installed = complete;

    if (installed)
    {
        phase = "Installed on this computer";
        percent = 100.0;
    }
}

// The flag goes up first so that loops still waiting stop at their next check. The kill reaches a
// server started by this object; one that runSetup merely found running is not held in server and
// stays up.
LocalModel::~LocalModel()
{
    cancelled.store (true);

    if (server.isRunning())
    {
        server.kill();
        server.waitForProcessToFinish (2000);
    }
}

juce::File LocalModel::place() const
{
    // An empty root option selects the default folder in the application's support directory.
    return options.root == juce::File() ? PluginCatalog::supportDir().getChildFile ("Local AI") : options.root;
}

// Creates the folder on every call, so callers can write into the result directly.
juce::File LocalModel::root() const
{
    auto folder = place();
    folder.createDirectory();
    return folder;
}

juce::File LocalModel::runtimeExecutable() const { return root().getChildFile ("runtime/bin/ollama"); }
juce::File LocalModel::modelsFolder() const { return root().getChildFile ("models"); }

juce::var LocalModel::state() const
{
    // without making the folder: the state is asked for many times a second
    const auto folder = place().getFullPathName();

    // One lock covers all the fields, so a phase is not paired with the percentage of another. The
    // returned var takes ownership of the new object.
    const juce::ScopedLock sl (lock);
    auto* o = new juce::DynamicObject();
    o->setProperty ("phase", phase);
    o->setProperty ("percent", percent);
    o->setProperty ("busy", busy);
    o->setProperty ("ready", ready);
    o->setProperty ("installed", installed);
    o->setProperty ("error", error);
    o->setProperty ("model", modelName);
    o->setProperty ("folder", folder);
    return juce::var (o);
}

void LocalModel::setup() {}

// Returns at once; the running step notices the flag at its next poll and reports the pause
// through fail.
void LocalModel::cancel()
{
    cancelled.store (true);
}

// Replaces all three values together, so passing an empty error clears the one shown before.
void LocalModel::update (const juce::String& newPhase, double newPercent, const juce::String& newError)
{
    const juce::ScopedLock sl (lock);
    phase = newPhase;
    percent = juce::jlimit (0.0, 100.0, newPercent);
    error = newError;
}

// After a cancel the message is ignored in favour of the paused text, which is why callers that
// know of the cancel pass an empty one.
void LocalModel::fail (const juce::String& message)
{
    const bool wasCancelled = cancelled.load();

    const juce::ScopedLock sl (lock);
    phase = wasCancelled ? "Paused" : (installed ? "Local AI needs attention" : "Setup needs attention");
    error = wasCancelled ? juce::String ("You can resume the download.") : message;
    percent = 0.0;
}

// True when the process ended by itself within the time with exit code 0. A process that cannot
// start, is cancelled or runs too long gives false.
bool LocalModel::execute (const juce::StringArray& arguments, double timeoutMs)
{
    juce::ChildProcess process;

    // The 0 asks for neither output stream, so a talkative child cannot block on a pipe that
    // nobody reads.
    if (! process.start (platform::withoutSecretEnvironment (arguments), 0))
        return false;

    const auto start = juce::Time::getMillisecondCounterHiRes();

    // Asked once per pass: the framework keeps the exit code only from the
    // first question after the process ended.
    bool running = process.isRunning();

    while (running && ! cancelled.load() && juce::Time::getMillisecondCounterHiRes() - start < timeoutMs)
    {
        juce::Thread::sleep (100);
        running = process.isRunning();
    }

    // Still running here means that the time ran out or the setup was cancelled.
    if (running)
    {
        process.kill();
        process.waitForProcessToFinish (2000);
        return false;
    }

    return process.getExitCode() == 0;
}

// A refused connection or an oversized answer gives an empty var, so callers test the result with
// isObject() or look for the property they need.
juce::var LocalModel::get (const juce::String& path) const
{
    const juce::URL url ("http://" + options.host + ":" + juce::String (options.port) + path);
    auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                             .withConnectionTimeoutMs (1500));

    if (stream == nullptr)
        return {};

    // An answer longer than any the server gives is refused unread.
    juce::MemoryBlock body;

    // One byte more than the limit is requested, which tells an answer of exactly the limit from a
    // longer one.
    if (stream->readIntoMemoryBlock (body, (ssize_t) guarded::maxBytes + 1) > (size_t) guarded::maxBytes)
        return {};

    return guarded::parseJson (body.toString());
}

// The model counts as complete when its manifest lists a config and at least one layer, and each
// of them has its blob in full size. No server is needed for this.
bool LocalModel::modelComplete (const juce::File& models)
{
    const auto manifestFile = models.getChildFile ("manifests").getChildFile (registryFolder)
                                  .getChildFile ("library/qwen3/4b-instruct-2507-q4_K_M");

    if (! manifestFile.existsAsFile())
        return false;

    const auto manifest = guarded::parseJsonFile (manifestFile);
    const auto layerList = manifest.getProperty ("layers", juce::var());
    const auto* layers = layerList.getArray();

    // An empty list would pass the loop below without a single layer having been checked.
    if (layers == nullptr || layers->isEmpty())
        return false;

    if (! validDescriptor (manifest.getProperty ("config", juce::var()), models))
        return false;

    for (const auto& layer : *layers)
        if (! validDescriptor (layer, models))
            return false;

    return true;
}

// Recognises a server left from an earlier run by its process: it listens on the port, runs this
// very executable, belongs to this user and was started with the expected arguments and
// environment.
bool LocalModel::privateServerRunning (const juce::File& runtime, const juce::File& models, const juce::String& host, int port)
{
    // These must stay identical to the entries that runSetup passes when it starts the server. If
    // one side changes alone, a server started by this code is no longer recognised.
    const juce::StringArray required { "OLLAMA_HOST=" + host + ":" + juce::String (port),
                                       "OLLAMA_MODELS=" + models.getFullPathName(),
                                       "OLLAMA_NO_CLOUD=1" };

    for (const auto pid : platform::listeningProcesses (port))
    {
        const auto details = platform::processDetails (pid);

        if (! details.found || details.executable != runtime || details.owner != ::getuid())
            continue;

        // The expected command line is the executable and "serve". The NAME=value entries are
        // looked for in the environment instead.
        if (details.arguments.size() != 2 || details.arguments[1] != "serve")
            continue;

        bool all = true;

        for (const auto& entry : required)
            all = all && details.environment.contains (entry);

        if (all)
            return true;
    }

    return false;
}

// A pin given in the options wins over the file. Trimming and lower-casing let a file with a
// trailing line break or capital digits match the text that sha256Of returns.
juce::String LocalModel::pin() const
{
    auto value = options.runtimeSha256;

    if (value.isEmpty())
        guarded::readFileText (root().getChildFile ("runtime-sha256"), value, 4096);

    return value.trim().toLowerCase();
}

// Downloads the archive, compares it with the pin and unpacks it after that. The download fills
// the progress from 0 to 14 percent and unpacking starts at 15.
bool LocalModel::downloadRuntime (const juce::String& expected)
{
    // Checked before anything is fetched, because without a usable pin the finished download could
    // not be accepted anyway.
    if (expected.length() != 64 || ! expected.containsOnly ("0123456789abcdef"))
    {
        fail (expected.isEmpty()
                  ? "The runtime download cannot be verified: no SHA-256 pin for the runtime archive is set. Add it to \"runtime-sha256\" in the Local AI folder and retry setup."
                  : "The SHA-256 pin for the runtime archive is not 64 hexadecimal digits. Correct \"runtime-sha256\" in the Local AI folder and retry setup.");
        return false;
    }

    update ("Downloading local AI runtime", 0.0, {});
    const auto archive = root().getChildFile (archiveName);

    juce::ChildProcess curl;

    // With --fail an HTTP error gives a non-zero exit code instead of an error page saved as the
    // archive.
    if (! curl.start (platform::withoutSecretEnvironment ({ "/usr/bin/curl", "--fail", "--location", "--silent", "--show-error", "--retry", "2",
                                          "--connect-timeout", "15", "--max-time", "900", options.runtimeUrl,
                                          "--output", archive.getFullPathName() }), 0))
    {
        fail ("The runtime download could not start.");
        return false;
    }

    while (curl.isRunning() && ! cancelled.load())
    {
        // Half of the expected size, 83727743 bytes, shows as 7 percent. The cap holds the bar at
        // 14 if the file turns out larger.
        update ("Downloading local AI runtime", juce::jmin (14.0, (double) archive.getSize() * 14.0 / expectedArchiveBytes), {});
        juce::Thread::sleep (200);
    }

    if (cancelled.load())
    {
        curl.kill();
        curl.waitForProcessToFinish (2000);
        fail ({});
        return false;
    }

    // Both tests come before tar sees the archive, so an incomplete or different file is not
    // unpacked.
    if (curl.getExitCode() != 0 || sha256Of (archive) != expected)
    {
        fail ("The runtime download could not be verified. Retry setup.");
        return false;
    }

    update ("Installing verified runtime", 15.0, {});
    const auto runtimeFolder = root().getChildFile ("runtime");
    runtimeFolder.createDirectory();

    // An exit code of 0 is not enough: the archive must also have put the executable where
    // runtimeExecutable() looks for it.
    if (execute ({ "/usr/bin/tar", "-xzf", archive.getFullPathName(), "-C", runtimeFolder.getFullPathName() }, 60000.0)
        && runtimeExecutable().existsAsFile())
    {
        archive.deleteFile();
        return true;
    }

    // runSetup takes an existing executable as a finished installation, so a half-unpacked folder
    // left here would be used at the next try.
    runtimeFolder.deleteRecursively();
    fail ("The runtime could not be installed.");
    return false;
}

// Reads what was added to the file since the last call. The position and the unfinished last line
// are kept in progress, so the same object must be passed for the whole download.
void LocalModel::readProgress (const juce::File& stream, Progress& progress)
{
    juce::FileInputStream in (stream);

    // Early on curl may not have created the file yet; progress is left as it was and the next
    // call tries again.
    if (! in.openedOk() || ! in.setPosition (progress.position))
        return;

    char block[16384];

    for (;;)
    {
        const auto n = in.read (block, (int) sizeof (block));

        if (n <= 0)
            break;

        progress.position += n;
        progress.pending.append (block, (size_t) n);
    }

    // Lines are cut as bytes, so a character split across two reads stays whole.
    for (;;)
    {
        const auto* bytes = static_cast<const char*> (progress.pending.getData());
        const auto size = progress.pending.getSize();
        size_t end = 0;

        while (end < size && bytes[end] != '\n')
            ++end;

        // No line break is left, so the rest waits in pending for the next call.
        if (end >= size)
            break;

        const auto line = guarded::parseJson (juce::String::fromUTF8 (bytes, (int) end));
        // Removed after parsing, because bytes points into this buffer, and before the checks
        // below, so that a skipped line is not met again.
        progress.pending.removeSection (0, end + 1);

        if (! line.isObject())
            continue;

        if (line.hasProperty ("error"))
        {
            update ("Setup needs attention", 0.0, shownText (line["error"].toString()));
            continue;
        }

        const auto total = (double) line.getProperty ("total", 0.0);
        const auto completed = (double) line.getProperty ("completed", 0.0);

        // Entries of 100 million bytes or less do not move the bar, which keeps small files from
        // making it jump. The rest maps to 20 to 95 percent: 1 of 2 billion bytes shows as 57.5.
        if (total > 100000000.0)
            update ("Downloading Qwen 3", 20.0 + completed * 75.0 / total, {});

        if (line.getProperty ("status", juce::String()).toString() == "success")
            progress.success = true;
    }
}

// The server does the downloading. curl posts the request and saves the streamed answer to a file,
// which readProgress follows while curl runs.
bool LocalModel::pullModel()
{
    update ("Downloading Qwen 3 (about 2.5 GB)", 20.0, {});
    const auto stream = root().getChildFile ("download.jsonl");
    // Progress starts at position 0, so a "success" line left from an earlier download would
    // otherwise count for this one.
    stream.deleteFile();

    const auto base = "http://" + options.host + ":" + juce::String (options.port);
    juce::ChildProcess curl;

    if (! curl.start (platform::withoutSecretEnvironment ({ "/usr/bin/curl", "--fail", "--silent", "--show-error", "--no-buffer", "--max-time", "3600",
                                          base + "/api/pull", "-H", "Content-Type: application/json",
                                          "-d", "{\"model\":\"" + juce::String (modelName) + "\",\"stream\":true}",
                                          "-o", stream.getFullPathName() }), 0))
    {
        fail ("The model download could not start.");
        return false;
    }

    Progress progress;

    while (curl.isRunning() && ! cancelled.load())
    {
        readProgress (stream, progress);
        juce::Thread::sleep (200);
    }

    // Picks up lines written between the last poll and curl's exit; the closing "success" line can
    // be among them.
    readProgress (stream, progress);

    if (cancelled.load())
    {
        curl.kill();
        curl.waitForProcessToFinish (2000);
        fail ({});
        return false;
    }

    // The exit code tells about the transfer alone. The server can report a failure inside an
    // answer that curl received without trouble, so the success line is required too.
    if (! progress.success || curl.getExitCode() != 0)
    {
        fail ("The download did not finish. Retry to resume.");
        return false;
    }

    return true;
}

// Each step relies on the one before it: the runtime to start the server, the server to fetch the
// model, the model's files to report ready. What is already in place is skipped, so a retry goes
// on from where the last run ended.
void LocalModel::runSetup()
{
    const auto runtime = runtimeExecutable();
    const auto models = modelsFolder();

    if (! runtime.existsAsFile() && ! downloadRuntime (pin()))
        return;

    update ("Starting local AI", 18.0, {});
    bool foundAgain = false;

    if (! server.isRunning() && privateServerRunning (runtime, models, options.host, options.port))
    {
        update ("Reconnecting to local AI", 18.0, {});
        foundAgain = true;
    }

    if (! server.isRunning() && ! foundAgain)
    {
        // Something answers at the address but was not recognised as this server. A second server
        // could not take the same port, and the model must not be requested from a stranger.
        if (get ("/api/version").isObject())
        {
            fail ("Another application is using the local AI address. KXQ could not verify it as its own server.");
            return;
        }

        if (! server.start (platform::withoutSecretEnvironment ({ "OLLAMA_HOST=" + options.host + ":" + juce::String (options.port),
                                                "OLLAMA_MODELS=" + models.getFullPathName(), "OLLAMA_NO_CLOUD=1",
                                                "OLLAMA_CONTEXT_LENGTH=8192", "OLLAMA_NUM_PARALLEL=1",
                                                runtime.getFullPathName(), "serve" }), 0))
        {
            fail ("The local model server could not start.");
            return;
        }
    }

    bool serverReady = false;

    // Up to 30 tries with 300 ms between them allow about nine seconds of pauses, plus the time
    // the requests take.
    for (int attempt = 0; attempt < 30 && ! cancelled.load(); ++attempt)
    {
        // An answer counts only from the server started here or one verified as ours,
        // never from whatever else took the port meanwhile.
        if (get ("/api/version").isObject()
            && (server.isRunning() || foundAgain || privateServerRunning (runtime, models, options.host, options.port)))
        {
            serverReady = true;
            break;
        }

        juce::Thread::sleep (300);
    }

    // A cancel ends the loop early and also comes here; fail then shows the paused text instead of
    // this message.
    if (! serverReady || cancelled.load())
    {
        fail ("The local model server did not respond.");
        return;
    }

    bool listed = false;

    // Kept in a local because the array walked below belongs to it.
    const auto tags = get ("/api/tags");

    if (const auto* listedModels = tags.getProperty ("models", juce::var()).getArray())
        for (const auto& m : *listedModels)
            listed = listed || m.getProperty ("name", juce::var()).toString() == modelName;

    if (! listed && ! pullModel())
        return;

    if (cancelled.load())
    {
        fail ({});
        return;
    }

    // The server's list alone is not trusted: the files are checked even when the model was
    // already listed and no download ran.
    if (! modelComplete (models))
    {
        fail ("The downloaded model files are incomplete. Retry to resume.");
        return;
    }

    writeFileText (root().getChildFile ("enabled"), modelName, "\r\n");
    {
        // Both flags change under one lock and before the phase does, so a reader that sees the
        // ready phase also finds ready set.
        const juce::ScopedLock sl (lock);
        ready = true;
        installed = true;
    }
    update ("Ready on this computer", 100.0, {});
}
}
