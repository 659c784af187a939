// Picture capture and review workers of the engine.
//
// Capture: a coordinator runs rounds of four workers; each worker takes
// plug-in ids off the queue and runs the picture executable once per id,
// with a time limit, recording failures beside the picture and in
// support/"capture-failures.txt". Review: a coordinator with four workers
// runs the text-recognition review over every stored picture.

#include "engine/StudioProcessor.h"
#include "engine/FaceWorkers.h"

#include "library/ScreenshotReview.h"
#include "library/StoragePaths.h"

#include "parse/FolderFiles.h"
#include "parse/PictureFile.h"
#include "library/TextFiles.h"
#include "platform/Subprocess.h"

#include <vector>

namespace studio
{
namespace
{
    constexpr int workersPerRound = 4;

    using Alive = std::shared_ptr<std::atomic<bool>>;

    juce::File pictureExecutable()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                   .getParentDirectory().getParentDirectory()
                   .getChildFile ("Resources").getChildFile ("KXQStudioFace");
    }

    /** The run's exit code as the failure records give it: -1 when the
        executable did not start or ran out of time, and 0 when a signal
        ended it (its missing picture then tells the failure). */
    int exitCodeOf (const platform::ProcessRun& run)
    {
        switch (run.ending)
        {
            case platform::ProcessRun::Ending::exited:    return run.exitCode;
            case platform::ProcessRun::Ending::signalled: return 0;
            case platform::ProcessRun::Ending::notStarted:
            case platform::ProcessRun::Ending::timedOut:
            case platform::ProcessRun::Ending::stopped:   break;
        }

        return -1;
    }

    juce::String failureSentence (int code)
    {
        if (code == 7)
            return "The Rack robot or talk box did not finish rendering. Your previous picture was kept.";

        return "The plugin editor could not be captured (helper exit " + juce::String (code) + ").";
    }

    bool hasVst3Twin (const StudioProcessor& engine, const CatalogEntry& entry)
    {
        const auto name = entry.name.trim();
        const auto maker = entry.maker.trim();

        for (const auto& other : engine.catalog.snapshot())
            if (other.format.containsIgnoreCase ("VST3")
                && other.name.trim().equalsIgnoreCase (name) && other.maker.trim().equalsIgnoreCase (maker))
                return true;

        return false;
    }

    void notify (StudioProcessor& engine, const Alive& alive, const juce::String& id)
    {
        juce::MessageManager::callAsync ([&engine, alive, id]
        {
            if (alive->load() && engine.faceUpdated)
                engine.faceUpdated (id);
        });
    }

    void recordFailure (StudioProcessor& engine, const CatalogEntry& entry, const juce::File& target, int code)
    {
        const juce::ScopedLock sl (engine.faceQueueLock);

        StoragePaths::support().getChildFile ("capture-failures.txt")
            .appendText (entry.name + " - " + entry.format + " - helper exit " + juce::String (code) + "\r\n",
                         false, false, nullptr);
        replaceFileText (target.getSiblingFile (target.getFileName() + ".failure.txt"), failureSentence (code));
        engine.catalogDirty = true;
    }

    /** Takes the next queued id; false when the queue is empty. */
    bool takeNext (StudioProcessor& engine, juce::String& id, bool& retake)
    {
        const juce::ScopedLock sl (engine.faceQueueLock);

        if (engine.pendingFaces.isEmpty())
            return false;

        id = engine.pendingFaces[0];
        engine.pendingFaces.remove (0);
        retake = engine.retakeFaces.contains (id);
        engine.retakeFaces.removeString (id);
        return true;
    }

    void captureOne (StudioProcessor& engine, const Alive& alive, const juce::File& executable,
                     const juce::String& id, bool retake)
    {
        const auto target = FaceGrabber::fileFor (id);
        auto output = target;

        if (retake)
        {
            output = target.getSiblingFile (target.getFileNameWithoutExtension() + ".retake.png");
            output.deleteFile();
        }

        const auto entry = engine.catalog.find (id);

        // A plug-in that also exists as VST3 shows the VST3 twin's picture.
        if (! retake && entry.has_value() && ! entry->format.containsIgnoreCase ("VST3") && hasVst3Twin (engine, *entry))
            return;

        if (FaceGrabber::isUsable (output))
            return notify (engine, alive, id);

        output.deleteFile();

        if (! entry.has_value() || ! executable.existsAsFile())
            return;

        if (auto xml = entry->description.createXml())
        {
            const auto descriptionFile = output.getSiblingFile (output.getFileNameWithoutExtension() + ".xml");
            replaceFileText (descriptionFile, xml->toString());

            const auto limit = captureTimeLimitMs (entry->description.manufacturerName, entry->description.name, retake);

            juce::StringArray command { executable.getFullPathName(), descriptionFile.getFullPathName(),
                                        output.getFullPathName() };

            if (retake)
                command.add ("--retake");

            // The output is read, not kept: a plug-in that prints a lot must
            // not stall on a full pipe and run into the time limit. The limit
            // counts the time the capture could run: on a busy machine (four
            // captures at once beside the user's other work) a plug-in that
            // opens in a second on an idle one must not be recorded as failed.
            const auto run = platform::runProcess (command, limit, {}, 0,
                                                   platform::TimeLimit::excludingWaitForProcessor);
            const auto code = exitCodeOf (run);

            if (code != 0 || ! FaceGrabber::isUsable (output))
                recordFailure (engine, *entry, target, code);

            descriptionFile.deleteFile();
        }

        if (FaceGrabber::isUsable (output) && (! retake || guarded::moveRegularFile (output, target, guarded::maxPictureFileBytes).ok()))
        {
            target.getSiblingFile (target.getFileName() + ".failure.txt").deleteFile();
            reviewScreenshot (target);
            engine.catalogDirty = true;
            notify (engine, alive, id);
        }
    }

