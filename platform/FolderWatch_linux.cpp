#include "platform/FolderWatch.h"

#include <cerrno>
#include <mutex>
#include <sys/inotify.h>
#include <unistd.h>

namespace studio::platform
{
struct FolderWatch::Impl
{
    juce::File folder;
    std::mutex mutex;
    int fd = -1;
    int watch = -1;

    static constexpr uint32_t events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE
                                     | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

    /** Reads every waiting report; false when the watch is gone or the
        kernel dropped reports (the folder must be looked at anyway). */
    bool drain (bool& any)
    {
        alignas (inotify_event) char buffer[4096];
        bool intact = true;

        for (;;)
        {
            const auto got = ::read (fd, buffer, sizeof (buffer));

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
                break;

            any = true;

            for (ssize_t at = 0; at + (ssize_t) sizeof (inotify_event) <= got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);

                if ((event->mask & IN_Q_OVERFLOW) != 0
                    || (event->wd == watch && (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0))
                    intact = false;

                at += (ssize_t) sizeof (inotify_event) + (ssize_t) event->len;
            }
        }

        return intact;
    }

    void unwatch()
    {
        if (watch >= 0)
            ::inotify_rm_watch (fd, watch);

        watch = -1;
    }
};

FolderWatch::FolderWatch (const juce::File& folder)
    : impl (std::make_unique<Impl>())
{
    impl->folder = folder;
    impl->fd = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
}

FolderWatch::~FolderWatch()
{
    if (impl->fd >= 0)
        ::close (impl->fd);
}

const juce::File& FolderWatch::folder() const
{
    return impl->folder;
}

bool FolderWatch::changed()
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    auto& d = *impl;

    if (d.fd < 0)
        return true;

    bool any = false;

    if (d.watch >= 0 && ! d.drain (any))
        d.unwatch();

    if (d.watch < 0)
    {
        // Watched before the caller lists the folder, so a change made while
        // it lists is reported at the next look.
        d.watch = ::inotify_add_watch (d.fd, d.folder.getFullPathName().toRawUTF8(), Impl::events | IN_ONLYDIR);

        // Reports that still wait are of no use now; a folder removed again
        // meanwhile is watched anew at the next look.
        bool ignored = false;

        if (d.watch >= 0 && ! d.drain (ignored))
            d.unwatch();

        return true;
    }

    return any;
}
}
