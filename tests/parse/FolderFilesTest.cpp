// Listing folders and copying files: what a folder can hold in a picture's
// place (a FIFO, a link to a device, a folder), a full drive and a drive
// whose listing hangs.

#include "parse/FolderFiles.h"
#include "parse/TemporaryName.h"
#include "tests/support/Child.h"
#include "tests/support/StallingDrive.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace studio::guarded
{
namespace
{
using Clock = std::chrono::steady_clock;

// The steady clock is not moved when the system time is set. Parts of a millisecond are cut off,
// so 1.9 ms gives 1.
long msSince (Clock::time_point start)
{
    return (long) std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
}

/** The names in a folder, as the system lists them (temporary files included). */
juce::StringArray namesIn (const juce::File& folder)
{
    // The result of listFolder() is not passed on, so this is meant for folders known to be there.
    juce::StringArray names;
    std::vector<FolderEntry> entries;
    listFolder (folder, entries);

    for (const auto& e : entries)
        names.add (e.file.getFileName());

    // The system lists names in no fixed order, while the tests compare whole arrays.
    names.sort (false);
    return names;
}

/** A folder with one of each kind of thing a folder holds. */
juce::File mixedFolder()
{
    // Built from nothing each time: mkfifo() and symlink() fail on a name already taken, and a
    // leftover entry would upset the counts.
    const auto folder = test::home().getChildFile ("mixed");
    folder.deleteRecursively();
    test::writeBytes (folder.getChildFile ("a.png"), "picture a");
    test::writeBytes (folder.getChildFile ("sub/inner.png"), "inner");
    ::mkfifo (folder.getChildFile ("fifo.png").getFullPathName().toRawUTF8(), 0600);
    ::symlink ("/dev/zero", folder.getChildFile ("zero.png").getFullPathName().toRawUTF8());
    ::symlink ("a.png", folder.getChildFile ("linked.png").getFullPathName().toRawUTF8());
    ::symlink ("gone.png", folder.getChildFile ("dangling.png").getFullPathName().toRawUTF8());
    ::symlink ("sub", folder.getChildFile ("subLink").getFullPathName().toRawUTF8());
    // The links to a.png, gone.png and sub are relative, so they are resolved from this folder.
    // gone.png is never made, which leaves dangling.png leading nowhere.
    return folder;
}

/** A small drive of its own (tmpfs), mounted for the test; needs root. */
struct SmallDrive
{
    juce::File place;
    bool mounted = false;

    // Mounts a tmpfs over the folder, with a size such as "1m". When the mount fails, mounted
    // stays false and place is an ordinary folder without that limit, so a test has to ask mounted
    // first.
    explicit SmallDrive (const char* size)
        : place (test::home().getChildFile ("drive"))
    {
        place.createDirectory();
        // The joined option string is a temporary that lives until the whole expression is done,
        // so its pointer is valid during the call.
        mounted = ::mount ("tmpfs", place.getFullPathName().toRawUTF8(), "tmpfs", 0,
                           (juce::String ("size=") + size).toRawUTF8()) == 0;
    }

    ~SmallDrive()
    {
        // Undoes only a mount the constructor made. MNT_DETACH takes it out of the tree at once,
        // even while a file on it is still open.
        if (mounted)
            ::umount2 (place.getFullPathName().toRawUTF8(), MNT_DETACH);
    }
};
}

TEST (FolderFiles, ListingTellsEachKindOfEntryAndPicksOnlyFiles)
{
    const auto folder = mixedFolder();
    std::vector<FolderEntry> entries;
    ASSERT_EQ (listFolder (folder, entries), FolderRead::listed);

    // regular and folder describe what a link leads to, link the entry itself. linked.png is
    // therefore both regular and a link, while zero.png, which leads to a device, and
    // dangling.png, which leads to nothing, have only link set.
    struct Row { const char* name; bool regular, folder, link; };
    const Row rows[] {
        { "a.png", true, false, false },      { "fifo.png", false, false, false }, { "zero.png", false, false, true },
        { "linked.png", true, false, true },  { "dangling.png", false, false, true }, { "sub", false, true, false },
        { "subLink", false, true, true },
    };

    // Equal counts, together with each name being found below, rule out extra entries such as "."
    // and ".." or the file inside sub.
    ASSERT_EQ (entries.size(), std::size (rows));

    for (const auto& row : rows)
    {
        const auto e = std::find_if (entries.begin(), entries.end(), [&] (const auto& x) { return x.file.getFileName() == row.name; });
        ASSERT_NE (e, entries.end()) << row.name;
        EXPECT_EQ (e->regular, row.regular) << row.name;
        EXPECT_EQ (e->folder, row.folder) << row.name;
        EXPECT_EQ (e->link, row.link) << row.name;
        EXPECT_EQ (e->owner, ::geteuid()) << row.name;
    }

    // Five names match *.png, but only a.png and linked.png lead to a regular file.
    EXPECT_EQ (filesIn (folder, "*.png"), juce::Array<juce::File> ({ folder.getChildFile ("a.png"), folder.getChildFile ("linked.png") }));
    EXPECT_EQ (filesIn (folder, "*.png", folderAnswerMs, 1).size(), 3); // with sub/inner.png, never through subLink
    EXPECT_EQ (foldersIn (folder), juce::Array<juce::File> ({ folder.getChildFile ("sub"), folder.getChildFile ("subLink") }));

    // A missing folder gives an empty array, as an empty folder would. The reason comes out only
    // through read.
    FolderRead read {};
    EXPECT_TRUE (filesIn (folder.getChildFile ("nothing"), "*", folderAnswerMs, 0, &read).isEmpty());
    EXPECT_EQ (read, FolderRead::missing);
    EXPECT_EQ (listFolder (folder.getChildFile ("a.png"), entries), FolderRead::notAFolder);
}

TEST (FolderFiles, OnlyRegularFilesAreCopiedAndNothingIsLeftOfACopyRefused)
{
    const auto from = mixedFolder();
    const auto to = test::home().getChildFile ("copies");
    to.deleteRecursively();
    to.createDirectory();
    test::writeBytes (to.getChildFile ("taken.png"), "already here");

    // limit is the largest size taken, in bytes: "picture a" has 9, so it passes 1000 and is
    // tooLong for 4. Each row has a target name of its own, so no row depends on an earlier one.
    struct Row { const char* source; const char* target; juce::int64 limit; CopyResult result; };
    const Row rows[] {
        { "a.png", "a.png", 1000, CopyResult::copied },
        { "linked.png", "linked.png", 1000, CopyResult::copied },
        { "fifo.png", "fifo.png", 1000, CopyResult::notAFile },   // would wait for a writer for good
        { "zero.png", "zero.png", 1000, CopyResult::notAFile },   // would never end
        { "sub", "sub.png", 1000, CopyResult::notAFile },
        { "dangling.png", "dangling.png", 1000, CopyResult::missing },
        { "a.png", "small.png", 4, CopyResult::tooLong },
        { "a.png", "taken.png", 1000, CopyResult::exists },
    };

    for (const auto& row : rows)
    {
        const auto started = Clock::now();
        const auto copied = copyRegularFile (from.getChildFile (row.source), to.getChildFile (row.target), row.limit);
        EXPECT_EQ (copied.result, row.result) << row.source << " -> " << row.target << ": " << copied.reason();
        EXPECT_LT (msSince (started), 2000) << row.source;
    }

    EXPECT_EQ (test::readBytes (to.getChildFile ("a.png")), "picture a");
    EXPECT_EQ (test::readBytes (to.getChildFile ("linked.png")), "picture a");
    // The copy holds the content the link leads to. A copied link to the relative a.png would lead
    // to the a.png of the new folder.
    EXPECT_FALSE (to.getChildFile ("linked.png").isSymbolicLink());
    EXPECT_EQ (test::readBytes (to.getChildFile ("taken.png")), "already here");
    // Two of the eight rows made a file, and taken.png was there before. Another name would be
    // left over from a refused copy.
    EXPECT_EQ (namesIn (to), juce::StringArray ({ "a.png", "linked.png", "taken.png" })); // no temporary file, no part

    // The target that was refused above is overwritten once the caller asks for Existing::replace.
    EXPECT_TRUE (copyRegularFile (from.getChildFile ("a.png"), to.getChildFile ("taken.png"), 1000, Existing::replace).ok());
    EXPECT_EQ (test::readBytes (to.getChildFile ("taken.png")), "picture a");
}

TEST (FolderFiles, ACopyCutShortByAFullDriveLeavesNothingUnderTheName)
{
    SmallDrive drive ("1m");

    if (! drive.mounted)
        GTEST_SKIP() << "mounting a tmpfs needs root";

    const auto big = test::home().getChildFile ("big.png");
    test::writeBytes (big, juce::String::repeatedString ("0123456789abcdef", 2 * 65536)); // 2 MiB
    const auto small = test::home().getChildFile ("small.png");
    test::writeBytes (small, "fits");

    // 1 << 30 is 1 GiB, far above the 2 MiB of the file, so the size limit cannot be what stops
    // this copy.
    const auto copied = copyRegularFile (big, drive.place.getChildFile ("big.png"), 1 << 30);
    EXPECT_EQ (copied.result, CopyResult::writeFailed);
    EXPECT_EQ (copied.reason(), "no space left on the drive");
    EXPECT_TRUE (namesIn (drive.place).isEmpty()) << namesIn (drive.place).joinIntoString (", ");

    // The space the cut copy took is free again.
    EXPECT_TRUE (copyRegularFile (small, drive.place.getChildFile ("small.png"), 1 << 30).ok());

    // A move across drives is a copy: the original stays when it cannot be made.
    EXPECT_EQ (moveRegularFile (big, drive.place.getChildFile ("moved.png"), 1 << 30).result, CopyResult::writeFailed);
    // The original may go only after a whole copy exists, or a move to a full drive would lose the
    // picture.
    EXPECT_TRUE (big.existsAsFile());
    // The same target name as in the failed move: this shows that nothing was left under it.
    EXPECT_TRUE (moveRegularFile (small, drive.place.getChildFile ("moved.png"), 1 << 30).ok());
    EXPECT_FALSE (small.exists());
    EXPECT_EQ (test::readBytes (drive.place.getChildFile ("moved.png")), "fits");
}

TEST (FolderFiles, OneFolderListedFromSeveralThreadsAtOnceIsListedForEach)
{
    // Several threads read one folder at once (the running applications'
    // registry, read by every look at which application is in front): each
    // gets the whole listing, none is told the folder does not answer.
    const auto folder = test::home().getChildFile ("busy");
    // The check below wants exactly 400 entries, so none may be left from before.
    folder.deleteRecursively();

    for (int i = 0; i < 400; ++i)
        test::writeBytes (folder.getChildFile ("entry-" + juce::String (i) + ".json"), "{}");

    // Atomic, because six threads count at once. refused counts listings that were not given,
    // short_ those said to be whole but without exactly 400 entries.
    std::atomic<int> refused { 0 }, short_ { 0 };
    std::vector<std::thread> readers;

    // Six threads with 60 rounds each make 360 listings. The threads use the counters and the
    // folder by reference, so they must be joined before those go out of scope.
    for (int t = 0; t < 6; ++t)
        readers.emplace_back ([&]
        {
            for (int i = 0; i < 60; ++i)
            {
                std::vector<FolderEntry> entries;

                if (listFolder (folder, entries) != FolderRead::listed)
                    ++refused;
                else if (entries.size() != 400)
                    ++short_;
            }
        });

    // Joined before the counters are read, so the totals are final. Destroying a std::thread that
    // was not joined would end the process.
    for (auto& reader : readers)
        reader.join();

    EXPECT_EQ (refused.load(), 0);
    EXPECT_EQ (short_.load(), 0);
}

TEST (FolderFiles, AFolderWhoseListingHangsIsGivenUpInTime)
{
    // The macro must give the path of the Python script that is run below as the drive.
    const juce::File script (KXQ_STALLING_FOLDER);

    if (! juce::File ("/dev/fuse").exists() || ! juce::File ("/usr/lib/python3/dist-packages/fusepy.py").existsAsFile())
        GTEST_SKIP() << "needs FUSE and python3-fusepy";

    const auto mount = test::home().getChildFile ("share");
    // The listing hangs for as long as this file exists. It is written before the script starts
    // and deleted later to let the drive answer.
    const auto marker = test::home().getChildFile ("stall");
    mount.createDirectory();
    test::writeBytes (marker, "x");
    // A second entry for the drive, with a name of the kind temporary files get. The count of 2 at
    // the end shows that it is listed as well.
    const auto leftover = newTemporaryName();

    // The folder exists before and after the mount, so its presence tells nothing. Its device
    // number does change once another file system lies over it, which is what the wait below looks
    // for.
    struct stat before {};
    ::stat (mount.getFullPathName().toRawUTF8(), &before);

    test::Child fuse ({ "/usr/bin/python3", script.getFullPathName().toStdString(), mount.getFullPathName().toStdString(),
                        marker.getFullPathName().toStdString(), "a.png", leftover.toStdString() });

    const bool mounted = test::eventually ([&]
    {
        struct stat now {};
        return ::stat (mount.getFullPathName().toRawUTF8(), &now) == 0 && now.st_dev != before.st_dev;
    }, 10000);

    if (! mounted)
        GTEST_SKIP() << "FUSE could not mount here";

    std::vector<FolderEntry> entries;
    auto started = Clock::now();
    // Given up after 500 ms. The wider bound on the next line allows for a slow machine.
    EXPECT_EQ (listFolder (mount, entries, 500), FolderRead::timedOut);
    EXPECT_LT (msSince (started), 1500);

    // While that listing hangs, the folder is not listed again: said at once.
    started = Clock::now();
    // The limit here is 5000 ms and the bound below 500 ms, so an answer in time cannot come from
    // waiting out the limit.
    EXPECT_TRUE (filesIn (mount, "*", 5000).isEmpty());
    EXPECT_LT (msSince (started), 500);

    // Once the drive answers, the folder lists again.
    marker.deleteFile();
    // Asked repeatedly, since the listing that hung may need a moment to end after the marker is
    // gone.
    EXPECT_TRUE (test::eventually ([&] { return listFolder (mount, entries, 500) == FolderRead::listed; }, 10000));
    EXPECT_EQ (entries.size(), 2u);

    ::umount2 (mount.getFullPathName().toRawUTF8(), MNT_DETACH);
}

TEST (FolderFiles, ALookSaysWhatIsThereAndIsGivenUpWhenTheDriveDoesNotAnswer)
{
    const auto home = test::home();
    test::writeBytes (home.getChildFile ("file"), "x");
    ASSERT_EQ (::mkfifo (home.getChildFile ("fifo").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("file", home.getChildFile ("link").getFullPathName().toRawUTF8()), 0);

    // The empty name stands for the home folder itself. Links are followed, so link counts as a
    // file. For file/below the system reports that a part of the path is no folder, which counts
    // as missing just like a name that does not exist.
    const std::pair<const char*, PlaceKind> cases[] = {
        { "", PlaceKind::folder }, { "file", PlaceKind::file }, { "link", PlaceKind::file },
        { "fifo", PlaceKind::other }, { "gone", PlaceKind::missing }, { "file/below", PlaceKind::missing },
    };

    for (const auto& [name, kind] : cases)
        EXPECT_EQ (lookAt (juce::String (name).isEmpty() ? home : home.getChildFile (name), 500), kind) << name;

    // An empty File has no path at all and must give a plain answer too.
    EXPECT_EQ (lookAt (juce::File(), 500), PlaceKind::missing);

    // A drive where not even a look at its folder answers.
    test::StallingDrive drive (home.getChildFile ("share"), { "a.png" });

    if (! drive.mounted())
        GTEST_SKIP() << "needs FUSE and python3-fusepy";

    drive.stall();
    auto started = Clock::now();
    EXPECT_EQ (lookAt (drive.at, 300), PlaceKind::notAnswering);
    EXPECT_LT (msSince (started), 1000);

    // While that look hangs, the folder is neither looked at nor listed again: said at once.
    started = Clock::now();
    EXPECT_EQ (lookAt (drive.at, 5000), PlaceKind::notAnswering);
    std::vector<FolderEntry> entries;
    // No listing of this folder has been tried before, so the refusal must come from the look that
    // hangs: both functions take note of the same stalled folder.
    EXPECT_EQ (listFolder (drive.at, entries, 5000), FolderRead::timedOut);
    EXPECT_LT (msSince (started), 500);

    drive.answer();
    // The first tries may still meet the look that hung, so this is asked until the folder is seen
    // again.
    EXPECT_TRUE (test::eventually ([&] { return lookAt (drive.at, 500) == PlaceKind::folder; }, 10000));
}
}
