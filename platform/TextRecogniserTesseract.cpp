#include "platform/TextRecogniser.h"

#include "parse/PictureFile.h"

#include <juce_graphics/juce_graphics.h>

#include <omp.h>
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
            const auto image = guarded::readPicture (picture);

            if (! image.isValid())
                return std::nullopt;

            // Editor texts are small; the recogniser reads text best at a
            // larger size, so small pictures are doubled first.
            const auto scale = juce::jmax (image.getWidth(), image.getHeight()) < 1600 ? 2 : 1;
            const auto width = image.getWidth() * scale;
            const auto height = image.getHeight() * scale;
            const auto scaled = scale == 1 ? image
                                           : image.rescaled (width, height, juce::Graphics::highResamplingQuality);

            // Grey from the smallest of the three channels: light text on a
            // coloured button stays apart from the button (a luminance grey
            // merges the two), and dark text on grey or white is unchanged.
            std::vector<unsigned char> grey ((size_t) width * (size_t) height);
            {
                const juce::Image::BitmapData pixels (scaled, juce::Image::BitmapData::readOnly);

                for (int y = 0; y < height; ++y)
                {
                    auto* out = grey.data() + (size_t) y * (size_t) width;

                    for (int x = 0; x < width; ++x)
                    {
                        // Transparent parts read as black, as they are shown.
                        const auto colour = pixels.getPixelColour (x, y);
                        const auto smallest = juce::jmin (colour.getRed(), colour.getGreen(), colour.getBlue());
                        *out++ = (unsigned char) juce::roundToInt (smallest * colour.getFloatAlpha());
                    }
                }
            }

            // The recogniser's own threads only slow it down when several
            // pictures are read at once (the review runs four workers), and
            // barely help one alone: every recognition runs on its caller's
            // thread. (Its parallel loops ask for their thread counts
            // themselves, so only allowing no parallel level at all holds.)
            omp_set_max_active_levels (0);

            tesseract::TessBaseAPI api;
            api.SetVariable ("debug_file", "/dev/null");

            // No dictionary correction: words are read as they stand.
            std::vector<std::string> names { "load_system_dawg", "load_freq_dawg" };
            std::vector<std::string> values { "0", "0" };

            if (api.Init (nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
                return std::nullopt;

            api.SetPageSegMode (tesseract::PSM_SPARSE_TEXT);
            api.SetImage (grey.data(), width, height, 1, width);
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
                    {
                        RecognisedLine found { line, juce::jlimit (0.0f, 1.0f, it->Confidence (tesseract::RIL_TEXTLINE) / 100.0f), {} };
                        int left = 0, top = 0, right = 0, bottom = 0;

                        if (it->BoundingBox (tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                            found.box = { (float) left / (float) width, (float) top / (float) height,
                                          (float) (right - left) / (float) width, (float) (bottom - top) / (float) height };

                        lines.push_back (found);
                    }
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
