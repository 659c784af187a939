/*
 * Keeps a JSON record beside a screenshot, saying whether the text recognised in it reads like an
 * activation or demo prompt. reviewScreenshot compares the stored record with the picture's
 * present version, and only on a difference runs the recogniser, passes the text to
 * activationPrompt and replaces the record.
 */
#include "library/ScreenshotReview.h"
#include "parse/GuardedParse.h"

#include "library/TextFiles.h"
#include "platform/FileVersion.h"

namespace studio
{
juce::File reviewFile (const juce::File& picture)
{
    // The extension stays in the name, so a.png and a.jpg get separate records.
    return picture.getSiblingFile (picture.getFileName() + ".review.json");
}

juce::var screenshotReview (const juce::File& picture)
{
    const auto file = reviewFile (picture);

    if (! file.existsAsFile())
        return {};

    juce::var parsed;

    parsed = guarded::parseJsonFile (file);

    if (parsed.isVoid())
        return {};

    return parsed;
}

void reviewScreenshot (const juce::File& picture)
{
    const auto recogniser = platform::makeTextRecogniser();
    reviewScreenshot (picture, *recogniser);
}

void reviewScreenshot (const juce::File& picture, platform::TextRecogniser& recogniser)
{
    if (! picture.existsAsFile())
        return;

    const auto version = platform::fileVersion (picture);
    const auto modified = version.modifiedMs();
    // Without a record this is void and has no properties, so the test below compares 0 with the
    // picture's time.
    const auto previous = screenshotReview (picture);

    // Records written before "version" was kept are matched by their time.
    if (previous.hasProperty ("version") ? previous["version"].toString() == version.token()
                                         : (juce::int64) previous.getProperty ("modified", 0) == modified)
        return;

    const auto lines = recogniser.recognise (picture);

    // No value means failure; an empty list is a result and is recorded as no prompt.
    if (! lines.has_value())
        return;

    juce::String text;

    for (const auto& line : *lines)
        if (line.confidence > minimumLineConfidence)
            text << line.text << "\n";

    // The version taken before recognition must still hold, or the record would pair old text with
    // a new picture.
    if (platform::fileVersion (picture) != version)
        return;

    auto* record = new juce::DynamicObject();
    record->setProperty ("modified", modified);
    record->setProperty ("version", version.token());
    record->setProperty ("possibleActivation", activationPrompt (text));
    replaceFileJson (reviewFile (picture), juce::var (record));
}

bool activationPrompt (const juce::String& text)
{
    const auto lower = text.toLowerCase();

    for (auto* phrase : { "not activated", "activation required", "license not found", "no valid license",
                          "trial expired", "continue in demo", "start your trial", "sign in to activate",
                          "enter your license", "authorization required" })
        if (lower.contains (phrase))
            return true;

    // These phrases need "activate" beside them: "Demo mode" alone is false, "Demo mode - Activate
    // now" is true.
    if (lower.contains ("activate"))
        for (auto* phrase : { "demo mode", "license manager", "trial mode" })
            if (lower.contains (phrase))
                return true;

    return false;
}
}
