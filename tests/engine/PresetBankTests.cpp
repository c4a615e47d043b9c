/*
 * Checks the preset bank against the parameter table and pins down its layout. The first test
 * looks up each stored id with findParam and holds the value against that row's range. The second
 * walks the bank and the category list side by side, so a preset that is added, removed or filed
 * under another category breaks it.
 */
#include "engine/Params.h"
#include "engine/Presets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using namespace velk;

TEST (PresetBank, EveryEntryNamesARealParameterOnceAndLiesInItsRange)
{
    const ParamInfo* table = paramTable();
    std::set<std::string> names;
    for (const Preset& p : presets())
    {
        SCOPED_TRACE (p.name);
        ASSERT_NE (p.name, nullptr);
        // hosts refuse empty program names, and the browser tells presets apart by name
        EXPECT_GT (std::strlen (p.name), 0u);
        EXPECT_TRUE (names.insert (p.name).second) << "duplicate preset name";

        // The set starts empty for each preset: an id may recur across the bank, but not within
        // one preset.
        std::set<std::string> ids;
        for (const PresetValue& v : p.values)
        {
            SCOPED_TRACE (v.id);
            const int row = findParam (v.id);
            // Stops here on -1, because the row indexes the table in the checks below.
            ASSERT_GE (row, 0) << "unknown parameter id";
            EXPECT_TRUE (ids.insert (v.id).second) << "parameter named twice";
            EXPECT_GE (v.value, table[row].minValue);
            EXPECT_LE (v.value, table[row].maxValue);
            if (table[row].choices != nullptr || std::strcmp (table[row].unit, "st") == 0)
            {
                // The cast truncates toward zero, so 2.0 and -12.0 pass while 2.5 fails, being
                // compared with 2.
                EXPECT_EQ (v.value, (float) (int) v.value) << "a choice index or semitone step must be whole";
            }
        }
        // Init is the neutral starting point, the table's defaults: it sets nothing.
        // Every other preset is sparse but never empty.
        if (std::strcmp (p.name, "Init") == 0)
        {
            EXPECT_TRUE (p.values.empty());
        }
        else
        {
            EXPECT_GE (p.values.size(), 14u);
            EXPECT_LE (p.values.size(), 26u);
        }
    }
}

TEST (PresetBank, GroupedByCategoryInDisplayOrder)
{
    struct Group
    {
        const char* category;
        int count;
        const char* first;
        const char* last;
    };
    // The counts add up to 1 + 6 + 4 + 6 + 6 + 3 + 3 = 29, the bank size asserted below. A new
    // preset changes its group's count and that total, and also first or last when it sits at the
    // edge of a group.
    const Group groups[] = {
        {"Init", 1, "Init", "Init"},
        {"Bass", 6, "Cold Pulse Bass", "Post-Punk Octaves"},
        {"Lead", 4, "Icy Square Lead", "Mono Saw Lead"},
        {"Pad", 6, "Cold Strings", "Night Drive Pad"},
        {"Keys", 6, "Glass Bells", "Tape Ghost Keys"},
        {"Brass", 3, "Synth Brass 84", "Gated Hit"},
        {"FX", 3, "Static Radio", "Siren Tears"},
    };

    const auto& bank = presets();
    ASSERT_EQ (bank.size(), 29u);
    const char* const* categories = presetCategories();

    size_t index = 0;
    int g = 0;
    for (const auto& group : groups)
    {
        SCOPED_TRACE (group.category);
        ASSERT_NE (categories[g], nullptr);
        EXPECT_STREQ (categories[g], group.category);
        ++g;
        // Stops the test before the reads below could run past the end of the bank.
        ASSERT_LE (index + (size_t) group.count, bank.size());
        EXPECT_STREQ (bank[index].name, group.first);
        EXPECT_STREQ (bank[index + (size_t) group.count - 1].name, group.last);
        for (int i = 0; i < group.count; ++i)
            EXPECT_STREQ (bank[index + (size_t) i].category, group.category) << bank[index + (size_t) i].name;
        index += (size_t) group.count;
    }
    EXPECT_EQ (categories[g], nullptr);
    EXPECT_EQ (index, bank.size());
}
