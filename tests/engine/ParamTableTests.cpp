#include "engine/Choices.h"
#include "engine/Params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <utility>
#include <set>
#include <string>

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
        ASSERT_NE (sections[sectionIndex], nullptr) << "row " << i << " (" << table[i].id << ") is out of section order";
    }
    EXPECT_STREQ (sections[11], "MASTER");
    EXPECT_EQ (sections[12], nullptr);
}

TEST (ParamTable, RowsAreConsistent)
{
    const ParamInfo* table = paramTable();
    std::set<std::string> ids;
    int choiceRows = 0;
    for (int i = 0; i < kNumParams; ++i)
    {
        const ParamInfo& p = table[i];
        SCOPED_TRACE (p.id);
        EXPECT_TRUE (ids.insert (p.id).second) << "duplicate id";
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

TEST (ParamTable, SpotRows)
{
    struct Row
    {
        int index;
        const char* id;
        const char* section;
        float min, max, def, skew;
    };
    const Row rows[] = {
        { 0, "o1wave", "OSC 1", 0, 5, 0, 0 },
        { 18, "cutoff", "FILTER", 20, 20000, 2500, 900 },
        { 41, "glide", "VOICE", 0, 2, 0, 0.25f },
        { 47, "dsync", "DELAY", 0, 7, 3, 0 },
        { 57, "volume", "MASTER", -30, 12, -6, 0 },
    };
    for (const auto& r : rows)
    {
        const ParamInfo& p = paramTable()[r.index];
        EXPECT_STREQ (p.id, r.id);
        EXPECT_STREQ (p.section, r.section);
        EXPECT_EQ (p.minValue, r.min);
        EXPECT_EQ (p.maxValue, r.max);
        EXPECT_EQ (p.defaultValue, r.def);
        EXPECT_EQ (p.skewCentre, r.skew);
        EXPECT_EQ (findParam (r.id), r.index);
    }
    EXPECT_STREQ (paramTable()[pid::dsync].choices, "FREE|1/4|1/4D|1/8|1/8D|1/8T|1/16|1/2");
    EXPECT_STREQ (paramTable()[pid::fm].help, "Oscillator 2 bends the phase of oscillator 1: the digital 80s sound.");
    EXPECT_EQ (findParam ("nope"), -1);
}

// The choice texts are what hosts show and what stored automation means: they
// come from the choice lists, and must stay exactly these.
TEST (ParamTable, ChoiceTextsStayAsStored)
{
    const std::pair<int, const char*> rows[] = {
        { pid::o1wave, "SAW|PULSE|TRI|SINE|VOX|METAL" },
        { pid::o1oct, "-2|-1|0|+1" },
        { pid::o2wave, "SAW|PULSE|TRI|SINE|VOX|METAL" },
        { pid::o2oct, "-2|-1|0|+1" },
        { pid::sync, "OFF|ON" },
        { pid::unison, "1|2|3|4" },
        { pid::ftype, "LP24|LP12|BP|HP" },
        { pid::lshape, "SIN|TRI|SAW|SQR|S&H" },
        { pid::lsync, "FREE|1/1|1/2|1/4|1/8|1/16|1/4T|1/8T|1/8D" },
        { pid::vmode, "POLY|MONO|LEGATO" },
        { pid::dmode, "CLEAN|TAPE|PING" },
        { pid::dsync, "FREE|1/4|1/4D|1/8|1/8D|1/8T|1/16|1/2" },
        { pid::rtype, "SPRING|PLATE|HALL|SHIMMER" },
    };
    for (const auto& [index, text] : rows)
        EXPECT_STREQ (paramTable()[index].choices, text) << paramTable()[index].id;
}

// A plain value becomes a choice by truncation; outside the list it takes the
// choice the engine has always given it.
TEST (ParamTable, ChoicesFromPlainValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& [plain, wave] : { std::pair { 0.0f, Wave::saw }, { 1.9f, Wave::pulse }, { 4.0f, Wave::vox },
                                       { 5.0f, Wave::metal }, { 6.0f, Wave::metal }, { -1.0f, Wave::metal },
                                       { 1e30f, Wave::metal }, { nan, Wave::metal } })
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
