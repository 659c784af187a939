#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace studio::platform
{
/** Tells a cache of a folder's listing whether the folder may have changed
    since the cache was filled, without listing it: the kernel reports every
    file added, removed, renamed, written or changed in its attributes
    (inotify), and a look reads those reports without waiting.

    changed() says true at the first look, whenever a report came in since
    the last look, and at every look while the folder cannot be watched (it
    does not exist, it was removed or moved away, the kernel dropped
    reports, or there is no inotify): a cache refilled after a true answer
    is never stale once its folder is written again. The watch is tried
    again at each look until it holds. Safe to call from any thread. */
class FolderWatch
{
public:
    explicit FolderWatch (const juce::File& folder);
    ~FolderWatch();

    /** True when the folder may have changed since the last look. */
    bool changed();

    const juce::File& folder() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (FolderWatch)
};
}
