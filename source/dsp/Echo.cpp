#include "dsp/Echo.h"

#include <algorithm>
#include <cmath>

namespace tinmoor::echo
{
namespace
{
using Saturation = float (*) (float) noexcept;

// One row per mode, indexed by mode - 1 (TAPE, CLEAN, PING).
struct ModeRow
{
    float toneBaseHz;   // tone low-pass at tone 0
    float toneMultiple; // factor reached at tone 1
    float lowCutHz;
    float glideSeconds; // time constant of delay-time changes
    float modulationMs; // wow depth at wow 1
};

constexpr ModeRow kRows[3] = {
    {450.0f, 14.0f, 60.0f, 0.2f, 2.4f},
    {1500.0f, 13.0f, 20.0f, 0.05f, 0.6f},
    {900.0f, 12.0f, 80.0f, 0.12f, 1.2f},
};

const Saturation kSaturation[3] = {&Echo::satTape, &Echo::satClean, &Echo::satAnalog};

// The right side reads further back by a share of the time plus a fixed time,
// both times the width; flutter's depth is a share of wow's.
constexpr float kSideShare = 0.012f;
constexpr float kSideSeconds = 0.003f;
constexpr float kFlutterShare = 0.1f;

constexpr float deepestModulationMs()
{
    float ms = 0.0f;
    for (const ModeRow& row : kRows)
        ms = std::max (ms, row.modulationMs);
    return ms;
}
} // namespace

float Echo::satTape (float v) noexcept { return std::tanh (1.6f * v) / 1.6f; }

float Echo::satAnalog (float v) noexcept { return std::tanh (1.15f * v) / 1.15f; }

// Linear up to 0.9, then a soft knee that never passes 1.
float Echo::satClean (float v) noexcept
{
    const float a = std::abs (v);
    if (a < 0.9f)
        return v;
    const float s = 0.9f + 0.1f * std::tanh (10.0f * (a - 0.9f));
    return v < 0.0f ? -s : s;
}

void Echo::prepare (float newSampleRate)
{
    sampleRate = newSampleRate;

    // Each side's deepest read, in samples: the longest time, the right side's
    // spread at width 1, wow and flutter at full depth and the 2-sample read
    // offset. A cubic read needs 4 samples beyond it (3 for a sharing line,
    // plus its run).
    const float longest = kLongestMs * 0.001f * sampleRate;
    const float modulation = (1.0f + kFlutterShare) * deepestModulationMs() * 0.001f * sampleRate;
    const float deepest[2] = {longest + modulation + 2.0f,
                              longest + kSideShare * longest + kSideSeconds * sampleRate + modulation + 2.0f};
    const int room = (int) std::ceil (kShareSeconds * sampleRate);
    for (int c = 0; c < 2; ++c)
        lines[c].resize ((int) std::ceil (deepest[c]) + 4 + room);
    ring.reset ((int) (2.7f * sampleRate) + 4);
    restart();
}

// A read d samples (1 .. size - 4) behind the next write, its position reckoned
// on the ring (see ReckoningRing).
DelayLine::Tap Echo::tap (const DelayLine& line, float d) const noexcept
{
    const int n = line.size();
    d = std::max (std::min (d, (float) (n - 4)), 1.0f);
    const float pos = (float) ring.pos - d;
    const float fl = std::floor (pos);
    int i = line.writePos - (ring.pos - (int) fl);
    if (i < 0)
        i += n;
    const int i1 = i + 1 >= n ? i + 1 - n : i + 1;
    return {i == 0 ? n - 1 : i - 1, i, i1, i1 + 1 >= n ? i1 + 1 - n : i1 + 1, pos - fl};
}

void Echo::prepareSharing (Echo& owner, int maxRun)
{
    sampleRate = owner.sampleRate;
    for (int c = 0; c < 2; ++c)
        lines[c].share (owner.lines[c], maxRun);
    ring = owner.ring;
    restart();
}

void Echo::beginRun (int numSamples) noexcept
{
    for (auto& line : lines)
        line.beginRun (numSamples);
}

void Echo::endRun() noexcept
{
    for (auto& line : lines)
        line.endRun();
}

void Echo::restart() noexcept
{
    // The first call after a prepare starts the time and the settings at their targets.
    for (Smoother* s : {&delay, &feedback, &mix, &width, &gate})
        s->arm();
    for (int c = 0; c < 2; ++c)
        tone[c].value = lowCut[c].value = 0.0f;
    zeroRun = longestLine();
}

void Echo::copyStateFrom (const Echo& other) noexcept
{
    static_cast<EchoState&> (*this) = other;
    for (int c = 0; c < 2; ++c)
        lines[c].copyFrom (other.lines[c]);
}

// The smoothed settings of one sample, and the dry and wet gains they give: a
// mix of 0.5 keeps the dry at unity and adds the wet at full level.
inline void Echo::Call::stepSettings (Echo& e, const Call& c) noexcept
{
    e.delay.step (c.targetDelay, c.aTime);
    e.feedback.step (c.targetFeedback, c.a20);
    e.mix.step (c.targetMix, c.a20);
    e.width.step (c.targetWidth, c.a20);
    e.gate.step (c.targetGate, c.a20);
}

inline float Echo::Call::dryGain (const Echo& e) noexcept
{
    return 1.0f + (std::min (2.0f * (1.0f - e.mix.value), 1.0f) - 1.0f) * e.gate.value;
}

inline float Echo::Call::wetGain (const Echo& e) noexcept { return std::min (2.0f * e.mix.value, 1.0f); }

inline void Echo::Call::stepModulators (Echo& e, const Call& c) noexcept
{
    e.wowPhase += c.wowIncrement;
    if (e.wowPhase >= 1.0f)
        e.wowPhase -= 1.0f;
    e.flutterPhase += c.flutterIncrement;
    if (e.flutterPhase >= 1.0f)
        e.flutterPhase -= 1.0f;
}

// Nothing circulates: the lines hold only zeros and the repeat filters rest at 0.
bool Echo::silent() const noexcept
{
    return zeroRun >= longestLine() && tone[0].value == 0.0f && tone[1].value == 0.0f && lowCut[0].value == 0.0f &&
           lowCut[1].value == 0.0f;
}

// A stretch during which the lines stay silent: the repeats are zero, so only the
// modulators, the smoothed settings and the write positions move, and the output
// is the dry signal through the dry gain.
void Echo::skip (const Call& c, float* left, float* right, int numSamples) noexcept
{
    // Settings that have arrived stay where they are: only the modulators move.
    if (delay.value == c.targetDelay && feedback.value == c.targetFeedback && mix.value == c.targetMix &&
        width.value == c.targetWidth && gate.value == c.targetGate)
    {
        for (int j = 0; j < numSamples; ++j)
            Call::stepModulators (*this, c);
        const float dryGain = Call::dryGain (*this), wetGain = Call::wetGain (*this);
        for (int j = 0; j < numSamples; ++j)
        {
            left[j] = left[j] * dryGain + 0.0f * wetGain;
            right[j] = right[j] * dryGain + 0.0f * wetGain;
        }
        for (auto& line : lines)
            line.advance (numSamples);
        ring.advance (numSamples);
        return;
    }
    for (int j = 0; j < numSamples; ++j)
    {
        Call::stepModulators (*this, c);
        Call::stepSettings (*this, c);
        const float dryGain = Call::dryGain (*this), wetGain = Call::wetGain (*this);
        left[j] = left[j] * dryGain + 0.0f * wetGain;
        right[j] = right[j] * dryGain + 0.0f * wetGain;
    }
    for (auto& line : lines)
        line.advance (numSamples);
    ring.advance (numSamples);
}

Echo::Call Echo::makeCall (const Settings& params) noexcept
{
    const int k = std::min (std::max ((int) params.mode - 1, 0), 2);
    const ModeRow& row = kRows[k];
    const float sr = sampleRate;

    Call c{};
    float t = params.timeMs;
    if (t < 5.0f)
        t = 5.0f;
    else
        t = std::min (t, kLongestMs);
    c.targetDelay = t * 0.001f * sr;
    c.targetFeedback = std::min (std::max (params.feedback, 0.0f), 1.1f);
    c.targetMix = std::min (std::max (params.mix, 0.0f), 1.0f);
    c.targetWidth = params.width;
    c.targetGate = params.active ? 1.0f : 0.0f;

    if (! (shares.mode == k && shares.tone == params.tone && shares.sampleRate == sr))
    {
        shares.aTime = onePoleForTime (row.glideSeconds, sr);
        shares.a20 = onePoleForTime (0.02f, sr);
        shares.aTone =
            onePoleForHz (std::min (0.45f * sr, row.toneBaseHz * std::pow (row.toneMultiple, params.tone)), sr);
        shares.aLow = onePoleForHz (row.lowCutHz, sr);
        shares.mode = k;
        shares.tone = params.tone;
        shares.sampleRate = sr;
    }
    c.aTime = shares.aTime;
    c.a20 = shares.a20;
    c.aTone = shares.aTone;
    c.aLow = shares.aLow;
    c.wowDepth = row.modulationMs * params.wow * 0.001f * sr; // samples
    c.flutterDepth = kFlutterShare * c.wowDepth;
    c.wowIncrement = 0.55f / sr;
    c.flutterIncrement = 6.3f / sr;
    c.sideDelay = kSideSeconds * sr; // the right side's fixed extra 3 ms
    c.sat = kSaturation[k];
    c.ping = params.mode == Mode::Ping;
    return c;
}

void Echo::process (float* left, float* right, int numSamples, const Settings& params) noexcept
{
    if (lines[0].size() == 0) // not prepared
        return;

    if (! (calledAtRate == sampleRate && calledWith.sameAs (params)))
    {
        called = makeCall (params);
        calledWith = params;
        calledAtRate = sampleRate;
    }
    const Call& c = called;
    delay.start (c.targetDelay);
    feedback.start (c.targetFeedback);
    mix.start (c.targetMix);
    width.start (c.targetWidth);
    gate.start (c.targetGate);

    // Silent lines stay silent while nothing enters them: no input, or an input
    // gate that is shut and stays shut.
    if (silent())
    {
        const InputScan in = scanInput (left, right, numSamples);
        if (in.zero || (in.finite && c.targetGate == 0.0f && gate.value == 0.0f))
        {
            skip (c, left, right, numSamples);
            return;
        }
    }

    // Without wow the modulation is exactly zero and its sines are not needed.
    const bool modulated = c.wowDepth != 0.0f;
    const int lineSize = longestLine();
    DelayLine& lineL = lines[0];
    DelayLine& lineR = lines[1];

    for (int j = 0; j < numSamples; ++j)
    {
        Call::stepModulators (*this, c);
        const float s1 = modulated ? std::sin (kTwoPi * wowPhase) : 0.0f;
        const float s2 = modulated ? std::sin (kTwoPi * flutterPhase) : 0.0f;
        Call::stepSettings (*this, c);

        const float inL = left[j];
        const float inR = right[j];

        const float m = s1 * c.wowDepth + s2 * c.flutterDepth;
        // The right side takes the modulation at -0.4 of its depth (at width 1).
        const float w = width.value, d = delay.value;
        const float rightMod = (1.0f - 1.4f * std::min (1.0f, w)) * m;
        const float dL = d + m + 2.0f;
        const float dR = c.ping ? d + rightMod + 2.0f : d + (kSideShare * d + c.sideDelay) * w + rightMod + 2.0f;

        const float wetL = lineL.cubicAt (tap (lineL, dL));
        const float wetR = lineR.cubicAt (tap (lineR, dR));

        // Repeats: tone low-pass, then the mode's low-cut, then saturation.
        const float toneL = tone[0].stepToRest (wetL, c.aTone);
        const float fbL = c.sat (feedback.value * (toneL - lowCut[0].stepToRest (toneL, c.aLow)));
        const float toneR = tone[1].stepToRest (wetR, c.aTone);
        const float fbR = c.sat (feedback.value * (toneR - lowCut[1].stepToRest (toneR, c.aLow)));

        // Ping: the mono input enters on the left; every repeat crosses sides.
        const float g = gate.value;
        const float writeL = c.ping ? 0.5f * (inL + inR) * g + fbR : inL * g + fbL;
        const float writeR = c.ping ? fbL : inR * g + fbR;
        lineL.write (writeL);
        lineR.write (writeR);
        ring.step();
        zeroRun = writeL == 0.0f && writeR == 0.0f ? std::min (zeroRun + 1, lineSize) : 0;

        const float mid = 0.5f * (wetL + wetR);
        const float side = 0.5f * (wetL - wetR) * w;
        const float dryGain = Call::dryGain (*this), wetGain = Call::wetGain (*this);
        left[j] = inL * dryGain + (mid + side) * wetGain;
        right[j] = inR * dryGain + (mid - side) * wetGain;
    }
}

} // namespace tinmoor::echo
