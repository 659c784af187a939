// Starts the real application on a support folder where every stored file
// it reads at start is damaged in one way (cut off, garbage, nested 100,000
// deep, 50 MB, the wrong type): it starts, its page answers, starts again,
// and no damaged file is written over. A cut-off shortcut list keeps the
// shortcut it still holds.

#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace studio
{
namespace
{
const juce::String appPath (KXQ_APP_PATH);

struct Child
{
    pid_t pid = -1;

    Child (std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env, int keepFd = -1)
    {
        pid = ::fork();

        if (pid != 0)
            return;

        for (const auto& [name, value] : env)
            ::setenv (name.c_str(), value.c_str(), 1);

        if (keepFd < 0)
        {
            const int devnull = ::open ("/dev/null", O_WRONLY);
            ::dup2 (devnull, 1);
            ::dup2 (devnull, 2);
        }

        std::vector<char*> argv;

        for (auto& a : args)
            argv.push_back (a.data());

        argv.push_back (nullptr);
        ::execvp (argv[0], argv.data());
        ::_exit (127);
    }

    bool running()
    {
        int status = 0;

        if (pid > 0 && ::waitpid (pid, &status, WNOHANG) == pid)
            pid = -1;

        return pid > 0;
    }

    /** Interrupts and waits; the exit code, or -1 when it had to be killed. */
    int quit()
    {
        if (pid <= 0)
            return -1;

        ::kill (pid, SIGINT);

        for (int waited = 0; waited < 30000; waited += 20)
        {
            int status = 0;

            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            }

            ::usleep (20000);
        }

        return -1;
    }

    ~Child()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }
};

template <typename Fn>
bool eventually (Fn&& condition, int limitMs)
{
    for (int waited = 0; waited < limitMs; waited += 50)
    {
        if (condition())
            return true;

        ::usleep (50000);
    }

    return condition();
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

class StoredFilesLaunch : public ::testing::Test
{
protected:
    std::unique_ptr<Child> server;
    Display* display = nullptr;
    std::string displayName;
    juce::File runtime, report;

    void SetUp() override
    {
        if (! juce::File ("/usr/bin/Xvfb").existsAsFile())
            GTEST_SKIP() << "needs Xvfb";

        int fds[2];
        ASSERT_EQ (::pipe (fds), 0);
        server = std::make_unique<Child> (std::vector<std::string> { "Xvfb", "-displayfd", std::to_string (fds[1]),
                                                                     "-screen", "0", "1600x1000x24", "-nolisten", "tcp" },
                                          std::vector<std::pair<std::string, std::string>> {}, fds[1]);
        ::close (fds[1]);

        std::string number;
        char c = 0;

        while (::read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;

        ::close (fds[0]);
        ASSERT_FALSE (number.empty());
        displayName = ":" + number;
        display = XOpenDisplay (displayName.c_str());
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

    for (const auto& s : storedFiles())
    {
        s.file.getParentDirectory().createDirectory();
        s.file.deleteFile();

        if (kind == "50 MB")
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
        if (kind == "50 MB")
            return file.getSize() == reference.getSize() && file.hasIdenticalContentTo (reference);

        return test::readBytes (file) == expected[original.getFullPathName()];
    };

    for (const auto& s : storedFiles())
    {
        SCOPED_TRACE (s.file.getFileName().toStdString());
        bool kept = s.file.existsAsFile() && same (s.file, s.file);

        for (const auto& aside : s.file.getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                                            s.file.getFileNameWithoutExtension() + ".damaged-*"))
            kept = kept || same (aside, s.file);

        EXPECT_TRUE (kept) << "written over";
    }

    reference.deleteFile();
}

INSTANTIATE_TEST_SUITE_P (Kinds, DamagedStoredFiles,
                          ::testing::Values ("cut off", "garbage", "nested 100,000 deep", "50 MB", "the wrong type"),
                          [] (const auto& row)
                          {
                              return juce::String (row.param).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ")
                                  .replaceCharacter (' ', '_').toStdString();
                          });
}
}
