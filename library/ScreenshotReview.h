#pragma once

#include "platform/TextRecogniser.h"

#include <juce_core/juce_core.h>

namespace studio
{
/** The review file beside a picture: the picture's file name + ".review.json". */
juce::File reviewFile (const juce::File& picture);

/** The picture's review record {"modified", "possibleActivation"}, or void
    when there is none or it is not JSON. */
juce::var screenshotReview (const juce::File& picture);

/** Reads the text in a picture and records beside it whether it looks like
    another maker's activation or demo screen. Does nothing when the picture
    is missing or this version of it was reviewed already; writes nothing when
    the recognition fails or the picture changed meanwhile, so the next pass
    tries again. Blocks: call it from worker threads only. */
void reviewScreenshot (const juce::File& picture);

/** reviewScreenshot with a given recogniser. */
void reviewScreenshot (const juce::File& picture, platform::TextRecogniser& recogniser);

/** True when the text reads like an activation, licence or demo prompt. */
bool activationPrompt (const juce::String& text);

/** Lines read with a confidence at or below this are ignored. */
constexpr float minimumLineConfidence = 0.35f;
}
