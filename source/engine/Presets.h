#pragma once

// The factory bank: sparse parameter settings that load on top of the table
// defaults, so a preset sounds the same whatever was set before it.

#include <vector>

namespace velk
{

struct PresetValue
{
    const char* id; // a parameter id of paramTable()
    float value;    // plain value in the table's units; a choice index for choice rows
};

struct Preset
{
    const char* name;
    const char* category; // one of presetCategories()
    std::vector<PresetValue> values;
};

// The bank in program order, built on first use.
const std::vector<Preset>& presets();

// The seven category names in display order, followed by nullptr. The bank is
// grouped by category in this order.
const char* const* presetCategories() noexcept;

} // namespace velk
