// Starts the real application on a support folder where every stored file
// it reads at start is damaged in one way (cut off, garbage, nested 100,000
// deep, 50 MB, the wrong type, a FIFO, a link to /dev/zero): it starts, its
// page answers, its memory stays bounded, starts again, and no damaged file
// is written over. A cut-off shortcut list keeps the shortcut it still holds.
// Temporary files of saves cut short are gone after a start; a user's files
// that only look alike stay, in the chosen picture folder whatever their name.

#include "tests/support/Child.h"
#include "library/TextFiles.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <csignal>
#include <fstream>
#include <cstring>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace studio
{
namespace
{
const juce::String appPath (KXQ_APP_PATH);

/** A program of the test, killed outright once the test is done with it. */
struct Child : test::Child
{
    Child (std::vector<std::string> args, Environment env)
        : test::Child (std::move (args), Options().with (std::move (env)).killedAtEnd())
    {
    }

    /** Interrupts and waits; the exit code, or -1 when it did not end. */
    int quit()
    {
        stop (SIGINT);
        return exitCode (30000).value_or (-1);
    }
};

template <typename Fn>
bool eventually (Fn&& condition, int limitMs)
{
    return test::eventually (condition, limitMs, 50);
}

enum class Kind { object, array, xml };

struct Stored
{
    juce::File file;
    Kind kind;
};

/** Every stored file the application reads at start. */
std::vector<Stored> storedFiles()
{
    const auto support = test::supportFolder();
    const auto config = support.getParentDirectory();
    std::vector<Stored> files;

    for (const char* name : { "general.json", "settings.json", "storage.json", "rack-promo.json", "plugin-install-dates.json",
                              "shortcut-settings.json", "audio-devices.json", "assistant.json", "chain-effect-history.json" })
        files.push_back ({ support.getChildFile (name), Kind::object });

    files.push_back ({ support.getChildFile ("Local AI/models/manifests/registry.ollama.ai/library/qwen3/4b-instruct-2507-q4_K_M"), Kind::object });
    files.push_back ({ config.getChildFile ("ZQJ/credentials.json"), Kind::object });

    for (const char* name : { "key-bindings.json", "chat-history.json", "recent-plugins.json" })
        files.push_back ({ support.getChildFile (name), Kind::array });

    files.push_back ({ support.getChildFile ("plugins.xml"), Kind::xml });
    return files;
}

/** Other files read at start or on the first state pushes (lists, a preset,
    a recipe): made special files only. */
std::vector<Stored> listFiles()
{
    const auto support = test::supportFolder();
    std::vector<Stored> files;

    for (const char* name : { "ScanCrashes.txt", "scanned-files.txt", "library.json", "Presets/K3.studio", "BrowserPresets/r1.json" })
        files.push_back ({ support.getChildFile (name), Kind::object });

    return files;
}

bool special (const juce::String& kind)
{
    return kind == "a FIFO" || kind == "a link to /dev/zero";
}

/** Makes the special file of the kind in the file's place. */
bool makeSpecial (const juce::File& file, const juce::String& kind)
{
    const auto path = file.getFullPathName().toRawUTF8();
    return kind == "a FIFO" ? ::mkfifo (path, 0600) == 0 : ::symlink ("/dev/zero", path) == 0;
}

/** True when the file is still the special file of the kind. */
bool stillSpecial (const juce::File& file, const juce::String& kind)
{
    struct stat info {};

    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return false;

    if (kind == "a FIFO")
        return S_ISFIFO (info.st_mode);

    char target[64] {};
    return S_ISLNK (info.st_mode) && ::readlink (file.getFullPathName().toRawUTF8(), target, sizeof (target) - 1) > 0
        && juce::String (target) == "/dev/zero";
}

/** The most memory the process has held (VmHWM), in KiB; -1 when unknown. */
long peakMemoryKiB (pid_t pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stol (line.substr (6));

    return -1;
}

const juce::String cutBindings = "[\r\n  {\"id\": \"toggle\", \"code\": \"KeyK\", \"modifiers\": 6144, \"label\": \"Ctrl+Option+K\"},\r\n"
                                 "  {\"id\": \"p1\", \"code\": \"KeyQ\", \"modi";

juce::String damaged (const Stored& s, const juce::String& kind)
{
    if (kind == "cut off")
    {
        if (s.file.getFileName() == "key-bindings.json")
            return cutBindings;

        switch (s.kind)
        {
            case Kind::object: return "{\r\n  \"kept\": 1,\r\n  \"cut\": \"ab";
            case Kind::array:  return "[\r\n  {\"id\": \"1\", \"role\": \"user\", \"text\": \"kept\", \"time\": \"t\"},\r\n  {\"id\": \"2\", \"ro";
            case Kind::xml:    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<KNOWNPLUGINS>\r\n  <PLUGIN name=\"Cu";
        }
    }

    if (kind == "garbage")
        return juce::String::fromUTF8 ("\x01\x02\xc3\xa9 }{][ <<>> garbage \"\\");

    if (kind == "nested 100,000 deep")
        return s.kind == Kind::xml ? juce::String::repeatedString ("<a>", 100000) : juce::String::repeatedString ("[", 100000);

    if (kind == "the wrong type")
        return s.kind == Kind::object ? "[1, 2, 3]" : s.kind == Kind::array ? "{\"id\": \"1\"}" : "<OTHER><PLUGIN/></OTHER>";

    return {};
}

/** True when the combination can be grabbed on the root window, so no other client holds it. */
bool keyIsFree (Display* display, KeySym key, unsigned int modifiers)
{
    static bool refused = false;
    refused = false;
    XSync (display, False);
    auto* previous = XSetErrorHandler ([] (Display*, XErrorEvent* e) { refused = refused || e->error_code == BadAccess; return 0; });
    const auto code = XKeysymToKeycode (display, key);
    XGrabKey (display, code, modifiers, DefaultRootWindow (display), False, GrabModeAsync, GrabModeAsync);
    XSync (display, False);
    XUngrabKey (display, code, modifiers, DefaultRootWindow (display));
    XSync (display, False);
    XSetErrorHandler (previous);
    return ! refused;
}

/** Runs a save of ours that dies half way through, as one of a run that was
    killed does, and returns the temporary file it left beside the target. */
juce::File cutShortSave (const juce::File& target)
{
    const auto folder = target.getParentDirectory();
    folder.createDirectory();
    const auto before = folder.findChildFiles (juce::File::findFiles, false, "*");
    const auto pid = ::fork();

    if (pid == 0)
    {
        writeFileWith (target, [] (juce::OutputStream& out)
        {
            out.writeText ("{\"half", false, false, nullptr);
            out.flush();
            ::_exit (0);
            return true;
        });

        ::_exit (1);
    }

    int status = 0;

    if (pid < 0 || ::waitpid (pid, &status, 0) != pid || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return {};

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (! before.contains (f))
            return f;

    return {};
}

class StoredFilesLaunch : public ::testing::Test
{
protected:
    std::unique_ptr<test::Child> server;
    Display* display = nullptr;
    std::string displayName;
    juce::File runtime, report;

    void SetUp() override
    {
        if (! juce::File ("/usr/bin/Xvfb").existsAsFile())
            GTEST_SKIP() << "needs Xvfb";

        displayName = test::startXvfb (server, { "-screen", "0", "1600x1000x24", "-nolisten", "tcp" },
                                       test::Child::Options().killedAtEnd());
        ASSERT_FALSE (displayName.empty());
        display = test::openTestDisplay (displayName.c_str());
        ASSERT_NE (display, nullptr);

        runtime = test::home().getChildFile ("run");
        runtime.createDirectory();
        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
        report = test::home().getChildFile ("perf.json");
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay (display);

        server.reset();
    }

    std::unique_ptr<Child> launch()
    {
        report.deleteFile();
        return std::make_unique<Child> (std::vector<std::string> { appPath.toStdString() },
                                        std::vector<std::pair<std::string, std::string>> {
                                            { "DISPLAY", displayName },
                                            { "XDG_RUNTIME_DIR", runtime.getFullPathName().toStdString() },
                                            { "KXQ_STUDIO_PERF_REPORT", report.getFullPathName().toStdString() } });
    }

    /** The report's member once it is there (the window showed; the page measured itself and said so). */
    bool reported (const char* member, int limitMs)
    {
        return eventually ([&] { return juce::JSON::parse (report.loadFileAsString()).hasProperty (member); }, limitMs);
    }
};

/** One row of the table: every stored file damaged the same way. */
class DamagedStoredFiles : public StoredFilesLaunch, public ::testing::WithParamInterface<const char*> {};

TEST_P (DamagedStoredFiles, AreSurvivedAndNeverWrittenOver)
{
    const juce::String kind (GetParam());
    test::supportFolder().deleteRecursively();
    test::supportFolder().getSiblingFile ("ZQJ").deleteRecursively();

    // Each file's damaged text; the 50 MB one is shared through hard links,
    // and compared with a copy of its own.
    std::map<juce::String, juce::String> expected;
    const auto big = test::home().getChildFile ("big.json");
    const auto reference = test::home().getChildFile ("big-reference.json");

    if (kind == "50 MB")
    {
        const auto bigText = "{\"a\": \"" + juce::String::repeatedString ("x", 50 * 1000 * 1000) + "\"}";
        test::writeBytes (big, bigText);
        test::writeBytes (reference, bigText);
    }

    auto files = storedFiles();

    if (special (kind))
        for (const auto& s : listFiles())
            files.push_back (s);

    for (const auto& s : files)
    {
        s.file.getParentDirectory().createDirectory();
        s.file.deleteFile();

        if (special (kind))
            ASSERT_TRUE (makeSpecial (s.file, kind)) << s.file.getFullPathName();
        else if (kind == "50 MB")
            ASSERT_EQ (::link (big.getFullPathName().toRawUTF8(), s.file.getFullPathName().toRawUTF8()), 0);
        else
            test::writeBytes (s.file, expected[s.file.getFullPathName()] = damaged (s, kind));
    }

    big.deleteFile();

    // Two starts: a damaged file that stays must not stop the second either.
    for (int start = 1; start <= 2; ++start)
    {
        SCOPED_TRACE ("start " + std::to_string (start));
        auto app = launch();
        ASSERT_TRUE (reported ("nativeStartupMs", 60000)) << "the window never showed";
        EXPECT_TRUE (reported ("webStartup", 60000)) << "the page never answered";
        ASSERT_TRUE (app->running());

        // Nothing was read to its end: the app holds what it holds on a clean start
        // (a few hundred MiB at most), not the gigabytes a device gives.
        const auto peak = peakMemoryKiB (app->pid);
        EXPECT_GT (peak, 0);
        EXPECT_LT (peak, 1024L * 1024) << "KiB at most";

        if (kind == "cut off")
        {
            // The show/hide key the cut list still holds is in force, not the default.
            EXPECT_TRUE (eventually ([&] { return ! keyIsFree (display, XK_k, ControlMask | Mod1Mask); }, 10000));
            EXPECT_TRUE (keyIsFree (display, XK_s, ControlMask | Mod1Mask));
        }

        EXPECT_EQ (app->quit(), 0);
    }

    // Each damaged text is still there, in place or kept aside beside it.
    auto same = [&] (const juce::File& file, const juce::File& original)
    {
        if (special (kind))
            return stillSpecial (file, kind);

        if (kind == "50 MB")
            return file.getSize() == reference.getSize() && file.hasIdenticalContentTo (reference);

        return test::readBytes (file) == expected[original.getFullPathName()];
    };

    // The lists (rewritten whole from what the app knows) may replace a FIFO
    // or a link, which held nothing; the stored files never.
    for (const auto& s : storedFiles())
    {
        SCOPED_TRACE (s.file.getFileName().toStdString());
        bool kept = same (s.file, s.file);

        for (const auto& aside : s.file.getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                                            s.file.getFileNameWithoutExtension() + ".damaged-*"))
            kept = kept || same (aside, s.file);

        EXPECT_TRUE (kept) << "written over";
    }

    reference.deleteFile();
}

INSTANTIATE_TEST_SUITE_P (Kinds, DamagedStoredFiles,
                          ::testing::Values ("cut off", "garbage", "nested 100,000 deep", "50 MB", "the wrong type",
                                             "a FIFO", "a link to /dev/zero"),
                          [] (const auto& row)
                          {
                              return juce::String (row.param).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ")
                                  .replaceCharacter (' ', '_').toStdString();
                          });

/** The zam bundles a scan catalogues, and a row of the table: what took
    the catalog's place while the done list still names every bundle. */
class GoneCatalog : public StoredFilesLaunch, public ::testing::WithParamInterface<const char*> {};

TEST_P (GoneCatalog, IsScannedAgainAndStaysFilledOverTwoStarts)
{
    const juce::String kind (GetParam());
    const auto bundles = juce::File ("/usr/lib/vst3").findChildFiles (juce::File::findDirectories, false, "Za*.vst3");
    ASSERT_GE (bundles.size(), 10) << "needs the zam plug-ins (setup.sh installs them)";

    test::supportFolder().deleteRecursively();
    const auto support = test::supportFolder();
    const auto cache = support.getChildFile ("plugins.xml");
    juce::StringArray done;

    for (const auto& bundle : bundles)
        done.add (bundle.getFullPathName());

    // An earlier run scanned every bundle; then its catalog went.
    test::writeBytes (support.getChildFile ("scanned-files.txt"), done.joinIntoString ("\r\n") + "\r\n");

    if (kind == "a link to nothing")
    {
        ASSERT_TRUE (support.getChildFile ("gone.xml").createSymbolicLink (cache, true));
    }

    // A socket is no catalog either, and, as in every stored file's place, is
    // kept (set aside), never replaced by a save.
    if (kind == "a socket")
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy (address.sun_path, cache.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
        ASSERT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
        ::close (fd);
    }

    juce::StringArray missing;
    auto catalogued = [&]
    {
        const auto xml = juce::parseXML (cache);
        missing = done;

        if (xml != nullptr)
            for (auto* plugin : xml->getChildIterator())
                missing.removeString (plugin->getStringAttribute ("file"));

        const auto listed = juce::JSON::parse (support.getChildFile ("library.json"));
        return missing.isEmpty() && listed.isArray() && listed.size() >= bundles.size();
    };

    for (int start = 1; start <= 2; ++start)
    {
        SCOPED_TRACE ("start " + std::to_string (start));
        auto app = launch();
        ASSERT_TRUE (reported ("nativeStartupMs", 60000)) << "the window never showed";
        EXPECT_TRUE (eventually (catalogued, 120000)) << "not catalogued: " << missing.joinIntoString (", ");
        EXPECT_EQ (app->quit(), 0);
    }

    if (kind == "a socket")
    {
        int sockets = 0;

        for (const auto& f : support.findChildFiles (juce::File::findFilesAndDirectories, false, "plugins*"))
        {
            struct stat info {};
            sockets += ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISSOCK (info.st_mode) ? 1 : 0;
        }

        EXPECT_EQ (sockets, 1) << "the socket was not kept";
    }
}

INSTANTIATE_TEST_SUITE_P (Kinds, GoneCatalog, ::testing::Values ("deleted", "a link to nothing", "a socket"),
                          [] (const auto& row) { return juce::String (row.param).replaceCharacter (' ', '_').toStdString(); });

TEST_F (StoredFilesLaunch, AStartClearsTheTemporaryFilesOfSavesCutShortAndNothingElse)
{
    test::supportFolder().deleteRecursively();
    const auto support = test::supportFolder();
    const auto credentials = support.getSiblingFile ("ZQJ");

    // The pictures live in a folder the user chose.
    const auto pictures = test::home().getChildFile ("Pictures");
    pictures.deleteRecursively();
    pictures.createDirectory();
    support.createDirectory();
    auto* storage = new juce::DynamicObject();
    storage->setProperty ("screenshots", pictures.getFullPathName());
    ASSERT_TRUE (replaceFileJson (support.getChildFile ("storage.json"), juce::var (storage)));

    // Saves of ours cut short, wherever saves go: the support folder, the
    // chosen picture folder, the speech settings' folder, the previews, the
    // presets, the registry of running applications. A save records its
    // folder as the application's saves do.
    const auto record = support.getChildFile ("save-folders.txt");
    test::writeBytes (record, "");
    ::setenv (guarded::saveFoldersVariable, record.getFullPathName().toRawUTF8(), 1);
    const juce::File cut[] {
        cutShortSave (support.getChildFile ("general.json")),
        cutShortSave (pictures.getChildFile ("e16801510db89efd.png")),
        cutShortSave (credentials.getChildFile ("credentials.json")),
        cutShortSave (support.getChildFile ("Gallery Previews/e16801510db89efd.png")),
        cutShortSave (support.getChildFile ("Presets/K3.studio")),
        cutShortSave (support.getChildFile ("BrowserPresets/r1.json")),
        cutShortSave (test::home().getChildFile (".local/state/kxq-running-applications/4242.json")),
    };
    ::unsetenv (guarded::saveFoldersVariable);

    for (const auto& f : cut)
        ASSERT_TRUE (guarded::isOwnTemporaryName (f.getFileName())) << f.getFullPathName();

    // What older versions left in the folders that are ours alone.
    const juce::File olderLeftovers[] {
        support.getChildFile (".general_temp1a2b3c4d.json"),
        support.getChildFile (".key-bindings_temp5e6f.json"),
        support.getChildFile ("Presets/.K3 9_tempa985c3c9.studio"),
        support.getChildFile ("BrowserPresets/.r1_temp77.json"),
        support.getChildFile (".assistant.json.0f1e2d3c4b5a6978"),
    };

    // The user's files, and other programs' saves in progress: in the chosen
    // picture folder and the shared speech folder even names of the older
    // forms stay. Our form as a link or a folder is no file of ours either.
    juce::Array<juce::File> users {
        support.getChildFile ("general_temp1a2b3c4d.json"),
        support.getChildFile (".my-notes.txt"),
        support.getChildFile ("Presets/K3 9.studio"),
        credentials.getChildFile ("credentials.json.bak"),
        credentials.getChildFile (".credentials.json.0123456789abcdef.tmp"),
    };

    for (const char* name : { ".holiday_temp2023.png", ".IMG_4711_temp1.jpg", ".budget_tempfa.ods", ".song_temp3f2a9c01.xml",
                              ".settings.json.2", ".draft_temp1.txt", ".budget.json.1", ".tax-2025_temp7_1.pdf",
                              ".notes.json.a1b2c3.tmp", "holiday.png" })
        users.add (pictures.getChildFile (name));

    for (const auto& f : olderLeftovers)
        test::writeBytes (f, "half a save");

    for (const auto& f : users)
        test::writeBytes (f, "the user's");

    const auto ownLink = pictures.getChildFile (guarded::newTemporaryName());
    const auto ownFolder = pictures.getChildFile (guarded::newTemporaryName());
    ASSERT_TRUE (pictures.getChildFile ("holiday.png").createSymbolicLink (ownLink, false));
    test::writeBytes (ownFolder.getChildFile ("inside.png"), "the user's");

    auto app = launch();
    ASSERT_TRUE (reported ("nativeStartupMs", 60000)) << "the window never showed";

    // Cleared once the window is up, beside it.
    EXPECT_TRUE (eventually ([&]
    {
        for (const auto& f : cut)
            if (f.exists())
                return false;

        for (const auto& f : olderLeftovers)
            if (f.exists())
                return false;

        return true;
    }, 20000));

    for (const auto& f : cut)
        EXPECT_FALSE (f.exists()) << f.getFullPathName();

    for (const auto& f : olderLeftovers)
        EXPECT_FALSE (f.exists()) << f.getFullPathName();

    EXPECT_EQ (app->quit(), 0);

    for (const auto& f : users)
        EXPECT_EQ (test::readBytes (f), "the user's") << f.getFullPathName();

    EXPECT_TRUE (ownLink.isSymbolicLink());
    EXPECT_EQ (test::readBytes (ownFolder.getChildFile ("inside.png")), "the user's");
}

TEST_F (StoredFilesLaunch, APictureFolderWhoseListingHangsHoldsNeitherWindowNorPage)
{
    if (! juce::File ("/dev/fuse").exists() || ! juce::File ("/usr/lib/python3/dist-packages/fusepy.py").existsAsFile())
        GTEST_SKIP() << "needs FUSE and python3-fusepy";

    // The chosen picture folder is on a share that went away: its listing
    // waits as long as the marker is there. A save of ours was cut short there once.
    test::supportFolder().deleteRecursively();
    const auto support = test::supportFolder();
    const auto share = test::home().getChildFile ("share");
    const auto marker = test::home().getChildFile ("stalled");
    share.createDirectory();
    test::writeBytes (marker, "x");
    const auto leftover = guarded::newTemporaryName();

    struct stat before {};
    ::stat (share.getFullPathName().toRawUTF8(), &before);
    test::Child fuse ({ "/usr/bin/python3", KXQ_STALLING_FOLDER, share.getFullPathName().toStdString(),
                        marker.getFullPathName().toStdString(), "e16801510db89efd.png", leftover.toStdString() });

    if (! eventually ([&] { struct stat now {}; return ::stat (share.getFullPathName().toRawUTF8(), &now) == 0 && now.st_dev != before.st_dev; }, 10000))
        GTEST_SKIP() << "FUSE could not mount here";

    support.createDirectory();
    auto* storage = new juce::DynamicObject();
    storage->setProperty ("screenshots", share.getFullPathName());
    ASSERT_TRUE (replaceFileJson (support.getChildFile ("storage.json"), juce::var (storage)));
    test::writeBytes (support.getChildFile ("save-folders.txt"), support.getFullPathName() + "\n" + share.getFullPathName() + "\n");

    auto app = launch();
    EXPECT_TRUE (reported ("nativeStartupMs", 60000)) << "the window never showed";
    EXPECT_TRUE (reported ("webStartup", 60000)) << "the page never answered";

    // The clean-up gives the share up in time (5 s) and, once it answers
    // again, looks at it again later. (Nothing here looks into the share
    // meanwhile: a look up there waits for the listing.)
    juce::Thread::sleep (8000);
    marker.deleteFile();
    EXPECT_TRUE (eventually ([&] { return ! share.getChildFile (leftover).exists(); }, 60000)) << "never looked at again";
    EXPECT_TRUE (share.getChildFile ("e16801510db89efd.png").exists());
    EXPECT_EQ (app->quit(), 0);

    ::umount2 (share.getFullPathName().toRawUTF8(), MNT_DETACH);
}
}
}
