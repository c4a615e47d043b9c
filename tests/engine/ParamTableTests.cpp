#include "engine/Params.h"

#include <gtest/gtest.h>

#include <cstring>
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
