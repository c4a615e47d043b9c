#include "engine/Choices.h"
#include "engine/Params.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>

using namespace velk;

TEST (ParamTable, RowsAreGroupedBySectionInDisplayOrder)
{
    const ParamInfo* table = paramTable();
    const char* const* sections = sectionOrder();

    int sectionIndex = 0;
    for (int i = 0; i < kNumParams; ++i)
    {
        while (sections[sectionIndex] != nullptr && std::strcmp (sections[sectionIndex], table[i].section) != 0)
            ++sectionIndex;
        ASSERT_NE (sections[sectionIndex], nullptr)
            << "row " << i << " (" << table[i].id << ") is out of section order";
    }
    EXPECT_STREQ (sections[11], "MASTER");
    EXPECT_EQ (sections[12], nullptr);
}

TEST (ParamTable, RowsAreConsistent)
{
    const ParamInfo* table = paramTable();
    std::set<std::string> ids, names;
    int choiceRows = 0;
    for (int i = 0; i < kNumParams; ++i)
    {
        const ParamInfo& p = table[i];
        SCOPED_TRACE (p.id);
        EXPECT_TRUE (ids.insert (p.id).second) << "duplicate id";
        // Hosts list "SECTION Name": two alike could not be told apart in an automation list.
        EXPECT_TRUE (names.insert (std::string (p.section) + " " + p.name).second) << "duplicate name";
        EXPECT_LE (p.minValue, p.defaultValue);
        EXPECT_LE (p.defaultValue, p.maxValue);
        EXPECT_GT (std::strlen (p.help), 0u);
        if (p.choices != nullptr)
        {
            ++choiceRows;
            // a choice row spans 0 .. number of entries - 1 and has no unit
            int entries = 1;
            for (const char* c = p.choices; *c != 0; ++c)
                entries += *c == '|' ? 1 : 0;
            EXPECT_EQ (p.minValue, 0.0f);
            EXPECT_EQ (p.maxValue, (float) (entries - 1));
            EXPECT_STREQ (p.unit, "");
        }
        else
        {
            EXPECT_GT (std::strlen (p.unit), 0u);
        }
        if (p.skewCentre > 0.0f)
        {
            EXPECT_GT (p.skewCentre, p.minValue);
            EXPECT_LT (p.skewCentre, p.maxValue);
        }
    }
    EXPECT_EQ (choiceRows, 13);
}

// Hosts, presets and saved states name parameters by id: every row is found by
// its own id, and a near miss (a letter less or more, another case, nothing)
// finds no row, unless it happens to be another row's id.
TEST (ParamTable, EveryRowIsFoundByItsIdAndNearMissesByNone)
{
    std::set<std::string> ids;
    for (int i = 0; i < kNumParams; ++i)
        ids.insert (paramTable()[i].id);
    const auto expectMiss = [&ids] (const std::string& miss)
    {
        const int found = findParam (miss.c_str());
        if (ids.count (miss) != 0)
        {
            ASSERT_GE (found, 0) << miss;
            EXPECT_EQ (paramTable()[found].id, miss);
        }
        else
        {
            EXPECT_EQ (found, -1) << miss;
        }
    };
    for (int i = 0; i < kNumParams; ++i)
    {
        const std::string id = paramTable()[i].id;
        EXPECT_EQ (findParam (id.c_str()), i) << id;
        expectMiss (id.substr (0, id.size() - 1));
        expectMiss (id + "x");
        std::string upper = id;
        for (char& c : upper)
            c = (char) std::toupper ((unsigned char) c);
        if (upper != id)
            expectMiss (upper);
    }
    EXPECT_EQ (findParam (""), -1);
    EXPECT_EQ (findParam (nullptr), -1);
}

// The choice texts are what hosts show and what stored automation means: they
// come from the choice lists, and must stay exactly these.
TEST (ParamTable, ChoiceTextsStayAsStored)
{
    const std::pair<int, const char*> rows[] = {
        {pid::o1wave, "SAW|PULSE|TRI|SINE|VOX|METAL"},
        {pid::o1oct, "-2|-1|0|+1"},
        {pid::o2wave, "SAW|PULSE|TRI|SINE|VOX|METAL"},
        {pid::o2oct, "-2|-1|0|+1"},
        {pid::sync, "OFF|ON"},
        {pid::unison, "1|2|3|4"},
        {pid::ftype, "LP24|LP12|BP|HP"},
        {pid::lshape, "SIN|TRI|SAW|SQR|S&H"},
        {pid::lsync, "FREE|1/1|1/2|1/4|1/8|1/16|1/4T|1/8T|1/8D"},
        {pid::vmode, "POLY|MONO|LEGATO"},
        {pid::dmode, "CLEAN|TAPE|PING"},
        {pid::dsync, "FREE|1/4|1/4D|1/8|1/8D|1/8T|1/16|1/2"},
        {pid::rtype, "SPRING|PLATE|HALL|SHIMMER"},
    };
    for (const auto& [index, text] : rows)
        EXPECT_STREQ (paramTable()[index].choices, text) << paramTable()[index].id;
}

