#include "TestHelpers/SorvelUnitTest.h"
#include <sorvel_core/library/UcsCatalog.h>
#include <sorvel_core/library/UcsNameSuggester.h>
#include <map>

namespace sorvel::tests
{
using namespace sorvel::library;

/** The built-in UCS catalogue, the CatID lookup, the name suggester and the
    automatic description. */
class UcsNameSuggesterTests : public SorvelUnitTest
{
public:
    UcsNameSuggesterTests() : SorvelUnitTest ("UcsNameSuggester", "Library") {}

    void runTest() override
    {
        catalogue();
        lookups();
        suggestions();
        consensus();
        descriptions();
        genericNames();
    }

private:
    void catalogue()
    {
        beginTest ("The catalogue holds the 753 CatIDs of UCS v8.2.1 in 82 categories with their counts");

        // Per-category counts of the published list, typed here independently of the table.
        const std::map<juce::String, int> expected {
            { "AIR", 5 }, { "AIRCRAFT", 10 }, { "ALARMS", 6 }, { "AMBIENCE", 47 }, { "ANIMALS", 15 }, { "ARCHIVED", 15 },
            { "BEEPS", 6 }, { "BELLS", 6 }, { "BIRDS", 8 }, { "BOATS", 18 }, { "BULLETS", 5 }, { "CARTOON", 22 },
            { "CERAMICS", 8 }, { "CHAINS", 5 }, { "CHEMICALS", 3 }, { "CLOCKS", 4 }, { "CLOTH", 6 }, { "COMMUNICATIONS", 13 },
            { "COMPUTERS", 3 }, { "CREATURES", 15 }, { "CROWDS", 16 }, { "DESIGNED", 20 }, { "DESTRUCTION", 3 },
            { "DIRT & SAND", 7 }, { "DOORS", 22 }, { "DRAWERS", 4 }, { "ELECTRICITY", 6 }, { "EQUIPMENT", 6 },
            { "EXPLOSIONS", 3 }, { "FARTS", 3 }, { "FIGHT", 5 }, { "FIRE", 10 }, { "FIREWORKS", 3 }, { "FOLEY", 5 },
            { "FOOD & DRINK", 9 }, { "FOOTSTEPS", 5 }, { "GAMES", 5 }, { "GEOTHERMAL", 5 }, { "GLASS", 8 }, { "GORE", 10 },
            { "GUNS", 12 }, { "HORNS", 4 }, { "HUMAN", 14 }, { "ICE", 8 }, { "LASERS", 4 }, { "LEATHER", 5 },
            { "LIQUID & MUD", 5 }, { "MACHINES", 17 }, { "MAGIC", 7 }, { "MECHANICAL", 12 }, { "METAL", 8 }, { "MOTORS", 6 },
            { "MOVEMENT", 8 }, { "MUSICAL", 21 }, { "NATURAL DISASTER", 7 }, { "OBJECTS", 21 }, { "PAPER", 7 },
            { "PLASTIC", 8 }, { "RAIN", 10 }, { "ROBOTS", 3 }, { "ROCKS", 8 }, { "ROPE", 5 }, { "RUBBER", 7 }, { "SCIFI", 12 },
            { "SNOW", 6 }, { "SPORTS", 9 }, { "SWOOSHES", 2 }, { "TOOLS", 5 }, { "TOYS", 3 }, { "TRAINS", 13 },
            { "USER INTERFACE", 7 }, { "VEGETATION", 4 }, { "VEHICLES", 30 }, { "VOICES", 16 }, { "WATER", 20 },
            { "WEAPONS", 11 }, { "WEATHER", 4 }, { "WHISTLES", 3 }, { "WIND", 7 }, { "WINDOWS", 7 }, { "WINGS", 4 }, { "WOOD", 8 },
        };

        const auto& table = buildUcsCategoryTable();
        expectEquals ((int) table.size(), 753);
        expect (&table == &buildUcsCategoryTable(), "built once");

        std::map<juce::String, int> counted;
        for (auto& [catId, entry] : table)
            ++counted[juce::String (entry.category)];

        expectEquals ((int) expected.size(), 82);
        expect (counted == expected, "category counts");
    }

