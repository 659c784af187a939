// The guarded reader's stored files: what a damaged array still gives, the
// size cap, the shapes, that keeping a file aside never replaces another,
// that only regular files are read, and the temporary files of saves.

#include "parse/StoredFiles.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace studio::guarded
{
namespace
{
juce::String ids (const juce::var& list)
{
    juce::StringArray out;

    for (const auto& e : *list.getArray())
        out.add (e.isObject() ? e["id"].toString() : juce::JSON::toString (e, true));

    return out.joinIntoString (",");
}

TEST (StoredFiles, ADamagedArrayGivesTheElementsBeforeTheDamage)
{
    struct Case { const char* what; juce::String text; const char* kept; };

    const Case cases[] {
        { "cut inside the last entry", R"([{"id": "toggle", "code": "KeyS"}, {"id": "p1"}, {"id": "p2", "co)", "toggle,p1" },
        { "cut after a comma", R"([{"id": "a"}, )", "a" },
        { "garbage after two entries", R"([{"id": "a"}, {"id": "b"} }}})", "a,b" },
        { "scalars are elements too", R"([1, "x", null, tr)", "1,\"x\",null" },
        { "deep in the second entry", "[{\"id\": \"a\"}, " + juce::String::repeatedString ("[", 100000), "a" },
        { "an object, not an array", R"({"id": "a"})", "" },
        { "empty", "", "" },
    };

    const auto file = test::supportFolder().getChildFile ("list.json");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        test::writeBytes (file, c.text);
        const auto stored = readStored (file, Shape::array);
        EXPECT_TRUE (stored.damaged);
        EXPECT_EQ (ids (stored.value), c.kept);
    }
}

TEST (StoredFiles, AValueNestedDeepAndClosedIsRefusedAndWhatComesBeforeItKept)
{
    // Closed brackets, so the value ends and reaches the parse unless the depth is looked at first.
    const auto deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);

    const auto members = readableMembers ("{\"kept\": 1, \"deep\": " + deep + ", \"after\": 2}");
    EXPECT_EQ (juce::JSON::toString (members, true), "{\"kept\": 1}");

    const auto elements = readableElements ("[\"kept\", " + deep + ", \"after\"]");
    EXPECT_EQ (ids (elements), "\"kept\"");

    const auto objects = juce::String::repeatedString ("{\"a\":", 100000) + "1" + juce::String::repeatedString ("}", 100000);
    EXPECT_EQ (juce::JSON::toString (readableMembers ("{\"kept\": 1, \"deep\": " + objects + "}"), true), "{\"kept\": 1}");
}

TEST (StoredFiles, ShapesSizeCapAndMissingFiles)
{
    const auto file = test::supportFolder().getChildFile ("x.json");
    file.deleteFile();

    // Missing: empty, of the asked shape, not damaged.
    auto stored = readStored (file, Shape::array);
    EXPECT_FALSE (stored.damaged);
    EXPECT_TRUE (stored.value.isArray());
    stored = readStored (file, Shape::object);
    EXPECT_FALSE (stored.damaged);
    EXPECT_TRUE (stored.value.isObject() && ! stored.value.isArray());

    // The wrong shape is damaged; an array is not an object.
    test::writeBytes (file, "[1]");
    EXPECT_TRUE (readStored (file, Shape::object).damaged);
    EXPECT_FALSE (readStored (file, Shape::array).damaged);

    // Over the cap nothing is read, even a well-formed file.
    test::writeBytes (file, "{\"a\": \"" + juce::String::repeatedString ("x", 2000) + "\"}");
    EXPECT_FALSE (readStored (file, Shape::object, 4096).damaged);
    stored = readStored (file, Shape::object, 1024);
    EXPECT_TRUE (stored.damaged);
    EXPECT_EQ (stored.value.getDynamicObject()->getProperties().size(), 0);
    EXPECT_TRUE (parseJsonFile (file, 1024).isVoid());
}

