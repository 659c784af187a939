#pragma once

// A drive that stops answering altogether while the test says so, as a
// dropped network share does: every call on it (a look at its folder too)
// waits until the test lets it answer again (tests/support/stalling_drive.py).

#include "tests/support/Child.h"
#include "tests/support/TestFiles.h"

#include <juce_core/juce_core.h>

#include <memory>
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
}
