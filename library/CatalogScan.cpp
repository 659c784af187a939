#include "library/ScanJob.h"

namespace studio
{
PluginCatalog::ScanJob::ScanJob (PluginCatalog& owner, juce::AudioPluginFormatManager& formatManager, int scanGeneration)
    : juce::Thread ("KXQ Studio Scan"), catalog (owner), formats (formatManager), generation (scanGeneration)
{
}

PluginCatalog::ScanJob::~ScanJob() = default;

void PluginCatalog::ScanJob::run()
{
}

void PluginCatalog::startScan (juce::AudioPluginFormatManager&)
{
    // The scan driver comes with the scan executable.
}
}
