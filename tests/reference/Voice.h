#pragma once

#include "Envelope.h"

#include <cstdint>
#include <limits>

namespace velk::reference
{

constexpr int kNumVoices = 12;
constexpr int kMaxUnison = 4;

struct Voice
{
    bool active = false;    // sounding and rendered
    bool gate = false;      // key down
    bool sustained = false; // key released while the pedal was down
    int note = -1;
    float velocity = 1.0f;
    float heardVelocity = 1.0f; // the filter's and amplifier's: glides to velocity on a sounding voice
    float pitch = 60.0f;        // semitones on the MIDI scale, glides to targetPitch
    float targetPitch = 60.0f;
    float lfoFade = 1.0f;
    std::uint64_t age = 0; // noteCounter at the last POLY note-on

    float osc1Phase[kMaxUnison]{};
    float osc2Phase[kMaxUnison]{};
    float metal1Phase[kMaxUnison]{};
    float metal2Phase[kMaxUnison]{};
    float subPhase = 0.0f;

    Envelope ampEnv;
    Envelope filterEnv;

    // ic1, ic2 per stage: left 1st, right 1st, left 2nd, right 2nd.
    float filterState[8]{};

    // Filter coefficients of the last sample and the inputs they were made from:
    // with a steady cutoff and resonance the exp2 and tan are skipped.
    struct FilterCache
    {
        float octaves = std::numeric_limits<float>::quiet_NaN();
        float k1 = 0.0f, k2 = 0.0f;
        float first[3]{}, second[3]{};
    } filterCache;
    std::uint32_t noiseState = 0x9E3779B9u;

    void enterAttack() noexcept
    {
        ampEnv.enterAttack();
        filterEnv.enterAttack();
    }
    void enterRelease() noexcept
    {
        ampEnv.enterRelease();
        filterEnv.enterRelease();
    }
};

} // namespace velk::reference