TEST (StoredFiles, KeepingAsideNeverReplacesAnotherFile)
{
    const auto folder = test::supportFolder().getChildFile ("aside");
    folder.deleteRecursively();
    const auto file = folder.getChildFile ("key-bindings.json");

    juce::StringArray names;

    for (int i = 0; i < 3; ++i)
    {
        test::writeBytes (file, "[" + juce::String (i));
        juce::var value;
        ASSERT_TRUE (readForChange (file, Shape::array, value));
        EXPECT_FALSE (file.exists());
    }

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
        names.add (test::readBytes (f));

    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "[0", "[1", "[2" }));

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
        EXPECT_TRUE (f.getFileName().matchesWildcard ("key-bindings.damaged-???????\?-??????*.json", false)) << f.getFileName();
}
//==============================================================================
/** Makes at a symbolic link to target. */
bool link (const juce::File& target, const juce::File& at)
{
    return ::symlink (target.getFullPathName().toRawUTF8(), at.getFullPathName().toRawUTF8()) == 0;
}

/** A listening Unix socket at path, closed with the test. */
struct Socket
{
    int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    explicit Socket (const juce::File& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy (address.sun_path, path.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
        ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        ::listen (fd, 1);
    }

    ~Socket() { ::close (fd); }
};

/** True when read ends within a generous time and without eating memory,
    tried first in a child process: one that waits on a FIFO or reads a
    device to its end is stopped there, and the test goes on. */
template <typename Read>
bool endsWithoutWaiting (Read&& read)
{
    const auto child = ::fork();

    if (child == 0)
    {
        const rlimit memory { (rlim_t) 2 << 30, (rlim_t) 2 << 30 };
        ::setrlimit (RLIMIT_AS, &memory);
        ::alarm (30);
        read();
        ::_exit (0);
    }

    int status = 0;

    if (child < 0 || ::waitpid (child, &status, 0) != child)
        return false;

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

TEST (StoredFiles, OnlyRegularFilesAreReadAndTheRestIsDamagedAndKeptAside)
{
    const auto folder = test::supportFolder().getChildFile ("special");
    folder.deleteRecursively();
    folder.createDirectory();

    const auto target = folder.getChildFile ("target.json");
    test::writeBytes (target, "{\"a\": 1}");

    enum class Expect { read, damaged, missing };
    struct Case { const char* what; std::function<void (const juce::File&)> make; Expect expect; };

    std::unique_ptr<Socket> socket;

    const Case cases[] {
        { "a FIFO", [] (const juce::File& f) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); }, Expect::damaged },
        { "a link to /dev/zero", [] (const juce::File& f) { ASSERT_TRUE (link (juce::File ("/dev/zero"), f)); }, Expect::damaged },
        { "a link to /dev/null", [] (const juce::File& f) { ASSERT_TRUE (link (juce::File ("/dev/null"), f)); }, Expect::damaged },
        { "a folder", [] (const juce::File& f) { test::writeBytes (f.getChildFile ("keep"), "kept"); }, Expect::damaged },
        { "a socket", [&] (const juce::File& f) { socket = std::make_unique<Socket> (f); }, Expect::damaged },
        { "a link to a regular file", [&] (const juce::File& f) { ASSERT_TRUE (link (target, f)); }, Expect::read },
        { "a link to nothing", [&] (const juce::File& f) { ASSERT_TRUE (link (folder.getChildFile ("gone"), f)); }, Expect::missing },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = folder.getChildFile ("general.json");
        c.make (file);

        // Anything but a regular file is refused before a byte is read: a
        // read cut off at its limit (a device read to the end of a small
        // limit) is no refusal.
        const auto refusedOrRead = c.expect == Expect::read ? FileRead::read
                                 : c.expect == Expect::missing ? FileRead::missing : FileRead::notAFile;
        std::string bytes;
        EXPECT_EQ (readFileBytes (file, bytes, 16), refusedOrRead);
        EXPECT_EQ (readFileStart (file, 4, bytes), refusedOrRead);
        EXPECT_EQ (readFileEnd (file, 4, bytes), refusedOrRead);

        ASSERT_TRUE (endsWithoutWaiting ([&] { readStored (file, Shape::object); parseJsonFile (file); }));
        const auto stored = readStored (file, Shape::object);
        const auto parsed = parseJsonFile (file);
        EXPECT_EQ (stored.damaged, c.expect == Expect::damaged);
        EXPECT_EQ ((int) stored.value.getProperty ("a", 0), c.expect == Expect::read ? 1 : 0);
        EXPECT_EQ (parsed.isObject(), c.expect == Expect::read);

        // Before a rewrite a damaged one is moved aside as it stands, never
        // read; a folder is left where it is, and nothing may be written.
        const bool folderInTheWay = juce::String (c.what) == "a folder";
        juce::var value;
        EXPECT_EQ (readForChange (file, Shape::object, value), ! folderInTheWay);
        const auto aside = folder.findChildFiles (juce::File::findFilesAndDirectories, false, "general.damaged-*");

        if (folderInTheWay)
        {
            EXPECT_EQ (test::readBytes (file.getChildFile ("keep")), "kept");
            EXPECT_TRUE (aside.isEmpty());
        }
        else if (c.expect == Expect::damaged)
        {
            EXPECT_FALSE (file.exists() || file.isSymbolicLink());
            ASSERT_EQ (aside.size(), 1);
        }
        else
        {
            EXPECT_TRUE (aside.isEmpty());
        }

        EXPECT_EQ (test::readBytes (target), "{\"a\": 1}");

        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "general*"))
            if (::unlink (f.getFullPathName().toRawUTF8()) != 0)
                f.deleteRecursively();

        socket.reset();
    }
}

