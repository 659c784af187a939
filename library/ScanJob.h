#pragma once

#include "library/PluginCatalog.h"

namespace studio
{
/** The thread of one scan: runs the scan executable once per plug-in file
    not yet known and hands the results to the catalog on the message thread. */
class PluginCatalog::ScanJob : public juce::Thread
{
public:
    ScanJob (PluginCatalog& catalog, juce::AudioPluginFormatManager& formats, int generation);
    ~ScanJob() override;

    void run() override;

private:
    PluginCatalog& catalog;
    juce::AudioPluginFormatManager& formats;
    const int generation;
};
}
