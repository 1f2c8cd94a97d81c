#include "TestHelpers/SorvelUnitTest.h"
#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>

namespace sorvel::tests
{

class EmbeddedResourcesTests : public SorvelUnitTest
{
public:
    EmbeddedResourcesTests() : SorvelUnitTest ("Embedded Resources", "Utils") {}

    void runTest() override
    {
        beginTest ("Resources are found by resource name only");
        {
            int size = -1;
            auto* icon = BinaryData::getNamedResource ("Icon_png", size);
            expect (icon != nullptr);
            expectEquals (size, BinaryData::Icon_pngSize);
            expect (icon != nullptr && std::memcmp (icon, "\x89PNG\r\n\x1a\n", 8) == 0, "PNG signature");

            for (const char* unknown : { "Icon.png", "", "nothing", "Icon_qOg" })
            {
                size = -1;
                expect (BinaryData::getNamedResource (unknown, size) == nullptr, unknown);
                expectEquals (size, 0);
            }

            size = -1;
            expect (BinaryData::getNamedResource (nullptr, size) == nullptr);
            expectEquals (size, 0);
        }

        beginTest ("A name that hashes like a resource's is not that resource");
        {
            auto hash = [] (const char* s) { juce::uint32 h = 0; while (*s) h = 31u * h + (juce::uint32) (signed char) *s++; return h; };
            expect (hash ("Icon_qOg") == hash ("Icon_png"), "the probe really collides");
            int size = -1;
            expect (BinaryData::getNamedResource ("Icon_qOg", size) == nullptr);
        }

        beginTest ("Every listed resource has its source file name and bytes");
        {
            expectEquals (BinaryData::namedResourceListSize, 15, "the macOS encoder binary is not embedded");

            for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
            {
                auto* name = BinaryData::namedResourceList[i];
                int size = 0;
                expect (BinaryData::getNamedResource (name, size) != nullptr && size > 0, name);
                expectEquals (juce::String (BinaryData::getNamedResourceSourceFilename (name)),
                              juce::String (BinaryData::originalFilenames[i]));
            }

            expectEquals (juce::String (BinaryData::getNamedResourceSourceFilename ("PixelOperatorBold_ttf")),
                          juce::String ("PixelOperator-Bold.ttf"));
            expect (BinaryData::getNamedResourceSourceFilename ("PixelOperator-Bold.ttf") == nullptr);
            expect (BinaryData::getNamedResourceSourceFilename ("lame") == nullptr);
        }

        beginTest ("The assets are usable: images decode, fonts load, icons are 24 by 24 SVG");
        {
            auto image = juce::ImageFileFormat::loadFrom (BinaryData::Icon_png, (size_t) BinaryData::Icon_pngSize);
            expect (image.isValid() && image.getWidth() == 64, "icon " + juce::String (image.getWidth()));
            auto small = juce::ImageFileFormat::loadFrom (BinaryData::IconSmall_png, (size_t) BinaryData::IconSmall_pngSize);
            expect (small.isValid() && small.getWidth() == 16, "small icon");

            for (auto [data, size] : { std::pair { BinaryData::PixelOperator_ttf, BinaryData::PixelOperator_ttfSize },
                                       std::pair { BinaryData::PixelOperatorBold_ttf, BinaryData::PixelOperatorBold_ttfSize } })
            {
                auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
                expect (typeface != nullptr && typeface->getName() == "Pixel Operator", typeface != nullptr ? typeface->getName() : juce::String ("no typeface"));
            }

            for (auto* name : { "icon_play_svg", "new_icon_settings_svg" })
            {
                int size = 0;
                auto* data = BinaryData::getNamedResource (name, size);
                auto xml = juce::parseXML (juce::String::fromUTF8 (data, size));
                expect (xml != nullptr && xml->hasTagName ("svg") && xml->getIntAttribute ("width") == 24, name);
            }

            int size = 0;
            auto* text = BinaryData::getNamedResource ("THIRD_PARTY_LICENSES_txt", size);
            auto notices = juce::String::fromUTF8 (text, size);
            expect (notices.contains ("SQLite") && notices.contains ("JUCE"));
        }
    }
};

static EmbeddedResourcesTests embeddedResourcesTests;

} // namespace sorvel::tests
