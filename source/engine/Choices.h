#pragma once

// Every choice parameter as an enum with its names. One list per choice makes
// the enum, the names and the parameter's choices text ("SAW|PULSE|...") alike,
// so they cannot drift apart; the table rows take their choices text from here.
//
// A plain value becomes a choice by truncation toward zero; a value outside the
// choice's range takes the choice the engine has always given it (noted per
// choice below), never an undefined one.

#include <cstddef>

namespace velk
{

// One list per choice parameter, its entries in index order.
// clang-format off
#define VELK_WAVES(X) X (saw, "SAW") X (pulse, "PULSE") X (tri, "TRI") X (sine, "SINE") X (vox, "VOX") X (metal, "METAL")
#define VELK_OCTAVES(X) X (down2, "-2") X (down1, "-1") X (zero, "0") X (up1, "+1")
#define VELK_SWITCHES(X) X (off, "OFF") X (on, "ON")
#define VELK_UNISONS(X) X (one, "1") X (two, "2") X (three, "3") X (four, "4")
#define VELK_FILTER_TYPES(X) X (lp24, "LP24") X (lp12, "LP12") X (bp, "BP") X (hp, "HP")
#define VELK_LFO_SHAPES(X) X (sin, "SIN") X (tri, "TRI") X (saw, "SAW") X (sqr, "SQR") X (sampleHold, "S&H")
#define VELK_VOICE_MODES(X) X (poly, "POLY") X (mono, "MONO") X (legato, "LEGATO")
#define VELK_ECHO_MODES(X) X (clean, "CLEAN") X (tape, "TAPE") X (ping, "PING")
#define VELK_REVERB_TYPES(X) X (spring, "SPRING") X (plate, "PLATE") X (hall, "HALL") X (shimmer, "SHIMMER")
#define VELK_LFO_SYNCS(X)                                                                                             \
    X (free, "FREE") X (whole, "1/1") X (half, "1/2") X (quarter, "1/4") X (eighth, "1/8") X (sixteenth, "1/16")      \
    X (quarterTriplet, "1/4T") X (eighthTriplet, "1/8T") X (dottedEighth, "1/8D")
#define VELK_ECHO_SYNCS(X)                                                                                            \
    X (free, "FREE") X (quarter, "1/4") X (dottedQuarter, "1/4D") X (eighth, "1/8") X (dottedEighth, "1/8D")          \
    X (eighthTriplet, "1/8T") X (sixteenth, "1/16") X (half, "1/2")
// clang-format on

#define VELK_CHOICE_ENUM(name, text) name,
#define VELK_CHOICE_NAME(name, text) text,
#define VELK_CHOICE_TEXT(name, text) "|" text

// What every choice enum has: its names in index order, how many there are, and
// the parameter's choices text (the names joined by "|").
template <class E> struct Choice;

#define VELK_DECLARE_CHOICE(Type, LIST)                                                                                \
    enum class Type : int                                                                                              \
    {                                                                                                                  \
        LIST (VELK_CHOICE_ENUM)                                                                                        \
    };                                                                                                                 \
    template <> struct Choice<Type>                                                                                    \
    {                                                                                                                  \
        static constexpr const char* names[] = {LIST (VELK_CHOICE_NAME)};                                              \
        static constexpr int count = (int) (sizeof (names) / sizeof (names[0]));                                       \
        static constexpr const char* text = &(LIST (VELK_CHOICE_TEXT))[1];                                             \
    };

VELK_DECLARE_CHOICE (Wave, VELK_WAVES)
VELK_DECLARE_CHOICE (Octave, VELK_OCTAVES)
VELK_DECLARE_CHOICE (Switch, VELK_SWITCHES)
VELK_DECLARE_CHOICE (Unison, VELK_UNISONS)
VELK_DECLARE_CHOICE (FilterType, VELK_FILTER_TYPES)
VELK_DECLARE_CHOICE (LfoShape, VELK_LFO_SHAPES)
VELK_DECLARE_CHOICE (LfoSync, VELK_LFO_SYNCS)
VELK_DECLARE_CHOICE (VoiceMode, VELK_VOICE_MODES)
VELK_DECLARE_CHOICE (EchoMode, VELK_ECHO_MODES)
VELK_DECLARE_CHOICE (EchoSync, VELK_ECHO_SYNCS)
VELK_DECLARE_CHOICE (ReverbType, VELK_REVERB_TYPES)

// Beats one cycle lasts, for each synced note value in list order (FREE: none).
constexpr float beatsOfLfoSync[] = {0.0f, 4.0f, 2.0f, 1.0f, 0.5f, 0.25f, 2.0f / 3.0f, 1.0f / 3.0f, 0.75f};
constexpr float beatsOfEchoSync[] = {0.0f, 1.0f, 1.5f, 0.5f, 0.75f, 1.0f / 3.0f, 0.25f, 2.0f};
static_assert (sizeof (beatsOfLfoSync) / sizeof (float) == Choice<LfoSync>::count, "a beat count per LFO sync choice");
static_assert (sizeof (beatsOfEchoSync) / sizeof (float) == Choice<EchoSync>::count,
               "a beat count per echo sync choice");
constexpr float beatsOf (LfoSync s) noexcept { return beatsOfLfoSync[(int) s]; }
constexpr float beatsOf (EchoSync s) noexcept { return beatsOfEchoSync[(int) s]; }

#undef VELK_DECLARE_CHOICE

// A plain value as an index, truncated toward zero; a value too large for an
// int (or NaN) reads as -1, which every choice treats as out of range.
constexpr int choiceIndex (float plain) noexcept
{
    return plain > -2147483648.0f && plain < 2147483648.0f ? (int) plain : -1;
}

// Out of range: the last wave, METAL.
constexpr Wave waveOf (float plain) noexcept
{
    const int i = choiceIndex (plain);
    return i >= 0 && i < Choice<Wave>::count ? (Wave) i : Wave::metal;
}

// Out of range: the last type, HP.
constexpr FilterType filterTypeOf (float plain) noexcept
{
    const int i = choiceIndex (plain);
    return i >= 0 && i < Choice<FilterType>::count ? (FilterType) i : FilterType::hp;
}

// Out of range: the last shape, S&H.
constexpr LfoShape lfoShapeOf (float plain) noexcept
{
    const int i = choiceIndex (plain);
    return i >= 0 && i < Choice<LfoShape>::count ? (LfoShape) i : LfoShape::sampleHold;
}

// Below 1: FREE; above the list: its last note value.
constexpr LfoSync lfoSyncOf (float plain) noexcept
{
    const int i = choiceIndex (plain);
    return i < 1 ? LfoSync::free : i < Choice<LfoSync>::count ? (LfoSync) i : LfoSync::dottedEighth;
}

constexpr EchoSync echoSyncOf (float plain) noexcept
{
    const int i = choiceIndex (plain);
    return i < 1 ? EchoSync::free : i < Choice<EchoSync>::count ? (EchoSync) i : EchoSync::half;
}

// Out of range: the last mode, PING.
constexpr EchoMode echoModeOf (float plain) noexcept
{
    const int i = choiceIndex (plain);
    return i >= 0 && i < Choice<EchoMode>::count ? (EchoMode) i : EchoMode::ping;
}

// Out of range: HALL, the network's default lengths without the shifter.
constexpr ReverbType reverbTypeOf (float plain) noexcept
{
    const int i = choiceIndex (plain);
    return i >= 0 && i < Choice<ReverbType>::count ? (ReverbType) i : ReverbType::hall;
}

// Out of range: the last mode, LEGATO.
constexpr VoiceMode voiceModeOf (float plain) noexcept
{
    const int i = choiceIndex (plain);
    return i >= 0 && i < Choice<VoiceMode>::count ? (VoiceMode) i : VoiceMode::legato;
}

// Semitones an octave choice shifts by; out of range, the index still counts
// octaves from "0" (index 2), as it always has.
constexpr float octaveShift (float plain) noexcept
{
    return 12.0f * (float) (choiceIndex (plain) - (int) Octave::zero);
}

// Copies per oscillator: 1 to 4, the index limited to the list.
constexpr int unisonCopies (float plain) noexcept
{
    const int i = choiceIndex (plain);
    return (i < 0 ? 0 : i > 3 ? 3 : i) + 1;
}
static_assert (Choice<Unison>::count == 4, "one to four copies");

constexpr bool switchOn (float plain) noexcept { return plain > 0.5f; }

// Compile-time string equality, for tying the table to these lists.
constexpr bool sameText (const char* a, const char* b) noexcept
{
    return *a == *b && (*a == '\0' || sameText (a + 1, b + 1));
}

} // namespace velk
