/*
 * Checks the channel that lets a second start hand its message to the instance already running,
 * using a Unix socket in a folder below XDG_RUNTIME_DIR. The fixture points that variable into the
 * test home before each body runs, so senders, listeners and the paths built by hand all meet at
 * the same socket. Received messages land in an Inbox, whose waitFor lets a test wait for their
 * arrival. The cases then disturb the socket file, the folder's mode, the folder itself and the
 * calling user.
 */
#include "platform/SingleInstance.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace studio::platform
{
namespace
{
struct SingleInstanceTest : ::testing::Test
{
    juce::File runtime;

    void SetUp() override
    {
        runtime = test::home().getChildFile ("run");
        // The mode createDirectory leaves depends on the umask, so it is set explicitly
        // afterwards.
        runtime.createDirectory();
        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
        setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
    }

    juce::File socketFile() const { return runtime.getChildFile ("kxq-studio/instance.sock"); }
};

/** Collects the messages a channel receives. */
struct Inbox
{
    std::mutex m;
    std::condition_variable cv;
    juce::StringArray messages;

    // The callback keeps a pointer to this Inbox, so the Inbox must outlive the channel: declare
    // it first, and it is destroyed last.
    std::function<void (const juce::String&)> receiver()
    {
        return [this] (const juce::String& text)
        {
            const std::lock_guard<std::mutex> l (m);
            messages.add (text);
            cv.notify_all();
        };
    }

    // Messages that came before the call count too; the result is false if fewer than count are
    // there after 20 seconds.
    bool waitFor (int count)
    {
        std::unique_lock<std::mutex> l (m);
        return cv.wait_for (l, std::chrono::seconds (20), [&] { return messages.size() >= count; });
    }
};

TEST_F (SingleInstanceTest, SecondStartHandsItsMessageToTheFirst)
{
    EXPECT_FALSE (SingleInstance::sendToRunning ("show"));

    Inbox inbox;
    SingleInstance first (inbox.receiver());
    ASSERT_TRUE (first.isListening());
    EXPECT_EQ (SingleInstance::channelFolder(), runtime.getChildFile ("kxq-studio"));

    struct stat st {};
    ASSERT_EQ (::stat (SingleInstance::channelFolder().getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0700u);

    SingleInstance second ([] (const juce::String&) {});
    EXPECT_FALSE (second.isListening());

    EXPECT_TRUE (SingleInstance::sendToRunning ("show"));
    EXPECT_TRUE (SingleInstance::sendToRunning ("line\nbreak"));
    ASSERT_TRUE (inbox.waitFor (2));
    // The line break is dropped inside the message, so "line\nbreak" arrives as one entry, not
    // two.
    EXPECT_EQ (inbox.messages, juce::StringArray ({ "show", "linebreak" }));
}

TEST_F (SingleInstanceTest, AStaleSocketIsReplacedAndTheSocketGoesWithTheOwner)
{
    {
        SingleInstance crashed ([] (const juce::String&) {});
        ASSERT_TRUE (crashed.isListening());
    }

    EXPECT_FALSE (socketFile().exists());

    // A socket file left by a process that died: nobody answers on it.
    socketFile().getParentDirectory().createDirectory();
    {
        // bind creates the socket file and close leaves it behind; without listen, a connection to
        // it is refused.
        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // Copying at most one byte less than the array keeps the final zero of the cleared address
        // as terminator.
        std::strncpy (address.sun_path, socketFile().getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
        ASSERT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
        ::close (fd);
    }

    EXPECT_FALSE (SingleInstance::sendToRunning ("show"));

    Inbox inbox;
    SingleInstance fresh (inbox.receiver());
    EXPECT_TRUE (fresh.isListening());
    EXPECT_TRUE (SingleInstance::sendToRunning ("show"));
}

TEST_F (SingleInstanceTest, AnOpenFolderIsClosedAndALinkIsRefused)
{
    const auto folder = SingleInstance::channelFolder();
    folder.createDirectory();
    ::chmod (folder.getFullPathName().toRawUTF8(), 0777);

    {
        SingleInstance channel ([] (const juce::String&) {});
        EXPECT_TRUE (channel.isListening());
        struct stat st {};
        ::stat (folder.getFullPathName().toRawUTF8(), &st);
        EXPECT_EQ (st.st_mode & 0777, 0700u);
    }

    // symlink fails if the path exists, so the real folder has to go first.
    folder.deleteRecursively();
    const auto elsewhere = test::home().getChildFile ("elsewhere");
    elsewhere.createDirectory();
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), folder.getFullPathName().toRawUTF8()), 0);

    SingleInstance channel ([] (const juce::String&) {});
    EXPECT_FALSE (channel.isListening());
    EXPECT_FALSE (elsewhere.getChildFile ("instance.sock").exists());
}

TEST_F (SingleInstanceTest, AnotherUserCannotReachTheChannel)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to start a process as another user";

    Inbox inbox;
    SingleInstance channel (inbox.receiver());
    ASSERT_TRUE (channel.isListening());

    const auto pid = ::fork();

    // The group is changed first, since after setuid the process may no longer do so. Exit code 3
    // means the switch failed, 1 that the message got through, 0 that it was refused. _exit keeps
    // the child from running on into the parent's test code.
    if (pid == 0)
    {
        // nobody
        if (::setgid (65534) != 0 || ::setuid (65534) != 0)
            ::_exit (3);

        ::_exit (SingleInstance::sendToRunning ("show") ? 1 : 0);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    // WEXITSTATUS has a meaning only after a normal exit, not after a signal.
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);
    EXPECT_TRUE (inbox.messages.isEmpty());
}
}
}