    void lookups()
    {
        beginTest ("CatIDs are looked up exactly; a miss leaves the outputs untouched");

        struct Row { const char* catId; const char* category; const char* subCategory; };
        const Row telling[] = {
            { "GUNRif", "GUNS", "RIFLE" }, { "GUNCano", "GUNS", "CANNON" }, { "GUNShotg", "GUNS", "SHOTGUN" },
            { "GUNMisc", "GUNS", "MISC" }, { "AMBAir", "AMBIENCE", "AIR" }, { "AMBRoom", "AMBIENCE", "ROOM TONE" },
            { "BELLLrg", "BELLS", "LARGE" }, { "WATRDrip", "WATER", "DRIP" }, { "EXPLReal", "EXPLOSIONS", "REAL" },
            { "AERORadio", "AIRCRAFT", "RADIO CONTROLLED" }, { "DIRTCrsh", "DIRT & SAND", "CRASH & DEBRIS" },
            { "WTHR", "WEATHER", "MISC" }, { "SWSH", "SWOOSHES", "SWISH" }, { "WHSH", "SWOOSHES", "WHOOSH" },
        };

        for (auto& row : telling)
        {
            juce::String category, subCategory;
            expect (ucsCatIdInfo (row.catId, category, subCategory), row.catId);
            expectEquals (category, juce::String (row.category), row.catId);
            expectEquals (subCategory, juce::String (row.subCategory), row.catId);
            expect (isUcsCatId (row.catId));
        }

        for (auto* archived : { "ADR", "ASSET", "BNCE", "IR", "LPGRP", "MIX", "PFX", "PROD", "RAW", "REF", "SCNE", "TEST", "TMARK", "WIP", "WTF" })
        {
            juce::String category, subCategory;
            expect (ucsCatIdInfo (archived, category, subCategory) && category == "ARCHIVED", archived);
        }

        for (auto* miss : { "gunrif", "GUNRIF", " GUNRif", "gunshot", "", "definitely-not-a-catid" })
        {
            juce::String category ("keep-c"), subCategory ("keep-s");
            expect (! ucsCatIdInfo (miss, category, subCategory), miss);
            expect (category == "keep-c" && subCategory == "keep-s", juce::String ("outputs untouched for ") + miss);
            expect (! isUcsCatId (miss), miss);
        }
    }

    void suggestions()
    {
        beginTest ("Suggested names: the current name's words, else the subcategory; the extension kept");

        struct Case { juce::StringArray keywords; std::vector<float> scores; const char* current; const char* name; float confidence; };
        const Case cases[] = {
            { { "gunshot", "GUNRif", "EXPLReal" }, { 0.9f, 0.8f, 0.7f }, "BattleScene.wav",        "GUNRif_BattleScene.wav", 0.8f },
            { { "gunshot", "GUNRif", "EXPLReal" }, { 0.9f, 0.8f, 0.7f }, "Untitled.wav",           "GUNRif_Rifle.wav",       0.8f },
            { { "gunshot", "GUNRif", "EXPLReal" }, { 0.9f, 0.8f, 0.7f }, "001.wav",                "GUNRif_Rifle.wav",       0.8f },
            { { "GUNRif", "sniper" },              { 0.5f },             "/takes/001.wav",         "GUNRif_Rifle.wav",       0.5f },
            { { "GUNRif" },                        { 0.4f },             "AMBRoom_quiet room.wav", "GUNRif_QuietRoom.wav",   0.4f },
            { { "AMBRoom" },                       { 0.3f },             "recording 5.flac",       "AMBRoom_RoomTone.flac",  0.3f },
            { { "loud", "GUNRif" },                { 0.9f },             "track 02 mix",           "GUNRif_Rifle",           0.0f },
        };

        for (auto& c : cases)
        {
            const auto s = UcsNameSuggester::suggest (c.keywords, c.scores, c.current);
            expect (s.hasSuggestion, c.current);
            expectEquals (s.suggestedName, juce::String (c.name), c.current);
            expectEquals (s.confidence, c.confidence, c.current);
        }

        const auto chosen = UcsNameSuggester::suggest ({ "gunshot", "GUNRif", "EXPLReal" }, { 0.9f, 0.8f, 0.7f }, "BattleScene.wav");
        expect (chosen.catId == "GUNRif" && chosen.category == "GUNS" && chosen.subCategory == "RIFLE");

        const auto none = UcsNameSuggester::suggest ({ "loud", "tonal", "gunshot", "gunrif" }, { 1.0f, 1.0f, 1.0f, 1.0f }, "whatever.wav");
        expect (! none.hasSuggestion && none.suggestedName.isEmpty() && none.consensus == 0 && none.confidence == 0.0f
                && none.catId.isEmpty() && none.category.isEmpty());

        const auto longName = UcsNameSuggester::suggest ({ "GUNRif" }, { 1.0f }, juce::String::repeatedString ("Word ", 30) + ".wav");
        expectEquals (longName.suggestedName.length(), 64 + 4, "cut to 64 before the extension");
        expect (longName.suggestedName.endsWith (".wav"));
    }

