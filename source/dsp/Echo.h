#pragma once

// Stereo echo with three characters: CLEAN (bright, nearly linear repeats),
// TAPE (dark, saturated, wow and flutter) and PING (repeats cross sides).
// Knows nothing of the synth's parameter table: the caller fills Params once
// per call.

#include "DelayLine.h"

namespace tinmoor::echo
{

enum class Mode : int
{
    Tape = 1,
    Clean = 2,
    Ping = 3
};

struct Params
{
    float timeMs = 375.0f;
    float feedback = 0.0f; // 0..1.1
    float tone = 0.5f;     // 0 dark .. 1 bright repeats
    float wow = 0.0f;      // depth of the tape modulation, 1 = full
    float width = 1.0f;
    float mix = 0.0f;    // 0.5 keeps the dry at unity and adds the wet at full level
    bool active = false; // false closes the input gate and lets the repeats die away
    Mode mode = Mode::Clean;
};

class Engine
{
public:
    Engine() = default;
    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;

    void prepare (float newSampleRate);

    // In place over numSamples samples; with 0 samples only the settings are taken.
    void process (float* left, float* right, int numSamples, const Params& params) noexcept;

    // Feedback saturation curves, one per mode.
    static float satTape (float v) noexcept;
    static float satAnalog (float v) noexcept;
    static float satClean (float v) noexcept;

    float sampleRate = 48000.0f;
    float delaySamples = -1.0f; // smoothed delay; -1 until the first call after prepare
    float wowPhase = 0.0f;      // 0.55 Hz, cycles
    float flutterPhase = 0.25f; // 6.3 Hz, cycles
    float smoothFeedback = -1.0f;
    float smoothMix = -1.0f;
    float smoothWidth = -1.0f;
    float smoothGate = 1.0f;
    float smoothActive = 1.0f;
    DelayLine lines[2];
    float toneState[2]{};
    float lowCutState[2]{};

    // Samples in a row that wrote exact zeros into both lines: once it covers a
    // line's length, the lines hold nothing but zeros.
    int zeroRun = 0;

private:
    bool silent() const noexcept;
    void skip (float* left, float* right, int numSamples, float targetDelay, float targetFeedback, float targetMix,
               float targetWidth, float targetGate, float aTime, float a20, float wowIncrement,
               float flutterIncrement) noexcept;
};

} // namespace tinmoor::echo