    /** True when the picture folder is there to write to; otherwise the
        queue is dropped and the engine's status says why (a folder the user
        chose that is gone is never made again, so nothing is written). */
    bool pictureFolderThere (StudioProcessor& engine)
    {
        const auto look = StoragePaths::lookAtScreenshots();

        if (look.there())
            return true;

        {
            const juce::ScopedLock sl (engine.faceQueueLock);
            engine.pendingFaces.clear();
            engine.retakeFaces.clear();
        }

        engine.setStatus (look.problem());
        return false;
    }

    void captureWorker (StudioProcessor& engine, Alive alive, juce::File executable)
    {
        while (alive->load())
        {
            juce::String id;
            bool retake = false;

            if (! pictureFolderThere (engine) || ! takeNext (engine, id, retake))
                return;

            captureOne (engine, alive, executable, id, retake);
        }
    }

    void captureCoordinator (StudioProcessor& engine, Alive alive)
    {
        const auto executable = pictureExecutable();

        for (;;)
        {
            std::vector<std::thread> workers;

            for (int i = 0; i < workersPerRound; ++i)
                workers.emplace_back (captureWorker, std::ref (engine), alive, executable);

            for (auto& worker : workers)
                worker.join();

            const juce::ScopedLock sl (engine.faceQueueLock);

            if (! alive->load() || engine.pendingFaces.isEmpty())
            {
                engine.facesBusy = false;
                return;
            }
        }
    }

    void reviewCoordinator (StudioProcessor& engine, Alive alive)
    {
        auto pictures = guarded::filesIn (FaceGrabber::directory(), "*.png");

        // A picture being written (or one a cut-short save left) is no picture yet.
        pictures.removeIf ([] (const juce::File& f) { return guarded::isTemporaryName (f.getFileName()); });
        std::atomic<int> next { 0 };
        std::atomic<int> finished { 0 };

        const auto work = [&]
        {
            if (! alive->load())
                return;

            for (;;)
            {
                const auto i = next++;

                if (i >= pictures.size())
                    return;

                reviewScreenshot (pictures.getReference (i));
                engine.reviewPercent = ++finished * 100 / juce::jmax (1, pictures.size());

                if (! alive->load())
                    return;
            }
        };

        std::vector<std::thread> workers;

        for (int i = 0; i < workersPerRound; ++i)
            workers.emplace_back (work);

        for (auto& worker : workers)
            worker.join();

        engine.reviewPercent = 100;
        engine.reviewing = false;
        engine.catalogDirty = true;
    }
}

int captureTimeLimitMs (const juce::String& maker, const juce::String& name, bool retake)
{
    const auto text = maker + " " + name;
    const auto slow = text.containsIgnoreCase ("Waves") || text.containsIgnoreCase ("Valhalla")
                   || text.containsIgnoreCase ("KXQ Rack");
    return slow ? 20000 : (retake ? 12000 : 8000);
}

void StudioProcessor::captureFaces (const juce::StringArray& ids, bool retake)
{
    // Pictures taken while the folder's pictures are copied to a new one would stay behind.
    if (StoragePaths::movingPictures())
        return;

    {
        const juce::ScopedLock sl (faceQueueLock);

        for (const auto& id : ids)
        {
            if (id.isEmpty() || pendingFaces.contains (id))
                continue;

            pendingFaces.add (id);

            if (retake)
                retakeFaces.addIfNotAlreadyThere (id);
        }

        if (facesBusy)
            return;

        facesBusy = true;
    }

    if (captureThread.joinable())
        captureThread.join();

    captureThread = std::thread (captureCoordinator, std::ref (*this), alive);
}

void StudioProcessor::reviewScreenshots()
{
    if (StoragePaths::movingPictures())
        return;

    if (reviewing.exchange (true))
        return;

    if (reviewThread.joinable())
        reviewThread.join();

    reviewPercent = 0;
    reviewThread = std::thread (reviewCoordinator, std::ref (*this), alive);
}
}
