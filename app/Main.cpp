// The program's entry point. A second launch hands over to the running
// instance and ends.

#include "app/DisplayAnswers.h"
#include "app/StudioApplication.h"

#include <iostream>

JUCE_CREATE_APPLICATION_DEFINE (StudioBrowserApplication)

int main (int argc, char* argv[])
{
    // Before anything is written or opened: a display that does not answer
    // would otherwise hold the start for ever, without a word.
    if (const auto display = studio::checkDisplay(); display.outcome != studio::DisplayCheck::Outcome::answers)
    {
        std::cerr << studio::noDisplaySentence (display.reason) << std::endl;
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;

    if (studio::platform::SingleInstance::sendToRunning ("show"))
        return 0;

    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