TEST (StoredFiles, WhatWasOpenedIsLookedAtAgain)
{
    // The name is swapped, over and over, between a link to a regular file
    // and a link to a device while it is read: what the reader looked at
    // before opening may not be what it opened, and a device is never read
    // (it would be read up to the limit).
    const auto folder = test::supportFolder().getChildFile ("swapped");
    folder.deleteRecursively();
    folder.createDirectory();
    const auto target = folder.getChildFile ("target.json");
    test::writeBytes (target, "{\"a\": 1}");
    const auto file = folder.getChildFile ("general.json");
    const auto next = folder.getChildFile ("next");
    ASSERT_TRUE (link (target, file));

    std::atomic<bool> stop { false };
    std::thread swapper ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            ::unlink (next.getFullPathName().toRawUTF8());

            if (link (i % 2 == 0 ? juce::File ("/dev/zero") : target, next))
                ::rename (next.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8());
        }
    });

    std::map<FileRead, int> results;
    const auto until = juce::Time::getMillisecondCounterHiRes() + 3000.0;

    for (int i = 0; i < 200000 && juce::Time::getMillisecondCounterHiRes() < until; ++i)
    {
        std::string bytes;
        const auto result = readFileBytes (file, bytes, 16);
        ++results[result];

        if (result == FileRead::read)
        {
            EXPECT_EQ (bytes, "{\"a\": 1}");
        }
    }

    stop = true;
    swapper.join();

    EXPECT_EQ (results[FileRead::tooLong], 0) << "a device was read";
    EXPECT_EQ (results[FileRead::failed], 0);
    EXPECT_GT (results[FileRead::read], 0);
    EXPECT_GT (results[FileRead::notAFile], 0);
    folder.deleteRecursively();
}

TEST (StoredFiles, TheCapHoldsWhileReadingWhateverSizeAFileReports)
{
    // Files of /proc report a size of 0 and hold more: the cap counts the bytes read.
    const juce::File maps ("/proc/self/maps");
    std::string bytes;
    EXPECT_EQ (readFileBytes (maps, bytes, 16), FileRead::tooLong);
    EXPECT_TRUE (bytes.empty());

    EXPECT_EQ (readFileBytes (maps, bytes, maxBytes), FileRead::read);
    EXPECT_GT (bytes.size(), 16u);

    // A file exactly at the limit is read; one byte more is not.
    const auto file = test::supportFolder().getChildFile ("limit.txt");
    test::writeBytes (file, "12345678");
    EXPECT_EQ (readFileBytes (file, bytes, 8), FileRead::read);
    EXPECT_EQ (bytes, "12345678");
    EXPECT_EQ (readFileBytes (file, bytes, 7), FileRead::tooLong);

    std::string start, end;
    EXPECT_EQ (readFileStart (file, 3, start), FileRead::read);
    EXPECT_EQ (readFileEnd (file, 3, end), FileRead::read);
    EXPECT_EQ (start + end, "123678");
}

