// KXQStudioFace: takes the picture of one plug-in's editor.
//
//   KXQStudioFace <description.xml> <picture.png> [--retake]
//
// Loads the plug-in, opens its editor in a borderless window kept behind
// other windows, reads the window's pixels, crops them to the editor's
// content, rejects blank results and writes a PNG. The exit code says what
// happened (see FaceShot.h).

#include "library/FaceGrabber.h"
#include "parse/GuardedParse.h"
#include "platform/AudioUnitFormat.h"
#include "platform/WindowCapture.h"
#include "tools/face/FaceShot.h"

#include <iostream>

namespace studio::face
{
/** The borderless window the editor is shown in. It stays a temporary
    window for its whole life: the framework would otherwise re-create it as
    an ordinary window (task bar entry, focus, raised) whenever its parent
    hierarchy changes, which undoes everything done to keep it hidden. */
class HiddenWindow final : public juce::DocumentWindow
{
public:
    HiddenWindow() : juce::DocumentWindow ("", juce::Colours::black, 0, false) {}

    int getDesktopWindowStyleFlags() const override { return juce::ComponentPeer::windowIsTemporary; }
};

class FaceShotApplication final : public juce::JUCEApplication,
                                  private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "KXQStudioFace"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void systemRequestedQuit() override { quit(); }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // There is no dock or menu bar to stay out of here: the window itself
        // is kept behind the others and out of task bars (see show).
        const auto arguments = getCommandLineParameterArray();

        if (arguments.size() < 2)
            return finish (badArguments);

        retake = arguments.contains ("--retake");
        output = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[1]);

        const auto xml = guarded::parseXmlFile (juce::File::getCurrentWorkingDirectory().getChildFile (arguments[0]));

        if (xml == nullptr || ! description.loadFromXml (*xml))
            return finish (badArguments);

        // Without a display there is no window to open the editor in (and
        // the framework would crash trying).
        if (! platform::displayAvailable())
        {
            std::cerr << "No display to open the editor on." << std::endl;
            return finish (noEditor);
        }

        formatManager.addFormat (new juce::VST3PluginFormat());
        formatManager.addFormat (new platform::AudioUnitFormat());

        formatManager.createPluginInstanceAsync (description, 48000.0, 512,
            [this, flag = alive] (std::unique_ptr<juce::AudioPluginInstance> created, const juce::String&)
            {
                if (! flag->load())
                    return;

                instance = std::move (created);
                juce::MessageManager::callAsync ([this, flag]
                {
                    if (flag->load())
                        show();
                });
            });
    }

    void shutdown() override
    {
        alive->store (false);
        stopTimer();

        if (window != nullptr)
        {
            window->setVisible (false);
            window->clearContentComponent();
        }

        editor.reset();
        window.reset();
        instance.reset();
    }

private:
    void finish (int code)
    {
        stopTimer();
        setApplicationReturnValue (code);
        quit();
    }

    void show()
    {
        if (instance == nullptr)
            return finish (noInstance);

        std::cout << "Editor target: " << description.name << "; instance: " << instance->getName()
                  << "; parameters: " << instance->getParameters().size() << std::endl;

        if (openedOtherEditor (description.manufacturerName, description.name, instance->getName()))
        {
            std::cout << "Waves returned a different editor; keeping the maker artwork." << std::endl;
            return finish (otherEditor);
        }

        auto layout = instance->getBusesLayout();

        if (! layout.inputBuses.isEmpty())
            layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();

        if (! layout.outputBuses.isEmpty())
            layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

        if (instance->checkBusesLayoutSupported (layout))
            instance->setBusesLayout (layout);

        instance->setRateAndBufferSizeDetails (48000.0, 512);
        instance->prepareToPlay (48000.0, 512);

        editor.reset (instance->createEditorIfNeeded());

        if (editor == nullptr)
            return finish (noEditor);

        const auto size = windowSizeFor (editor->getWidth(), editor->getHeight());

        window = std::make_unique<HiddenWindow>();
        window->setUsingNativeTitleBar (false);
        window->setTitleBarHeight (0);
        window->setContentNonOwned (editor.get(), true);
        window->setSize (size.x, size.y);
        window->setTopLeftPosition (hiddenWindowPosition (size));
        window->addToDesktop();

        // Everything that keeps the window out of the user's way is set
        // before it first appears, so it never takes the focus or shows on
        // top even for a moment.
        if (auto* peer = window->getPeer())
        {
            // A round trip on the framework's own display connection: the
            // server then knows the window our connection works on.
            peer->isFocused();
            platform::keepBehindDesktop (peer->getNativeHandle());
            platform::redirectForCapture (peer->getNativeHandle());
        }

        window->setVisible (true);

        // The maker's rack draws its face in a web page inside the editor.
        // Its scripts need a web view that a host can reach into; plug-in
        // editors here embed none, so the rack takes the normal capture.

        slow = isSlowPlugin (description.manufacturerName, description.name);
        maxAttempts = slow ? 8 : 4;
        startTimer (firstDelayMs (description.name, slow, retake));
    }

    /** Where the window goes: off every screen, left of all displays, where
        nobody sees it; the compositing extension keeps its pixels anyway. */
    static juce::Point<int> hiddenWindowPosition (juce::Point<int> size)
    {
        const auto screens = juce::Desktop::getInstance().getDisplays().getTotalBounds (true);
        return { screens.getX() - size.x - 64, screens.getY() };
    }

    juce::Image capture()
    {
        auto* peer = window->getPeer();

        if (peer == nullptr)
            return {};

        // The window server's copy of the window, child windows included.
        const auto fallback = platform::captureWindow (peer->getNativeHandle());

        if (fallback.isValid() && ! blankScreenshot (fallback))
            return fallback;

        // The framework's own drawing of the window: plug-in views that draw
        // into windows of their own are missing from it, hence the fallback.
        auto snapshot = window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f);

        if (snapshot.isValid() && ! blankScreenshot (snapshot))
            return snapshot;

        return fallback;
    }

    void timerCallback() override
    {
        stopTimer();

        if (editor == nullptr || window == nullptr)
            return finish (noEditor);

        const auto result = cropToContent (capture());

        if (blankScreenshot (result))
        {
            if (attempts + 1 < maxAttempts)
            {
                ++attempts;
                startTimer (slow ? 700 : 350);
                return;
            }

            if (juce::SystemStats::getEnvironmentVariable ("KXQ_CAPTURE_DIAGNOSTIC", {}) == "1" && result.isValid())
                writePng (result, output.getSiblingFile (output.getFileName() + ".rejected.png"));

            return finish (blank);
        }

        lastCapture = result;
        finish (writePng (lastCapture, output) ? written : blank);
    }

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    bool retake = false;
    juce::AudioPluginFormatManager formatManager;
    juce::PluginDescription description;
    juce::File output;
    int attempts = 0;
    int maxAttempts = 6;
    bool slow = false;
    juce::Image lastCapture;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<HiddenWindow> window;
};
}

START_JUCE_APPLICATION (studio::face::FaceShotApplication)
