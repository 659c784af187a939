#include "platform/TextRecogniser.h"

#include <juce_graphics/juce_graphics.h>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace studio::platform
{
namespace
{
    class TesseractRecogniser final : public TextRecogniser
    {
    public:
        std::optional<std::vector<RecognisedLine>> recognise (const juce::File& picture) override
        {
            const auto image = juce::ImageFileFormat::loadFrom (picture);

            if (! image.isValid())
                return std::nullopt;

            // Editor texts are small; the recogniser reads text best at a
            // larger size, so small pictures are doubled first.
            const auto scale = juce::jmax (image.getWidth(), image.getHeight()) < 1600 ? 2 : 1;
            const auto width = image.getWidth() * scale;
            const auto height = image.getHeight() * scale;
            const auto scaled = scale == 1 ? image
                                           : image.rescaled (width, height, juce::Graphics::highResamplingQuality);

            std::vector<unsigned char> rgb ((size_t) width * (size_t) height * 3);
            {
                const juce::Image::BitmapData pixels (scaled, juce::Image::BitmapData::readOnly);

                for (int y = 0; y < height; ++y)
                {
                    auto* out = rgb.data() + (size_t) y * (size_t) width * 3;

                    for (int x = 0; x < width; ++x)
                    {
                        // Transparent parts read as black, as they are shown.
                        const auto colour = pixels.getPixelColour (x, y);
                        const auto alpha = colour.getFloatAlpha();
                        *out++ = (unsigned char) juce::roundToInt (colour.getRed() * alpha);
                        *out++ = (unsigned char) juce::roundToInt (colour.getGreen() * alpha);
                        *out++ = (unsigned char) juce::roundToInt (colour.getBlue() * alpha);
                    }
                }
            }

            tesseract::TessBaseAPI api;
            api.SetVariable ("debug_file", "/dev/null");

            // No dictionary correction: words are read as they stand.
            std::vector<std::string> names { "load_system_dawg", "load_freq_dawg" };
            std::vector<std::string> values { "0", "0" };

            if (api.Init (nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
                return std::nullopt;

            api.SetPageSegMode (tesseract::PSM_SPARSE_TEXT);
            api.SetImage (rgb.data(), width, height, 3, width * 3);
            api.SetSourceResolution (144);

            if (api.Recognize (nullptr) != 0)
            {
                api.End();
                return std::nullopt;
            }

            std::vector<RecognisedLine> lines;

            if (std::unique_ptr<tesseract::ResultIterator> it { api.GetIterator() })
            {
                do
                {
                    std::unique_ptr<char[]> text { it->GetUTF8Text (tesseract::RIL_TEXTLINE) };

                    if (text == nullptr)
                        continue;

                    const auto line = juce::String::fromUTF8 (text.get()).trim();

                    if (line.isNotEmpty())
                        lines.push_back ({ line, juce::jlimit (0.0f, 1.0f, it->Confidence (tesseract::RIL_TEXTLINE) / 100.0f) });
                }
                while (it->Next (tesseract::RIL_TEXTLINE));
            }

            api.End();
            return lines;
        }
    };
}

std::unique_ptr<TextRecogniser> makeTextRecogniser()
{
    return std::make_unique<TesseractRecogniser>();
}
}
