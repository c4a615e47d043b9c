#pragma once

// The parameter table: one row per automatable parameter, in host order.
// The row index is the parameter index everywhere (host, state, engine input).

#include <cstddef>
#include <string>

namespace velk
{

struct ParamInfo
{
    const char* id;      // host id, state key and preset key
    const char* name;    // short name within its section
    const char* section; // one of sectionOrder()
    float minValue;
    float maxValue;
    float defaultValue;
    float skewCentre;    // plain value at mid travel; 0 = linear
    const char* choices; // "A|B|C" for a choice row, nullptr for a continuous one
    const char* unit;    // "%", "s", "ms", "Hz", "dB", "st", "ct"; "" for choices
    const char* help;    // one-line tooltip text
};

// One list of ids generates the index enum, so params[pid::cutoff] can never
// drift from the table row it names (checked at compile time in Params.cpp).
// One row per line, aligned by hand.
// clang-format off
#define VELK_PARAM_IDS(X) \
    X(o1wave) \
    X(o1oct) \
    X(o1shape) \
    X(o1level) \
    X(o2wave) \
    X(o2oct) \
    X(o2semi) \
    X(o2fine) \
    X(o2shape) \
    X(o2level) \
    X(sub) \
    X(noise) \
    X(ring) \
    X(fm) \
    X(sync) \
    X(unison) \
    X(spread) \
    X(ftype) \
    X(cutoff) \
    X(reso) \
    X(fenv) \
    X(fkey) \
    X(fvel) \
    X(fdrive) \
    X(fa) \
    X(fd) \
    X(fs) \
    X(fr) \
    X(aa) \
    X(ad) \
    X(as) \
    X(ar) \
    X(avel) \
    X(lshape) \
    X(lsync) \
    X(lrate) \
    X(lpitch) \
    X(lpw) \
    X(lfilt) \
    X(ldelay) \
    X(vmode) \
    X(glide) \
    X(bend) \
    X(crush) \
    X(ens) \
    X(ensrate) \
    X(dmode) \
    X(dsync) \
    X(dtime) \
    X(dfb) \
    X(dtone) \
    X(dmix) \
    X(rtype) \
    X(rdecay) \
    X(rpre) \
    X(rtone) \
    X(rmix) \
    X(volume)
// clang-format on

namespace pid
{
enum : int
{
#define VELK_PARAM_ENUM(name) name,
    VELK_PARAM_IDS (VELK_PARAM_ENUM)
#undef VELK_PARAM_ENUM
        count
};
} // namespace pid

constexpr int kNumParams = pid::count;
static_assert (kNumParams == 58, "the table has 58 rows");

constexpr int kNumSections = 12;

// The 58 rows, in host order.
const ParamInfo* paramTable() noexcept;

// The 12 section names in display order, followed by nullptr.
const char* const* sectionOrder() noexcept;

// Row index of an id, or -1. A linear search: for tools and tests, not the audio thread.
int findParam (const char* id) noexcept;

// The display text of a continuous row's plain value, with its unit: "2.50 kHz",
// "300 ms", "+7 st", "-6.0 dB". Whole numbers round halves to even; fixed decimals
// are printed as the C library prints them. Not for the audio thread (allocates).
std::string valueToText (const ParamInfo& row, float value);

// The inverse, for texts a user types: the plain value of "50 %", "50%", "2.5 kHz",
// "300 ms" or "+7 st", the unit optional (a bare number is in the row's units: 0.5
// for 50 %) and in any case. False when the text is not a number with one of the
// units valueToText writes for the row. Not for the audio thread (allocates).
bool textToValue (const ParamInfo& row, const std::string& text, double& value);

} // namespace velk