// A plain value becomes a choice by truncation; outside the list it takes the
// choice the engine has always given it.
TEST (ParamTable, ChoicesFromPlainValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& [plain, wave] : {std::pair{0.0f, Wave::saw},
                                      {1.9f, Wave::pulse},
                                      {4.0f, Wave::vox},
                                      {5.0f, Wave::metal},
                                      {6.0f, Wave::metal},
                                      {-1.0f, Wave::metal},
                                      {1e30f, Wave::metal},
                                      {nan, Wave::metal}})
        EXPECT_EQ (waveOf (plain), wave) << plain;
    EXPECT_EQ (filterTypeOf (2.5f), FilterType::bp);
    EXPECT_EQ (filterTypeOf (9.0f), FilterType::hp);
    EXPECT_EQ (lfoShapeOf (-3.0f), LfoShape::sampleHold);
    EXPECT_EQ (lfoSyncOf (0.9f), LfoSync::free);
    EXPECT_EQ (lfoSyncOf (-2.0f), LfoSync::free);
    EXPECT_EQ (lfoSyncOf (20.0f), LfoSync::dottedEighth);
    EXPECT_EQ (echoSyncOf (20.0f), EchoSync::half);
    EXPECT_EQ (echoModeOf (7.0f), EchoMode::ping);
    EXPECT_EQ (reverbTypeOf (7.0f), ReverbType::hall);
    EXPECT_EQ (reverbTypeOf (-1.0f), ReverbType::hall);
    EXPECT_EQ (voiceModeOf (3.0f), VoiceMode::legato);
    EXPECT_EQ (octaveShift (0.0f), -24.0f);
    EXPECT_EQ (octaveShift (3.0f), 12.0f);
    EXPECT_EQ (unisonCopies (-1.0f), 1);
    EXPECT_EQ (unisonCopies (9.0f), 4);
    EXPECT_EQ (beatsOf (LfoSync::quarterTriplet), 2.0f / 3.0f);
    EXPECT_EQ (beatsOf (EchoSync::dottedQuarter), 1.5f);
}

// What hosts show for a continuous value: the unit chosen by size, whole numbers
// rounded half to even, fixed decimals of the float's exact binary value (so 9.995
// Hz, stored as 9.99499988, shows 9.99, and an exact binary tie such as 1.125 goes
// to the even digit). Scaled values are scaled in float first: 1000 x 0.9995f is
// 999.5f exactly, which rounds to 1000 ms.
TEST (ParamTable, ValueTexts)
{
    struct Row
    {
        int index;
        float value;
        const char* text;
    };
    const Row rows[] = {
        // the units
        {pid::cutoff, 2500, "2.50 kHz"},
        {pid::cutoff, 900, "900 Hz"},
        {pid::lrate, 4, "4.00 Hz"},
        {pid::fa, 0.005f, "5 ms"},
        {pid::fd, 1.5f, "1.50 s"},
        {pid::rdecay, 20, "20.00 s"},
        {pid::dtime, 375, "375 ms"},
        {pid::fenv, 0.3f, "+30 %"},
        {pid::fenv, -0.3f, "-30 %"},
        {pid::o1level, 0.8f, "80 %"},
        {pid::o2semi, 7, "+7 st"},
        {pid::o2semi, -12, "-12 st"},
        {pid::o2fine, -5, "-5 ct"},
        {pid::volume, -6, "-6.0 dB"},
        {pid::volume, 12, "+12.0 dB"},
        // unit boundaries
        {pid::cutoff, 999.999f, "1000 Hz"},
        {pid::cutoff, 1000, "1.00 kHz"},
        {pid::cutoff, 19995, "20.00 kHz"}, // 19.995f is 19.9950008
        {pid::lrate, 9.995f, "9.99 Hz"},
        {pid::lrate, 9.999f, "10.00 Hz"},
        {pid::lrate, 10, "10 Hz"},
        {pid::fd, 0.9995f, "1000 ms"},
        {pid::fd, 1, "1.00 s"},
        {pid::rdecay, 19.995f, "20.00 s"},
        // halves of whole numbers go to the even one
        {pid::o2fine, 2.5f, "+2 ct"},
        {pid::o2fine, 3.5f, "+4 ct"},
        {pid::o2fine, -2.5f, "-2 ct"},
        {pid::o2fine, 0.4f, "+0 ct"},
        {pid::o2fine, -0.5f, "0 ct"},
        {pid::cutoff, 999.5f, "1000 Hz"},
        {pid::cutoff, 998.5f, "998 Hz"},
        {pid::dtime, 20.5f, "20 ms"},
        {pid::dtime, 21.5f, "22 ms"},
        {pid::rpre, 0.5f, "0 ms"},
        {pid::ar, 0.0025f, "2 ms"}, // 1000 x 0.0025f is 2.5f
        {pid::ar, 0.0015f, "2 ms"},
        {pid::o1level, 0.125f, "12 %"},
        {pid::o1level, 0.285f, "28 %"}, // 100 x 0.285f is 28.5f
        {pid::o1level, 0.135f, "14 %"}, // 100 x 0.135f is 13.5000010
        {pid::fenv, 0.005f, "+0 %"},    // the sign of the value, the rounding of its percent
        {pid::fenv, -0.125f, "-12 %"},
        {pid::fenv, -0.005f, "0 %"},
        // fixed decimals
        {pid::lrate, 1.125f, "1.12 Hz"},
        {pid::lrate, 1.375f, "1.38 Hz"},
        {pid::cutoff, 1125, "1.12 kHz"},
        {pid::cutoff, 2675, "2.67 kHz"}, // 2.675f is 2.67499995
        {pid::volume, 0.25f, "+0.2 dB"},
        {pid::volume, -6.25f, "-6.2 dB"},
        {pid::volume, 0.05f, "+0.1 dB"}, // 0.05f is 0.0500000007
        {pid::volume, -0.04f, "-0.0 dB"},
        {pid::volume, -0.0f, "-0.0 dB"},
        {pid::volume, 0, "0.0 dB"},
        {pid::volume, -30, "-30.0 dB"},
    };
    for (const Row& r : rows)
        EXPECT_EQ (valueToText (paramTable()[r.index], r.value), r.text) << paramTable()[r.index].id << " " << r.value;
}