//==============================================================================
TEST (StoredFiles, TemporaryFilesOfSavesAreToldApartFromTheUsersFiles)
{
    // What a save names its temporary file now; what older versions named
    // theirs (a user or another program may make such names too); the rest.
    enum class Kind { own, older, other };
    struct Case { juce::String name; Kind kind; };

    const auto own = newTemporaryName();
    EXPECT_NE (own, newTemporaryName());

    const Case cases[] {
        { own, Kind::own },
        { ".kxq-saving-0123456789abcdef0123456789abcdef.tmp", Kind::own },
        { ".K3 9_tempa985c3c9.studio", Kind::older },
        { ".general_tempdeadbeef_2.json", Kind::older },
        { ".enabled_temp0c0ffee", Kind::older },
        { ".credentials.json.0123456789abcdef.tmp", Kind::older },
        { ".assistant.json.7fa3", Kind::older },
        // The names a careless start deleted from a user's picture folder.
        { ".holiday_temp2023.png", Kind::older },
        { ".IMG_4711_temp1.jpg", Kind::older },
        { ".budget_tempfa.ods", Kind::older },
        { ".song_temp3f2a9c01.xml", Kind::older },
        { ".settings.json.2", Kind::older },
        { ".draft_temp1.txt", Kind::older },
        { ".budget.json.1", Kind::older },
        { ".tax-2025_temp7_1.pdf", Kind::older },
        { ".notes.json.a1b2c3.tmp", Kind::older },
        { "holiday.png", Kind::other },
        { ".kxq-saving-0123456789ABCDEF0123456789ABCDEF.tmp", Kind::other }, // our hex is lower case
        { ".kxq-saving-0123456789abcdef0123456789abcde.tmp", Kind::other },  // one digit short
        { ".kxq-saving-0123456789abcdef0123456789abcdef.tmp.png", Kind::other },
        { "kxq-saving-0123456789abcdef0123456789abcdef.tmp", Kind::other },
        { "general_tempa985c3c9.json", Kind::other },
        { ".my_template.json", Kind::other },
        { ".assistant.json", Kind::other },
        { ".credentials.json.bak", Kind::other },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (isOwnTemporaryName (c.name), c.kind == Kind::own) << c.name;
        EXPECT_EQ (isTemporaryName (c.name), c.kind != Kind::other) << c.name;
    }

    // Only regular files of ours by those names go: in a folder the user
    // chose only our own form, in one that is ours alone the older forms too.
    for (const auto use : { FolderUse::shared, FolderUse::oursAlone })
    {
        const bool oursAlone = use == FolderUse::oursAlone;
        SCOPED_TRACE (oursAlone ? "ours alone" : "shared");
        const auto folder = test::supportFolder().getChildFile ("saves");
        folder.deleteRecursively();

        for (const auto& c : cases)
            test::writeBytes (folder.getChildFile (c.name), "x");

        const auto userFile = folder.getChildFile ("holiday.png");
        const auto ownDirectory = folder.getChildFile (newTemporaryName());
        const auto ownLink = folder.getChildFile (newTemporaryName());
        const auto olderLink = folder.getChildFile (".link_temp12ab.json");
        ownDirectory.createDirectory();
        test::writeBytes (ownDirectory.getChildFile ("inside"), "x");
        ASSERT_TRUE (link (userFile, ownLink));
        ASSERT_TRUE (link (userFile, olderLink));

        // Another user's file (a shared folder) and a FIFO with our exact name are not ours.
        const auto othersFile = folder.getChildFile (newTemporaryName());
        const auto ownFifo = folder.getChildFile (newTemporaryName());
        test::writeBytes (othersFile, "theirs");
        const bool othersMade = ::chown (othersFile.getFullPathName().toRawUTF8(), ::geteuid() + 4242, ::getegid()) == 0;
        ASSERT_EQ (::mkfifo (ownFifo.getFullPathName().toRawUTF8(), 0600), 0);

        if (! othersMade)
            othersFile.deleteFile(); // only root can give a file away

        int expected = 0;

        for (const auto& c : cases)
            expected += c.kind == Kind::own || (oursAlone && c.kind == Kind::older) ? 1 : 0;

        EXPECT_EQ (removeCutShortSaves (folder, use), expected);

        for (const auto& c : cases)
            EXPECT_EQ (folder.getChildFile (c.name).exists(), c.kind == Kind::other || (! oursAlone && c.kind == Kind::older))
                << c.name;

        EXPECT_TRUE (ownDirectory.getChildFile ("inside").existsAsFile());
        EXPECT_TRUE (ownLink.isSymbolicLink());
        EXPECT_TRUE (olderLink.isSymbolicLink());
        EXPECT_EQ (test::readBytes (userFile), "x");
        EXPECT_TRUE (ownFifo.exists());

        if (othersMade)
        {
            EXPECT_EQ (test::readBytes (othersFile), "theirs");
        }
    }
}
}
}
