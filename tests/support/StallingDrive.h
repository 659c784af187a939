#pragma once

// A drive that stops answering altogether while the test says so, as a
// dropped network share does: every call on it (a look at its folder too)
// waits until the test lets it answer again (tests/support/stalling_drive.py).

#include "tests/support/Child.h"
#include "tests/support/TestFiles.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <sys/mount.h>
#include <sys/stat.h>

namespace studio::test
{
class StallingDrive
{
public:
    /** Mounts the drive at mountPoint (made as needed) holding files of the
        given names; mounted() tells whether it could be (FUSE may be missing). */
    StallingDrive (const juce::File& mountPoint, const juce::StringArray& names = {})
        : at (mountPoint), marker (mountPoint.getSiblingFile (mountPoint.getFileName() + ".stalled"))
    {
        if (! juce::File ("/dev/fuse").exists() || ! juce::File ("/usr/lib/python3/dist-packages/fusepy.py").existsAsFile())
            return;

        at.createDirectory();
        struct stat before {};
        ::stat (at.getFullPathName().toRawUTF8(), &before);

        std::vector<std::string> args { "/usr/bin/python3", KXQ_STALLING_DRIVE, at.getFullPathName().toStdString(),
                                        marker.getFullPathName().toStdString() };

        for (const auto& name : names)
            args.push_back (name.toStdString());

        fuse = std::make_unique<Child> (args);
        ok = eventually ([&]
        {
            struct stat now {};
            return ::stat (at.getFullPathName().toRawUTF8(), &now) == 0 && now.st_dev != before.st_dev;
        }, 10000);
    }

    ~StallingDrive()
    {
        // Calls still waiting on it end (with an error) once it is gone.
        marker.deleteFile();
        ::umount2 (at.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    bool mounted() const { return ok; }

    /** From now on nothing on the drive answers. */
    void stall() { writeBytes (marker, "x"); }

    /** The drive answers again; what waited goes on. */
    void answer() { marker.deleteFile(); }

    const juce::File at;

private:
    const juce::File marker;
    std::unique_ptr<Child> fuse;
    bool ok = false;
};

/** Lets a stalled drive answer after waitMs (or when it goes out of scope),
    so a call that waits on the drive ends, and a test of code that waits
    fails on its time instead of hanging. */
class AnswerAfter
{
public:
    AnswerAfter (StallingDrive& drive, int waitMs)
        : thread ([this, &drive, waitMs]
          {
              std::unique_lock<std::mutex> held (lock);
              wake.wait_for (held, std::chrono::milliseconds (waitMs), [this] { return ending; });
              drive.answer();
          })
    {
    }

    ~AnswerAfter()
    {
        {
            const std::lock_guard<std::mutex> held (lock);
            ending = true;
        }

        wake.notify_all();
        thread.join();
    }

private:
    std::mutex lock;
    std::condition_variable wake;
    bool ending = false;
    std::thread thread;
};

/** How long fn took. */
template <typename Fn>
std::chrono::milliseconds elapsed (Fn&& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);
}
}
