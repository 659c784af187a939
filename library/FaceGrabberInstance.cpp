// The in-process picture grabber. The application takes its pictures with
// the picture executable; nothing creates this object.

#include "parse/TemporaryName.h"
#include "library/FaceGrabber.h"
#include "library/StoragePaths.h"

#include "platform/WindowCapture.h"

namespace studio
{
// Captures one plug-in at a time in a chain of callbacks: beginNext creates the instance, show
// opens its editor in a window off the screen, and timerCallback takes the picture and calls
// beginNext again. A plug-in that gives no instance or no editor is passed over by going straight
// to beginNext.
class FaceGrabber::Impl final : private juce::Timer
{
public:
    Impl (juce::AudioPluginFormatManager& formatManager,
          std::function<bool()> busyTest,
          std::function<void (const juce::String&)> capturedCallback)
        : formats (formatManager), busy (std::move (busyTest)), captured (std::move (capturedCallback))
    {
    }

    ~Impl() override { shutdown(); }

    // A capture under way is left to finish; its end picks up the new list.
    void request (std::vector<juce::PluginDescription> descriptions)
    {
        if (! alive->load())
            return;

        pending = std::move (descriptions);

        if (! running)
            beginNext();
    }

    void shutdown()
    {
        // Cleared first, so callbacks still queued find it false. Both destructors run this, and
        // the second call finds nothing left to close.
        alive->store (false);
        stopTimer();
        pending.clear();
        tearDown();
    }

private:
    void tearDown()
    {
        if (window != nullptr)
        {
            window->setVisible (false);
            window->clearContentComponent();
            window->removeFromDesktop();
        }

        // The editor refers to its processor, so it goes before the instance; the window was made
        // to let go of it above.
        editor.reset();
        window.reset();
        instance.reset();
    }

    void beginNext()
    {
        if (! alive->load())
            return;

        if (busy && busy())
        {
            // With no editor open, timerCallback goes straight back to beginNext, so the busy test
            // is repeated every 400 ms.
            startTimer (400);
            return;
        }

        if (pending.empty())
        {
            running = false;
            return;
        }

        running = true;
        const auto description = pending.front();
        pending.erase (pending.begin());
        const auto requested = ++generation;

        formats.createPluginInstanceAsync (description, 48000.0, 512,
            [this, flag = alive, requested, description] (std::unique_ptr<juce::AudioPluginInstance> created,
                                                          const juce::String&)
            {
                // The flag is read before generation, which belongs to an object that may be gone.
                if (! flag->load() || generation != requested)
                    return;

                // callAsync stores a copyable function, which cannot hold a unique_ptr, so a raw
                // pointer carries the instance. The callback takes it back at once and thereby
                // deletes it if the request is out of date.
                auto* raw = created.release();
                juce::MessageManager::callAsync ([this, flag, requested, description, raw]
                {
                    std::unique_ptr<juce::AudioPluginInstance> owned (raw);

                    if (flag->load() && generation == requested)
                        show (description, std::move (owned));
                });
            });
    }

    void show (const juce::PluginDescription& description, std::unique_ptr<juce::AudioPluginInstance> created)
    {
        tearDown();
        currentId = description.createIdentifierString();
        instance = std::move (created);

        if (instance == nullptr)
            return beginNext();

        try
        {
            // A plug-in that throws here is treated as one without an editor.
            editor.reset (instance->createEditorIfNeeded());
        }
        catch (...)
        {
            editor.reset();
        }

        if (editor == nullptr)
            return beginNext();

        window = std::make_unique<juce::DocumentWindow> ("", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (false);
        window->setTitleBarHeight (0);
        window->setDropShadowEnabled (false);
        // The window only shows the editor; the editor member keeps ownership.
        window->setContentNonOwned (editor.get(), true);
        window->setSize (juce::jlimit (240, 1100, editor->getWidth()), juce::jlimit (140, 720, editor->getHeight()));
        window->setTopLeftPosition (-2400, -2400);
        window->setVisible (true);
        window->addToDesktop();

        if (auto* peer = window->getPeer())
            platform::redirectForCapture (peer->getNativeHandle());

        // Gives the editor time to draw before timerCallback takes the picture.
        startTimer (420);
    }

    void timerCallback() override
    {
        stopTimer();

        if (! alive->load())
            return;

        if (editor == nullptr)
            return beginNext();

        auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

        // An editor that draws through a native view can leave the component snapshot blank, so
        // the window itself is captured instead.
        if (blankScreenshot (image))
            if (auto* peer = window != nullptr ? window->getPeer() : nullptr)
                image = platform::captureWindow (peer->getNativeHandle());

        const auto file = FaceGrabber::fileFor (currentId);

        // A 1440 by 900 picture becomes 720 by 450; a very flat one keeps a height of at least 1.
        if (image.isValid() && image.getWidth() > 720)
            image = image.rescaled (720, juce::jmax (1, juce::roundToInt (720.0 / image.getWidth() * image.getHeight())),
                                    juce::Graphics::highResamplingQuality);

        bool written = false;

        // Written only into a picture folder the last look found there, or
        // into our own default one (made when missing): a folder the user
        // chose that is gone is never made again.
        const auto look = StoragePaths::lastLook();

        if (image.isValid() && ! blankScreenshot (image)
            && (look.there() || (! look.chosen && file.getParentDirectory().createDirectory().wasOk())))
        {
            juce::TemporaryFile temporary (file, guarded::makeTemporaryBeside (file));

            if (temporary.getFile() != juce::File())
            {
                // The end of this block closes the stream before the temporary file replaces the
                // target.
                juce::FileOutputStream out (temporary.getFile(), 16384);
                juce::PNGImageFormat png;
                written = out.openedOk() && png.writeImageToStream (image, out);
                out.flush();
                written = written && out.getStatus().wasOk();
            }
            written = written && temporary.overwriteTargetFileWithTemporary();
        }

        const auto id = currentId;
        tearDown();

        // running is still true here, so a request made from within captured only replaces the
        // list, and beginNext below takes it up.
        if (written && captured)
            captured (id);

        beginNext();
    }

    juce::AudioPluginFormatManager& formats;
    std::function<bool()> busy;
    std::function<void (const juce::String&)> captured;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::vector<juce::PluginDescription> pending;
    // Number of the latest creation; an instance made for an earlier number is dropped.
    std::atomic<int> generation { 0 };
    // Once set, stays true until beginNext finds the list empty.
    bool running = false;
    juce::String currentId;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
};

FaceGrabber::FaceGrabber (juce::AudioPluginFormatManager& formats,
                          std::function<bool()> busy,
                          std::function<void (const juce::String&)> captured)
    : impl (std::make_unique<Impl> (formats, std::move (busy), std::move (captured)))
{
}

FaceGrabber::~FaceGrabber()
{
    impl->shutdown();
    impl.reset();
}

void FaceGrabber::request (std::vector<juce::PluginDescription> descriptions)
{
    impl->request (std::move (descriptions));
}

void FaceGrabber::shutdown()
{
    impl->shutdown();
}
}
