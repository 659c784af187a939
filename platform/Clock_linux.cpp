/*
 * Backs the clock interface with JUCE's system time and reads file times through stat.
 */
#include "platform/Clock.h"

#include <sys/stat.h>

namespace studio::platform
{
namespace
{
class SystemClock final : public Clock
{
public:
    double millisecondCounter() override { return juce::Time::getMillisecondCounterHiRes(); }
    juce::Time now() override { return juce::Time::getCurrentTime(); }
};
}

std::unique_ptr<Clock> makeClock()
{
    return std::make_unique<SystemClock>();
}

juce::Time modificationTime (const juce::File& file)
{
    struct stat info;

    if (stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    // Whole seconds are widened before multiplying, and the nanoseconds are cut down: 5 s and
    // 7900000 ns give 5007 ms.
    return juce::Time ((juce::int64) info.st_mtim.tv_sec * 1000 + (juce::int64) info.st_mtim.tv_nsec / 1000000);
}
}
