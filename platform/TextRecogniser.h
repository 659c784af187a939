#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <optional>
#include <vector>

namespace studio::platform
{
/** One line of text read from a picture. */
struct RecognisedLine
{
    juce::String text;
    float confidence = 0.0f; ///< 0 (a guess) to 1 (certain)

    /** Where the line stands in the picture, as fractions of its width and
        height (0 to 1), origin top left. */
    juce::Rectangle<float> box;
};

/** Reads the text in a picture, line by line, in reading order. */
class TextRecogniser
{
public:
    virtual ~TextRecogniser() = default;

    /** The lines found in the picture file; none for a picture without text.
        Gives nothing at all when the picture cannot be opened or the
        recognition fails. Blocks while the recognition runs. */
    virtual std::optional<std::vector<RecognisedLine>> recognise (const juce::File& picture) = 0;
};

/** The system's recogniser (Tesseract, English, without language
    correction). A new object per caller: one object is not shared
    between threads. */
std::unique_ptr<TextRecogniser> makeTextRecogniser();
}
