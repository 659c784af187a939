/*
 * Holds the decisions behind one editor picture: window size, waiting time, crop, name check and
 * PNG writing. The functions share no state; the application passes results from one to the next.
 * It checks the instance name before opening an editor, sizes the window, then starts a timer with
 * the delay from firstDelayMs. Each timer tick crops a fresh capture, and only a result that is
 * not blank reaches writePng as the picture.
 */
#include "tools/face/FaceShot.h"

#include "parse/TemporaryName.h"

namespace studio::face
{
juce::Point<int> windowSizeFor (int editorWidth, int editorHeight)
{
    const auto w = juce::jmax (1, editorWidth);
    const auto h = juce::jmax (1, editorHeight);
    // The cap of 1.0 means small editors are never enlarged. 1960 × 640 gives 0.5, so 980 × 320;
    // 100 × 2000 gives 32 × 640, which the minimum widens to 240 × 640, losing the proportions.
    const auto scale = juce::jmin (1.0, 980.0 / w, 640.0 / h);
    return { juce::jmax (240, juce::roundToInt (w * scale)), juce::jmax (140, juce::roundToInt (h * scale)) };
}

juce::Image cropToContent (const juce::Image& capture)
{
    if (! capture.isValid())
        return {};

    const auto width = capture.getWidth();
    const auto height = capture.getHeight();
    int minX = width, maxX = -1, minY = height, maxY = -1;
    {
        const juce::Image::BitmapData pixels (capture, juce::Image::BitmapData::readOnly);

        // Samples every second row and column, so content can reach one pixel past the box found;
        // the margin added below covers that.
        for (int y = 0; y < height; y += 2)
        {
            for (int x = 0; x < width; x += 2)
            {
                const auto b = pixels.getPixelColour (x, y).getPerceivedBrightness();

                if (b > 0.04f && b < 0.97f)
                {
                    minX = juce::jmin (minX, x);
                    maxX = juce::jmax (maxX, x);
                    minY = juce::jmin (minY, y);
                    maxY = juce::jmax (maxY, y);
                }
            }
        }
    }

    if (maxX < 0)
        return capture;

    const auto left = minX < 5 ? 0 : minX - 4;
    const auto right = juce::jmin (maxX + 4, width - 1);
    const auto top = minY < 5 ? 0 : minY - 4;
    const auto bottom = juce::jmin (maxY + 4, height - 1);

    if (right - left < 79 || bottom - top < 47)
        return capture;

    // One dimension is enough to crop. For a width of 500, right - left must be at most 491, a
    // crop 492 wide.
    if (right - left < width - 8 || bottom - top < height - 8)
        return capture.getClippedImage ({ left, top, right - left + 1, bottom - top + 1 }).createCopy();

    return capture;
}

bool isSlowPlugin (const juce::String& maker, const juce::String& name)
{
    const auto text = maker + " " + name;
    return text.containsIgnoreCase ("Waves") || text.containsIgnoreCase ("Valhalla");
}

int firstDelayMs (const juce::String& name, bool slow, bool retake)
{
    auto delay = name.containsIgnoreCase ("CLA EchoSphere") ? 2500 : (slow ? 900 : 350);
    // A retake only lengthens the wait: 350 and 900 become 2000, while 2500 stays.
    return retake ? juce::jmax (delay, 2000) : delay;
}

bool openedOtherEditor (const juce::String& manufacturer, const juce::String& descriptionName,
                        const juce::String& instanceName)
{
    if (! manufacturer.containsIgnoreCase ("Waves"))
        return false;

    const auto keepLettersAndDigits = [] (const juce::String& text)
    {
        return text.retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789");
    };

    auto expected = descriptionName.toLowerCase();

    // Must run before punctuation is stripped, or "(s)" would leave a stray "s" in the expected
    // name.
    for (auto* word : { "mono/stereo", "stereo", "mono", "(s)", "(m)" })
        expected = expected.replace (word, "");

    expected = keepLettersAndDigits (expected);
    const auto actual = keepLettersAndDigits (instanceName.toLowerCase());
    return expected.isNotEmpty() && ! actual.contains (expected);
}

bool isRackPlugin (const juce::String& name)
{
    return name.containsIgnoreCase ("KXQ Rack");
}

juce::String rackCaptureScript (const juce::String& scriptText, const juce::String& version)
{
    // getIntValue reads the leading digits, so "3.1" counts as 3 and an empty version as 0.
    if (version.getIntValue() >= 3)
        return scriptText.replace ("state.presetReply='Screenshot preview'", "state.presetReply=''");

    return scriptText;
}

bool writePng (const juce::Image& image, const juce::File& target)
{
    // The picture folder is never made here: one the user chose that is gone
    // (a drive taken out) would be made again on the disk beneath.
    if (! image.isValid() || ! target.getParentDirectory().isDirectory())
        return false;

    const auto made = guarded::makeTemporaryBeside (target);

    if (made == juce::File())
        return false;

    // Deletes the temporary file when it goes out of scope, so the early returns below leave
    // nothing behind.
    juce::TemporaryFile temporary (target, made);
    {
        juce::FileOutputStream out (temporary.getFile(), 16384);

        if (! out.openedOk())
            return false;

        juce::PNGImageFormat png;

        if (! png.writeImageToStream (image, out))
            return false;

        // Buffered bytes may fail only now, on a full disk for example, so the status is checked
        // after flushing. The scope then closes the stream before the file is moved.
        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}
}