    void consensus()
    {
        beginTest ("Consensus counts the chosen category among the first five CatIDs");

        struct Case { juce::StringArray keywords; const char* catId; int consensus; };
        const Case cases[] = {
            { { "GUNCano", "GUNMisc", "GUNShotg", "BELLLrg", "AMBFoo" }, "GUNCano", 3 },
            { { "gunshot", "GUNCano", "BELLLrg", "AMBRoom" }, "GUNCano", 1 },
            { { "GUNCano", "BELLLrg", "BELLMisc", "BELLHand", "BELLAnml", "GUNMisc" }, "GUNCano", 1 },
        };

        for (auto& c : cases)
        {
            const auto s = UcsNameSuggester::suggest (c.keywords, {}, "x.wav");
            expectEquals (s.catId, juce::String (c.catId));
            expectEquals ((int) s.consensus, c.consensus, c.keywords.joinIntoString (","));
        }
    }

    void descriptions()
    {
        beginTest ("Automatic descriptions: category words once, then the descriptors");
        expectEquals (buildAutoDescription ({ "gunshot", "GUNRif", "GUNShotg", "GUNCano" }, {}), juce::String ("GUNS RIFLE SHOTGUN CANNON"));
        expectEquals (buildAutoDescription ({ "GUNRif" }, { "metallic", "rumbling", "" }), juce::String ("GUNS RIFLE metallic rumbling"));
        expectEquals (buildAutoDescription ({ "AMBRoom" }, {}), juce::String ("AMBIENCE ROOM TONE"));
        expectEquals (buildAutoDescription ({ "loud" }, {}), juce::String());
    }

    void genericNames()
    {
        beginTest ("Generic names and the FXName form");

        for (auto* generic : { "", "12345", "Untitled", "untitled-3", "Recording 5", "audio_001", "track 02", "New Recording", "export", "Bounce", "  audio.1 " })
            expect (UcsNameSuggester::isGenericName (generic), generic);

        for (auto* named : { "ForestBirds", "trackball click", "audiobook chapter", "RifleSingleShot", "12a" })
            expect (! UcsNameSuggester::isGenericName (named), named);

        expectEquals (makeFxName ("quiet room"), juce::String ("QuietRoom"));
        expectEquals (makeFxName ("RifleSingleShot"), juce::String ("RifleSingleShot"));
        expectEquals (makeFxName ("track 02 mix"), juce::String ("Track02Mix"));
        expectEquals (makeFxName (juce::String::fromUTF8 ("caf\xc3\xa9 noir & bar_b")), juce::String ("CafNoirBarB"));
    }
};

static UcsNameSuggesterTests ucsNameSuggesterTests;

} // namespace sorvel::tests
