/*
 * Holds the table of parameters and converts their values to display text and back. Rows are found
 * by index, in the order of the pid enum, which a compile-time check enforces, or by id through
 * findParam. A row's unit decides both directions: valueToText picks the number format and the
 * suffix from it, and textToValue accepts those suffixes and scales the number back to the row's
 * own unit. Neither direction depends on the user's locale, and neither one uses a row's choice
 * texts or its range.
 */
#include "engine/Params.h"

#include "engine/Choices.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <locale>
#include <sstream>

namespace velk
{
namespace
{

// One row per line, aligned by hand.
// clang-format off
constexpr ParamInfo kTable[kNumParams] = {
        { "o1wave", "Wave", "OSC 1", 0.0f, 5.0f, 0.0f, 0.0f, Choice<Wave>::text, "", "Saw, pulse, triangle, sine, vox (formant) or metal (inharmonic FM)." },
        { "o1oct", "Octave", "OSC 1", 0.0f, 3.0f, 2.0f, 0.0f, Choice<Octave>::text, "", "Octave of oscillator 1." },
        { "o1shape", "Shape", "OSC 1", 0.0f, 1.0f, 0.0f, 0.0f, nullptr, "%", "Per wave: saw doubles, pulse narrows, tri/sine fold, vox moves the formant, metal brightens." },
        { "o1level", "Level", "OSC 1", 0.0f, 1.0f, 0.8f, 0.0f, nullptr, "%", "Volume of oscillator 1." },
        { "o2wave", "Wave", "OSC 2", 0.0f, 5.0f, 1.0f, 0.0f, Choice<Wave>::text, "", "Wave of oscillator 2." },
        { "o2oct", "Octave", "OSC 2", 0.0f, 3.0f, 2.0f, 0.0f, Choice<Octave>::text, "", "Octave of oscillator 2." },
        { "o2semi", "Semi", "OSC 2", -12.0f, 12.0f, 0.0f, 0.0f, nullptr, "st", "Interval to oscillator 1 in semitones (+7 = fifth)." },
        { "o2fine", "Fine", "OSC 2", -50.0f, 50.0f, 7.0f, 0.0f, nullptr, "ct", "Detune in cents: a few cents make it wide and moving." },
        { "o2shape", "Shape", "OSC 2", 0.0f, 1.0f, 0.3f, 0.0f, nullptr, "%", "Shape of oscillator 2 (see oscillator 1)." },
        { "o2level", "Level", "OSC 2", 0.0f, 1.0f, 0.5f, 0.0f, nullptr, "%", "Volume of oscillator 2." },
        { "sub", "Sub", "MIX", 0.0f, 1.0f, 0.0f, 0.0f, nullptr, "%", "Square wave one octave below oscillator 1." },
        { "noise", "Noise", "MIX", 0.0f, 1.0f, 0.0f, 0.0f, nullptr, "%", "White noise: breath, hiss, snare-like stabs." },
        { "ring", "Ring", "MIX", 0.0f, 1.0f, 0.0f, 0.0f, nullptr, "%", "Ring modulation of osc 1 x osc 2: bells and metal." },
        { "fm", "FM", "MIX", 0.0f, 1.0f, 0.0f, 0.0f, nullptr, "%", "Oscillator 2 bends the phase of oscillator 1: the digital 80s sound." },
        { "sync", "Sync", "MIX", 0.0f, 1.0f, 0.0f, 0.0f, Choice<Switch>::text, "", "Oscillator 2 restarts with oscillator 1: tearing sync leads." },
        { "unison", "Unison", "MIX", 0.0f, 3.0f, 0.0f, 0.0f, Choice<Unison>::text, "", "Copies of each oscillator per note." },
        { "spread", "Spread", "MIX", 0.0f, 1.0f, 0.3f, 0.0f, nullptr, "%", "Detune and stereo width of the unison copies." },
        { "ftype", "Type", "FILTER", 0.0f, 3.0f, 0.0f, 0.0f, Choice<FilterType>::text, "", "Low-pass 24 dB (dark), 12 dB (soft), band-pass, high-pass." },
        { "cutoff", "Cutoff", "FILTER", 20.0f, 20000.0f, 2500.0f, 900.0f, nullptr, "Hz", "Where the filter closes." },
        { "reso", "Reso", "FILTER", 0.0f, 1.0f, 0.2f, 0.0f, nullptr, "%", "Resonance: peak at the cutoff; whistles near the top." },
        { "fenv", "Env", "FILTER", -1.0f, 1.0f, 0.3f, 0.0f, nullptr, "%", "How far the filter envelope opens (+) or closes (-) the cutoff." },
        { "fkey", "Key", "FILTER", 0.0f, 1.0f, 0.5f, 0.0f, nullptr, "%", "Cutoff follows the keyboard." },
        { "fvel", "Vel", "FILTER", 0.0f, 1.0f, 0.2f, 0.0f, nullptr, "%", "Harder playing opens the filter." },
        { "fdrive", "Drive", "FILTER", 0.0f, 1.0f, 0.1f, 0.0f, nullptr, "%", "Saturation into the filter." },
        { "fa", "Attack", "FILTER ENV", 0.001f, 10.0f, 0.005f, 0.4f, nullptr, "s", "Filter envelope attack." },
        { "fd", "Decay", "FILTER ENV", 0.001f, 10.0f, 0.4f, 0.6f, nullptr, "s", "Filter envelope decay." },
        { "fs", "Sustain", "FILTER ENV", 0.0f, 1.0f, 0.3f, 0.0f, nullptr, "%", "Filter envelope sustain level." },
        { "fr", "Release", "FILTER ENV", 0.001f, 10.0f, 0.3f, 0.6f, nullptr, "s", "Filter envelope release." },
        { "aa", "Attack", "AMP ENV", 0.001f, 10.0f, 0.003f, 0.4f, nullptr, "s", "Volume attack: slow for pads and strings." },
        { "ad", "Decay", "AMP ENV", 0.001f, 10.0f, 0.5f, 0.6f, nullptr, "s", "Volume decay." },
        { "as", "Sustain", "AMP ENV", 0.0f, 1.0f, 0.9f, 0.0f, nullptr, "%", "Volume while the key is held." },
        { "ar", "Release", "AMP ENV", 0.001f, 10.0f, 0.3f, 0.6f, nullptr, "s", "Fade after the key is released." },
        { "avel", "Vel", "AMP ENV", 0.0f, 1.0f, 0.3f, 0.0f, nullptr, "%", "Harder playing is louder." },
        { "lshape", "Shape", "LFO", 0.0f, 4.0f, 0.0f, 0.0f, Choice<LfoShape>::text, "", "LFO wave. Square chops, S&H steps randomly." },
        { "lsync", "Sync", "LFO", 0.0f, 8.0f, 0.0f, 0.0f, Choice<LfoSync>::text, "", "Free: Rate sets the speed. A note value locks the LFO to the tempo." },
        { "lrate", "Rate", "LFO", 0.05f, 20.0f, 4.0f, 2.0f, nullptr, "Hz", "LFO speed when Sync is Free." },
        { "lpitch", "Pitch", "LFO", 0.0f, 1.0f, 0.0f, 0.0f, nullptr, "%", "Vibrato. The mod wheel adds more." },
        { "lpw", "Osc Shape", "LFO", 0.0f, 1.0f, 0.0f, 0.0f, nullptr, "%", "Moves both oscillator shapes: PWM on pulse, motion on saw." },
        { "lfilt", "Filter", "LFO", 0.0f, 1.0f, 0.0f, 0.0f, nullptr, "%", "Sweeps the cutoff (up to 3 octaves each way)." },
        { "ldelay", "Delay", "LFO", 0.0f, 4.0f, 0.0f, 1.0f, nullptr, "s", "The LFO fades in this long after each note." },
        { "vmode", "Mode", "VOICE", 0.0f, 2.0f, 0.0f, 0.0f, Choice<VoiceMode>::text, "", "Poly: chords. Mono: one note. Legato: glide only when notes overlap." },
        { "glide", "Glide", "VOICE", 0.0f, 2.0f, 0.0f, 0.25f, nullptr, "s", "Portamento time between notes." },
        { "bend", "Bend", "VOICE", 0.0f, 12.0f, 2.0f, 0.0f, nullptr, "st", "Pitch-bend range in semitones." },
        { "crush", "Grit", "COLOUR", 0.0f, 1.0f, 0.0f, 0.0f, nullptr, "%", "Lo-fi sampler grit: fewer bits and a lower sample rate." },
        { "ens", "Ensemble", "COLOUR", 0.0f, 1.0f, 0.35f, 0.0f, nullptr, "%", "Stereo chorus: the cold, wide 80s shimmer." },
        { "ensrate", "Rate", "COLOUR", 0.1f, 6.0f, 0.6f, 1.0f, nullptr, "Hz", "Speed of the ensemble chorus." },
        { "dmode", "Mode", "DELAY", 0.0f, 2.0f, 0.0f, 0.0f, Choice<EchoMode>::text, "", "Clean digital, warm tape, or ping-pong left/right." },
        { "dsync", "Sync", "DELAY", 0.0f, 7.0f, 3.0f, 0.0f, Choice<EchoSync>::text, "", "Note value at the song tempo, or Free (Time knob)." },
        { "dtime", "Time", "DELAY", 20.0f, 1500.0f, 375.0f, 400.0f, nullptr, "ms", "Delay time when Sync is Free." },
        { "dfb", "Feedback", "DELAY", 0.0f, 1.0f, 0.4f, 0.0f, nullptr, "%", "How many repeats." },
        { "dtone", "Tone", "DELAY", 0.0f, 1.0f, 0.5f, 0.0f, nullptr, "%", "Dark to bright repeats." },
        { "dmix", "Mix", "DELAY", 0.0f, 1.0f, 0.0f, 0.0f, nullptr, "%", "Echo level. 0 = off." },
        { "rtype", "Type", "REVERB", 0.0f, 3.0f, 2.0f, 0.0f, Choice<ReverbType>::text, "", "Spring, plate, hall, or shimmer (hall with an octave-up halo)." },
        { "rdecay", "Decay", "REVERB", 0.2f, 20.0f, 3.0f, 2.5f, nullptr, "s", "Length of the reverb tail." },
        { "rpre", "Pre-dly", "REVERB", 0.0f, 250.0f, 20.0f, 0.0f, nullptr, "ms", "Gap before the reverb starts." },
        { "rtone", "Tone", "REVERB", 0.0f, 1.0f, 0.5f, 0.0f, nullptr, "%", "Dark to bright tail." },
        { "rmix", "Mix", "REVERB", 0.0f, 1.0f, 0.25f, 0.0f, nullptr, "%", "Reverb level. 0 = off." },
        { "volume", "Volume", "MASTER", -30.0f, 12.0f, -6.0f, 0.0f, nullptr, "dB", "Output level." },
};
// clang-format on

constexpr const char* kSections[kNumSections + 1] = {
    "OSC 1", "OSC 2",  "MIX",   "FILTER", "FILTER ENV", "AMP ENV", "LFO",
    "VOICE", "COLOUR", "DELAY", "REVERB", "MASTER",     nullptr,
};

// Usable at compile time, which std::strcmp is not. The loop stops at the first difference or at
// the end of a, so "fd" against "fdrive" ends on 0 against 'r' and is unequal.
constexpr bool sameText (const char* a, const char* b)
{
    while (*a != 0 && *a == *b)
    {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Compares the ids of VELK_PARAM_IDS, turned into strings, with the table row by row. A list
// shorter than kNumParams fails to compile as well, because a constant expression may not read
// past an array's end.
constexpr bool idsMatchEnum()
{
    const char* names[] = {
#define VELK_PARAM_NAME(name) #name,
        VELK_PARAM_IDS (VELK_PARAM_NAME)
#undef VELK_PARAM_NAME
    };
    for (int i = 0; i < kNumParams; ++i)
        if (! sameText (names[i], kTable[i].id))
            return false;
    return true;
}

static_assert (idsMatchEnum(), "pid enum and table rows must list the ids in the same order");

} // namespace

// Points at kNumParams rows with no end marker, so callers must bound the index themselves.
const ParamInfo* paramTable() noexcept { return kTable; }

// The list ends with a null pointer, so it can be walked without knowing its length.
const char* const* sectionOrder() noexcept { return kSections; }

// Matches the id exactly, case included. The result is the row's index, or -1 for a null or
// unknown id, so check it before indexing the table.
int findParam (const char* id) noexcept
{
    if (id == nullptr)
        return -1;
    for (int i = 0; i < kNumParams; ++i)
        if (std::strcmp (kTable[i].id, id) == 0)
            return i;
    return -1;
}

namespace
{
// The nearest whole number, halves to even: adding 1.5 * 2^52 in double precision
// rounds away every fraction bit and leaves the integer, two's complement, in the
// low 32 bits of the sum. This is also what the plug-in framework's rounding does,
// so the texts a host shows stay as they were; values out of the int range wrap
// and NaN gives 0 instead of being undefined, as a cast would be.
std::string nearest (float x)
{
    // At this size neighbouring doubles are exactly 1 apart, so the addition itself does the
    // rounding, in the default rounding mode: 2.5 gives 2 and 3.5 gives 4. The extra half in 1.5 *
    // 2^52 leaves room for negative values, which would otherwise drop into a range with finer
    // steps.
    const double sum = (double) x + 6755399441055744.0;
    std::uint64_t bits = 0;
    std::memcpy (&bits, &sum, sizeof bits);
    const auto low = (std::uint32_t) bits;
    // The upper half of the unsigned range stands for negative numbers: -1 leaves 0xFFFFFFFF, and
    // 4294967295 - 4294967296 is -1 again.
    return std::to_string (low >= 0x80000000u ? (long long) low - 0x100000000LL : (long long) low);
}

// Fixed decimals as a C++ stream prints them in the classic locale (a point, never
// a comma, whatever the user's locale), ties to even on exact binary halves.
std::string fixed (float x, int decimals)
{
    std::ostringstream s;
    // A new stream starts with the global locale, so this has to come before the number is
    // written.
    s.imbue (std::locale::classic());
    s.setf (std::ios_base::fixed);
    s.precision (decimals);
    s << (double) x;
    return s.str();
}
} // namespace

std::string valueToText (const ParamInfo& row, float v)
{
    const auto is = [&row] (const char* unit) { return std::strcmp (row.unit, unit) == 0; };
    // Only the plus needs adding, since a negative number brings its own minus; zero stays bare.
    const std::string sign = v > 0.0f ? "+" : "";

    // Percent rows show a plus only if they can go below zero: 0.3 reads "+30 %" for fenv, while
    // 0.8 reads "80 %" for o1level.
    if (is ("%"))
        return (row.minValue < 0.0f ? sign : "") + nearest (100.0f * v) + " %";
    // The unit is chosen before rounding: 0.005 reads "5 ms" and 1.5 reads "1.50 s", but 0.9996 is
    // still below 1 and reads "1000 ms".
    if (is ("s"))
        return v < 1.0f ? nearest (1000.0f * v) + " ms" : fixed (v, 2) + " s";
    if (is ("ms"))
        return nearest (v) + " ms";
    // Slow rates need the decimals and high ones the shorter unit: 0.6 reads "0.60 Hz", 440 reads
    // "440 Hz" and 2500 reads "2.50 kHz".
    if (is ("Hz"))
    {
        if (v >= 1000.0f)
            return fixed (v / 1000.0f, 2) + " kHz";
        if (v < 10.0f)
            return fixed (v, 2) + " Hz";
        return nearest (v) + " Hz";
    }
    if (is ("dB"))
        return sign + fixed (v, 1) + " dB";
    if (is ("st"))
        return sign + nearest (v) + " st";
    if (is ("ct"))
        return sign + nearest (v) + " ct";
    // Reached by rows without a unit, which in the table are the choice rows; the plain number is
    // written, not the choice's name.
    return fixed (v, 2);
}

// Reads a number with an optional unit into the row's own unit. The result is not held to the
// row's range: "200 %" gives 2. Use value only when this returns true, since the last check can
// fail after it has been written.
bool textToValue (const ParamInfo& row, const std::string& text, double& value)
{
    // The cast matters: std::isspace is undefined for negative values, which a plain char can hold
    // for bytes above 127.
    const auto isSpace = [] (char c) { return std::isspace ((unsigned char) c) != 0; };
    size_t begin = 0, end = text.size();
    // Blank text ends with begin equal to end, and from_chars then reports an error.
    while (begin < end && isSpace (text[begin]))
        ++begin;
    while (end > begin && isSpace (text[end - 1]))
        --end;
    // from_chars reads the classic format whatever the locale, but takes no '+'.
    if (begin + 1 < end && text[begin] == '+' && text[begin + 1] != '-')
        ++begin;
    double number = 0.0;
    // Parsing stops at the first character that is not part of the number, and the rest is read as
    // the unit. A plus before a minus was left in place above, so "+-5" fails here, as does a
    // number too large for a double.
    const auto [stop, error] = std::from_chars (text.data() + begin, text.data() + end, number);
    if (error != std::errc() || stop == text.data() + begin)
        return false;

    // Spaces are dropped and letters lowered, so "2.5 kHz" and "2.5KHZ" both leave "khz".
    std::string unit;
    for (const char* c = stop; c != text.data() + end; ++c)
        if (! isSpace (*c))
            unit += (char) std::tolower ((unsigned char) *c);

    // The unit texts valueToText writes for each row unit, as a fraction of it
    // (a division by 1000, not a multiplication by 0.001, keeps "300 ms" exact).
    struct Suffix
    {
        // rowUnit is spelled as in the table, but typed must be lower case, because it is compared
        // with the lowered text.
        const char *rowUnit, *typed;
        double times, over;
    };
    // On a row in seconds "300 ms" becomes 300 * 1 / 1000 = 0.3, and on a row in milliseconds "2
    // s" becomes 2 * 1000 / 1 = 2000. A new unit in the parameter table needs its entries here, or
    // text carrying that unit is refused.
    static constexpr Suffix kSuffixes[] = {
        {"%", "%", 1.0, 100.0},   {"s", "s", 1.0, 1.0},   {"s", "ms", 1.0, 1000.0},   {"ms", "ms", 1.0, 1.0},
        {"ms", "s", 1000.0, 1.0}, {"Hz", "hz", 1.0, 1.0}, {"Hz", "khz", 1000.0, 1.0}, {"dB", "db", 1.0, 1.0},
        {"st", "st", 1.0, 1.0},   {"ct", "ct", 1.0, 1.0},
    };
    const Suffix* match = nullptr;
    // Both the row's unit and the typed one have to fit, so "5 ms" finds nothing on a row in Hz.
    // No pair is listed twice, so at most one entry matches.
    for (const auto& suffix : kSuffixes)
        if (std::strcmp (row.unit, suffix.rowUnit) == 0 && unit == suffix.typed)
            match = &suffix;
    if (match == nullptr && ! unit.empty())
        return false;
    // A bare number is taken as the stored value, without scaling: on a percent row "0.5" and "50
    // %" both give 0.5.
    value = match == nullptr ? number : number * match->times / match->over;
    // from_chars also accepts "inf" and "nan", and scaling can overflow; neither may reach a
    // parameter.
    return std::isfinite (value);
}

} // namespace velk
