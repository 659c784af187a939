/*
 * Judges whether an image is blank by sampling 432 evenly spread pixels: too few with visible
 * content, too many near white, or too little variation in brightness. Invalid or very small
 * images count as blank unsampled.
 */
#include "library/FaceGrabber.h"

namespace studio
{
bool blankScreenshot (const juce::Image& image)
{
    if (! image.isValid() || image.getWidth() < 120 || image.getHeight() < 80)
        return true;

    constexpr float darkBelow = 0.012f;
    constexpr float contentAbove = 0.025f;
    constexpr float brightAbove = 0.965f;
    constexpr float opaqueAbove = 0.4f;
    constexpr int samples = 18 * 24;

    const auto width = image.getWidth();
    const auto height = image.getHeight();
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

    int dark = 0, bright = 0, content = 0;
    double sum = 0.0, sumOfSquares = 0.0;

    for (int row = 0; row < 18; ++row)
    {
        // Reads the middle of each of 18 equal bands, so the borders are skipped: at height 80,
        // rows 0 and 17 give y = 2 and 77.
        const auto y = ((2 * row + 1) * height) / 36;

        for (int column = 1; column < 48; column += 2)
        {
            const auto x = (column * width) / 48;
            const auto colour = pixels.getPixelColour (x, y);
            const auto b = colour.getPerceivedBrightness();
            const auto a = colour.getFloatAlpha();

            if (b < darkBelow)
                ++dark;

            if (b > brightAbove)
                ++bright;

            if (b > contentAbove && b < brightAbove && a > opaqueAbove)
                ++content;

            sum += b;
            sumOfSquares += (double) (b * b);
        }
    }

    if (content < 27 || bright > 397)
        return true;

    const auto mean = sum / samples;
    // Mean of the squares less the squared mean: half the samples at 0.50 and half at 0.56 give
    // 0.0009, which counts as flat.
    const auto variance = sumOfSquares / samples - mean * mean;
    return variance < 0.001 || dark >= 420;
}
}
