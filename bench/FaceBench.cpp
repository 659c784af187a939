// Pictures per minute over the zam-plugins set: the engine's capture workers
// (four at a time) against one worker doing the same work (the picture
// executable, then the review of the new picture) one plug-in after another.
// Runs in a temporary home of its own; needs an X display (xvfb-run).
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" "./build/bench/face/bin/face_bench"

#include "engine/StudioProcessor.h"
#include "library/ScreenshotReview.h"
#include "platform/Subprocess.h"

#include <cstdlib>
#include <iostream>

namespace
{
// One bundle can hold several plug-in types, so the list may be longer than the number of bundles
// found. It is empty when no bundle matches, which main reports as a failure.
std::vector<studio::CatalogEntry> zamPlugins()
{
    juce::VST3PluginFormat format;
    std::vector<studio::CatalogEntry> entries;

    for (const auto& bundle : juce::File ("/usr/lib/vst3").findChildFiles (juce::File::findDirectories, false, "Zam*.vst3"))
    {
        // Owns the descriptions of this bundle and deletes them at the end of the pass, so each
        // must be turned into an entry before then.
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());

        for (auto* description : found)
            entries.push_back (studio::toEntry (*description));
    }

    return entries;
}

// Run before each timed side, so that countUsable afterwards finds only the pictures that side
// made.
void clearPictures()
{
    for (const auto& file : studio::FaceGrabber::directory().findChildFiles (juce::File::findFiles, false))
        file.deleteFile();
}

// Looks the pictures up by entry id on disk, so it counts both sides the same way; main calls it
// after the clock has stopped.
int countUsable (const std::vector<studio::CatalogEntry>& entries)
{
    int usable = 0;

    for (const auto& entry : entries)
        usable += studio::FaceGrabber::isUsable (studio::FaceGrabber::fileFor (entry.id)) ? 1 : 0;

    return usable;
}

/** One worker's way: each plug-in in turn, with the same executable and review. */
double oneWorker (const std::vector<studio::CatalogEntry>& entries)
{
    // Two folders up from the program, then into Resources: bench/face/bin/face_bench leads to
    // bench/face/Resources/KXQStudioFace.
    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                 .getParentDirectory().getParentDirectory().getChildFile ("Resources/KXQStudioFace");
    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (const auto& entry : entries)
    {
        const auto picture = studio::FaceGrabber::fileFor (entry.id);
        // Shares the picture's folder and base name, with .xml as its extension. Writing and
        // deleting it count towards the measured time.
        const auto description = picture.getSiblingFile (picture.getFileNameWithoutExtension() + ".xml");
        description.replaceWithText (entry.description.createXml()->toString());
        studio::platform::runProcess ({ executable.getFullPathName(), description.getFullPathName(),
                                        picture.getFullPathName() }, 8000, {}, 0);
        description.deleteFile();

        // The run's own result is not looked at; the picture on disk decides whether a review
        // follows. A plug-in without a usable one still adds its running time.
        if (studio::FaceGrabber::isUsable (picture))
            studio::reviewScreenshot (picture);
    }

    return juce::Time::getMillisecondCounterHiRes() - start;
}

// Passes only ids, so main adds the entries to the engine's catalog first. The wait checks
// facesBusy every 5 ms, which can add about that much to the result.
double engineWorkers (studio::StudioProcessor& engine, const std::vector<studio::CatalogEntry>& entries)
{
    juce::StringArray ids;

    for (const auto& entry : entries)
        ids.add (entry.id);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    engine.captureFaces (ids, false);

    while (engine.facesBusy)
        juce::Thread::sleep (5);

    return juce::Time::getMillisecondCounterHiRes() - start;
}
}

int main()
{
    // Never the real home: every file goes to a temporary folder.
    char pattern[] = "/tmp/kxq-face-bench-XXXXXX";
    // mkdtemp fills in the Xs in place and returns a pointer to the same array, so pattern has to
    // stay alive until the folder is deleted at the end.
    const char* home = mkdtemp (pattern);

    if (home == nullptr)
        return 2;

    // Both variables are set before the framework and the engine start, so that paths looked up
    // from them lead into the temporary home.
    setenv ("HOME", home, 1);
    setenv ("XDG_CONFIG_HOME", (std::string (home) + "/.config").c_str(), 1);

    // The inner block ends the framework's and the engine's lifetimes before their home folder is
    // deleted.
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        const auto entries = zamPlugins();

        if (entries.empty())
        {
            std::cerr << "No zam-plugins bundles in /usr/lib/vst3." << std::endl;
            result = 1;
        }
        else
        {
            const auto count = (double) entries.size();

            clearPictures();
            const auto serialMs = oneWorker (entries);
            const auto serialUsable = countUsable (entries);

            clearPictures();
            double parallelMs = 0.0;
            {
                // Creating the engine and filling its catalog stay outside the measured time,
                // which starts inside engineWorkers.
                studio::StudioProcessor engine;
                engine.catalog.addScanned (entries);
                parallelMs = engineWorkers (engine, entries);
            }
            const auto parallelUsable = countUsable (entries);

            // Counts every plug-in tried, usable picture or not: 12 plug-ins in 30000 ms give 12 *
            // 60000 / 30000 = 24 per minute.
            const auto perMinute = [count] (double ms) { return count * 60000.0 / ms; };
            std::cout << "plug-ins:                 " << entries.size() << std::endl;
            std::cout << "one worker:               " << juce::String (serialMs / 1000.0, 2) << " s, "
                      << serialUsable << " pictures, " << juce::String (perMinute (serialMs), 1) << " per minute" << std::endl;
            std::cout << "engine, four at a time:   " << juce::String (parallelMs / 1000.0, 2) << " s, "
                      << parallelUsable << " pictures, " << juce::String (perMinute (parallelMs), 1) << " per minute" << std::endl;
            std::cout << "speed-up:                 " << juce::String (serialMs / parallelMs, 2) << "x" << std::endl;
        }
    }

    juce::File (juce::String (home)).deleteRecursively();
    return result;
}
