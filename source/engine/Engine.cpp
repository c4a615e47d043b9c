#include "engine/Engine.h"

#include "engine/Effects.h"

#include <algorithm>
#include <cmath>

namespace velk
{
namespace
{
float expf (float x) { return std::exp (x); }
float log2f (float x) { return std::log2 (x); }
float exp2f (float x) { return std::exp2 (x); }
} // namespace

Engine::Engine() : Engine (nullptr) {}

Engine::Engine (Scratch* shared)
    : ownScratch (shared == nullptr ? std::make_unique<Scratch>() : nullptr),
      scratch (shared == nullptr ? ownScratch.get() : shared)
{
    const ParamInfo* table = paramTable();
    for (int i = 0; i < kNumParams; ++i)
        params[i] = table[i].defaultValue;
    lanes.motion.reset();
    for (int k = 0; k < kLanes; ++k)
        lanes.velocity[k] = 1.0f;
}

void Engine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = (float) newSampleRate;

    for (int k = 0; k < kNumVoices; ++k)
    {
        slots[k] = VoiceSlot{};
        lanes.velocity[k] = 1.0f;
        lanes.oscillators.seed (k);
        lanes.filter.clear (k);
    }
    lanes.motion.reset();
    lanes.ampEnv.prepare (sampleRate, true);
    lanes.filterEnv.prepare (sampleRate, false);
    lanes.filter.forgetCutoffs(); // coefficients depend on the sample rate
    lanes.oscillators.forgetPitches();

    smoothCoef = onePoleForTime (Smoothed::kSeconds, sampleRate);
    velocityCoef = onePoleForTime (kVelocitySeconds, sampleRate);
    dcBlocker.prepare (sampleRate);

    heldNotes.clear();

    // The crossfade's copy plays in this engine's ensemble, echo and reverb
    // buffers: it runs for one fade after each copy, before this engine writes
    // the same stretch.
    static_assert (kCrossfadeSeconds <= tinmoor::echo::Echo::kShareSeconds &&
                   kCrossfadeSeconds <= Ensemble::kShareSeconds &&
                   kCrossfadeSeconds <= tinmoor::reverb::Reverb::kShareSeconds);
    const int fade = std::max (1, (int) (kCrossfadeSeconds * sampleRate));
    if (owner != nullptr)
    {
        ensemble.prepareSharing (owner->ensemble, fade);
        echo.prepareSharing (owner->echo, fade);
        reverb.prepareSharing (owner->reverb, maximumBlockSize, fade);
    }
    else
    {
        ensemble.prepare (sampleRate);
        echo.prepare (sampleRate);
        reverb.prepare (sampleRate, maximumBlockSize);
    }

    smoothed.arm();
    called = false;

    // Transitions start afresh: the first call takes its settings as they are.
    hasLastParams = false;
    lastGain = std::numeric_limits<float>::quiet_NaN();
    std::fill (std::begin (rampLast), std::end (rampLast), std::numeric_limits<float>::quiet_NaN());
    if (! isPrevious)
    {
        if (previous == nullptr)
        {
            previous.reset (new Engine (scratch));
            previous->isPrevious = true;
            previous->owner = this;
        }
        previous->prepare (newSampleRate, maximumBlockSize);
        // A raised-cosine fade: no step at either end.
        fadeLength = fade;
        fadeGain.resize ((size_t) fadeLength);
        for (int i = 0; i < fadeLength; ++i)
            fadeGain[(size_t) i] = 0.5f - 0.5f * std::cos (kPi * (float) (i + 1) / (float) fadeLength);
        fadeLeft.assign ((size_t) fadeLength, 0.0f);
        fadeRight.assign ((size_t) fadeLength, 0.0f);
    }
    fadeDone = fadeLength;
}

int Engine::numActiveVoices() const noexcept
{
    int n = 0;
    for (const auto& v : slots)
        n += v.active ? 1 : 0;
    return n;
}

Voice Engine::voice (int k) const noexcept
{
    Voice v;
    static_cast<VoiceSlot&> (v) = slots[k];
    v.velocity = lanes.velocity[k];
    v.heardVelocity = lanes.motion.heardVelocity[k];
    v.pitch = lanes.motion.pitch[k];
    v.targetPitch = lanes.motion.targetPitch[k];
    v.lfoFade = lanes.motion.lfoFade[k];
    const OscillatorBank& o = lanes.oscillators;
    for (int u = 0; u < kMaxUnison; ++u)
    {
        v.osc1Phase[u] = o.osc1Phase[u][k];
        v.osc2Phase[u] = o.osc2Phase[u][k];
        v.metal1Phase[u] = o.metal1Phase[u][k];
        v.metal2Phase[u] = o.metal2Phase[u][k];
    }
    v.subPhase = o.subPhase[k];
    v.noiseState = o.noiseState[k];
    v.ampEnv = lanes.ampEnv.get (k);
    v.filterEnv = lanes.filterEnv.get (k);
    for (int s = 0; s < 8; ++s)
        v.filterState[s] = lanes.filter.state[s][k];
    return v;
}

// ---------------------------------------------------------------- rendering

bool Engine::callAsLast() const noexcept
{
    using tinmoor::sameBits;
    return called && ! rampsMove && calledInMode == voiceMode && sameBits (calledWith.params, params, kNumParams) &&
           sameBits (calledWith.bpm, bpm) && sameBits (calledWith.pitchBend, pitchBend) &&
           sameBits (calledWith.modWheel, modWheel) && calledWith.sustainDown == sustainDown &&
           calledWith.smoothTransitions == smoothTransitions && sameBits (rampLast, rampTo, kNumRamped);
}

void Engine::beginCall() noexcept
{
    if (callAsLast())
        return;
    calledWith = *this;
    calledInMode = voiceMode;
    called = true;

    const float* p = params;

    // 1. envelope coefficients, only where a time changed
    lanes.filterEnv.coefs.setTimes (p[pid::fa], p[pid::fd], p[pid::fs], p[pid::fr]);
    lanes.ampEnv.coefs.setTimes (p[pid::aa], p[pid::ad], p[pid::as], p[pid::ar]);

    // 2. glide, smoothing targets, snap after prepare
    call.sampleRate = sampleRate;
    call.glideCoef = glideOn() ? memo.glide (-1.0f / (p[pid::glide] * sampleRate), expf) : 0.0f;

    // Each control's target is its parameter; three are derived from theirs.
    PerControl<float>& t = targets;
#define VELK_CONTROL_TARGET(name, param) t.name = p[pid::param];
    VELK_SMOOTHED_CONTROLS (VELK_CONTROL_TARGET)
#undef VELK_CONTROL_TARGET
    t.cutoffLog2 = memo.cutoff (std::max (p[pid::cutoff], 20.0f), log2f);
    t.gain = memo.volume (p[pid::volume] / 20.0f, [] (float x) { return std::pow (10.0f, x); });
    t.bend = roundHalfAway (p[pid::bend]) * pitchBend;

    // The first call after a prepare starts the controls at their targets (the
    // bend is never armed: it glides on).
    Smoothed& s = smoothed;
#define VELK_CONTROL_START(name, param) s.name.start (t.name);
    VELK_SMOOTHED_CONTROLS (VELK_CONTROL_START)
#undef VELK_CONTROL_START

    // 3. per-call voice values; the pitch ratios are remembered across calls
    OscillatorBank::setCall (call, p, modWheel);
    for (int u = 0; u < kMaxUnison; ++u)
        call.detuneRatio[u] = memo.detune[u](call.detune[u] / 12.0f, exp2f);
    call.osc2Ratio = memo.interval ((call.shift2 - call.shift1) / 12.0f, exp2f);
    call.voiceGain = voiceMode == VoiceMode::poly ? VoiceCall::kPolyGain : VoiceCall::kMonoGain;
    call.ampVelocity = p[pid::avel];
    DriveFilter::setCall (call, p);

    // LFO rate, fade-in and output smoothing
    call.lfoIncrement = lfoRateHz() / sampleRate;
    // Settings a voice reads every sample move from where the last call left them to
    // their values across the call; taken at once they would step once per block.
#define VELK_RAMP_TARGET(name) rampTo[(int) Ramped::name] = call.name;
    VELK_RAMPED_SETTINGS (VELK_RAMP_TARGET)
#undef VELK_RAMP_TARGET
    rampsMove = false;
    for (int r = 0; r < kNumRamped; ++r)
    {
        const bool ramp = smoothTransitions && rampLast[r] == rampLast[r];
        rampFrom[r] = ramp ? rampLast[r] : rampTo[r];
        rampsMove = rampsMove || rampFrom[r] != rampTo[r];
    }
    // The LFO is heard while a depth that takes it is away from zero; its value
    // reaches the voices only multiplied by these depths.
    lfoHeard = false;
    for (Ramped depth : {Ramped::shapeLfo, Ramped::vibratoDepth, Ramped::lfoOctaves})
    {
        const int r = (int) depth;
        lfoHeard = lfoHeard || rampFrom[r] != 0.0f || rampTo[r] != 0.0f;
    }
    call.fadeIncrement = p[pid::ldelay] > 0.01f ? 1.0f / (p[pid::ldelay] * sampleRate) : 1.0f;
    call.lfoShape = lfoShapeOf (p[pid::lshape]);
    call.lfoSmoothing = call.lfoShape == LfoShape::sqr || call.lfoShape == LfoShape::sampleHold ? 0.05f : 1.0f;

    // The oscillators' cached increments hold only for the values they were made with.
    const VoiceCall& was = pitchCacheCall;
    bool same = was.sampleRate == call.sampleRate && was.unisonCount == call.unisonCount && was.shift1 == call.shift1 &&
                was.osc2Ratio == call.osc2Ratio;
    for (int u = 0; u < kMaxUnison; ++u)
        same = same && was.detuneRatio[u] == call.detuneRatio[u];
    if (! same)
    {
        lanes.oscillators.forgetPitches();
        pitchCacheCall = call;
    }

    // 4. the effects' settings, held while the call's inputs are
    echoCall = echoSettings (p, delayMs());
    reverbCall = reverbSettings (p);
}

void Engine::stepControls (int start, int n, int total) noexcept
{
    Smoothed& s = smoothed;
    const PerControl<float>& t = targets;
    const float a = smoothCoef;
    ChunkControls& c = scratch->controls;
#define VELK_RAMPED_ROW(name) c.name,
    float* const ramped[kNumRamped] = {VELK_RAMPED_SETTINGS (VELK_RAMPED_ROW)};
#undef VELK_RAMPED_ROW
    c.gliding = rampsMove;
    if (rampsMove)
    {
        // Exactly the setting at the call's last sample, and while it holds.
        float away[kChunk]; // the share of the step still ahead, the same for every setting
        for (int i = 0; i < n; ++i)
            away[i] = (float) (total - 1 - (start + i)) / (float) total;
        for (int r = 0; r < kNumRamped; ++r)
        {
            const float step = rampTo[r] - rampFrom[r];
            for (int i = 0; i < n; ++i)
                ramped[r][i] = rampTo[r] - step * away[i];
        }
    }

    // Controls that have come to rest are written, not stepped.
    const bool driveHolds = s.reso.restsAt (t.reso, a) && s.fdrive.restsAt (t.fdrive, a);
#define VELK_CONTROL_RUN(name, param) s.name.run (t.name, a, c.name, n);
    VELK_SMOOTHED_CONTROLS (VELK_CONTROL_RUN)
#undef VELK_CONTROL_RUN

    if (lfoHeard || call.lfoShape != LfoShape::sin)
    {
        if (lfoSkipped > 0)
            catchUpLfo();
        for (int i = 0; i < n; ++i)
        {
            stepLfo();
            c.lfo[i] = lfoValue;
        }
    }
    else
    {
        skipLfo (n);
    }

    // Drive and filter factors shared by all voices, once for the chunk when they hold.
    DriveFilter::setFactors (c, n, driveHolds);
}

void Engine::renderVoices (int n, float* sumLeft, float* sumRight) noexcept
{
    velk::renderVoices (lanes, scratch->work, scratch->controls, call, velocityCoef, n, sumLeft, sumRight);

    // A voice whose amplitude envelope ended is free again.
    for (int k = 0; k < kNumVoices; ++k)
        if (slots[k].active && lanes.ampEnv.stage[k] == (float) Envelope::Idle)
            finishVoice (k);
}

void Engine::renderChunk (float* left, float* right, int n) noexcept
{
    float sumLeft[kChunk], sumRight[kChunk];
    bool sounding = false;
    for (const auto& s : slots)
        sounding = sounding || s.active;
    if (sounding)
    {
        scratch->rewindLanes = lanes;
        std::copy (std::begin (slots), std::end (slots), scratch->rewindSlots);
        renderVoices (n, sumLeft, sumRight);
    }
    else
    {
        std::fill (sumLeft, sumLeft + n, 0.0f);
        std::fill (sumRight, sumRight + n, 0.0f);
    }

    for (int i = 0; i < n; ++i)
    {
        float l = sumLeft[i], r = sumRight[i];
        dcBlocker.process (l, r);

        // One bad sample must not poison the filters and tails that follow: the
        // voices are played again up to this sample only, then silenced.
        if (! std::isfinite (l) || ! std::isfinite (r))
        {
            lanes = scratch->rewindLanes;
            std::copy (std::begin (scratch->rewindSlots), std::end (scratch->rewindSlots), slots);
            float scratchLeft[kChunk], scratchRight[kChunk];
            renderVoices (i + 1, scratchLeft, scratchRight);
            allNotesOff (true);
            l = r = 0.0f;
            dcBlocker.reset();
            std::fill (sumLeft + i + 1, sumLeft + n, 0.0f);
            std::fill (sumRight + i + 1, sumRight + n, 0.0f);
        }

        left[i] = l;
        right[i] = r;
    }
    colourChunk (left, right, n);
}

void Engine::renderCall (float* left, float* right, int numSamples) noexcept
{
    beginCall();
    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);
        stepControls (start, n, numSamples);
        renderChunk (left + start, right + start, n);
    }
    runEffects (left, right, numSamples);
    if (numSamples > 0)
    {
        std::copy (std::begin (rampTo), std::end (rampTo), rampLast);
    }
}

bool Engine::paramsChanged() const noexcept { return ! tinmoor::sameBits (params, lastParams, kNumParams); }

// A switch whose new setting changes the sound at once, not by gliding.
bool Engine::soundSwitched() const noexcept
{
    const float* now = params;
    const float* was = lastParams;
    auto index = [] (float v) { return choiceIndex (v); };
    return waveOf (now[pid::o1wave]) != waveOf (was[pid::o1wave]) ||
           waveOf (now[pid::o2wave]) != waveOf (was[pid::o2wave]) ||
           index (now[pid::o1oct]) != index (was[pid::o1oct]) || index (now[pid::o2oct]) != index (was[pid::o2oct]) ||
           switchOn (now[pid::sync]) != switchOn (was[pid::sync]) ||
           unisonCopies (now[pid::unison]) != unisonCopies (was[pid::unison]) ||
           filterTypeOf (now[pid::ftype]) != filterTypeOf (was[pid::ftype]) ||
           lfoShapeOf (now[pid::lshape]) != lfoShapeOf (was[pid::lshape]) ||
           echoModeOf (now[pid::dmode]) != echoModeOf (was[pid::dmode]) ||
           reverbTypeOf (now[pid::rtype]) != reverbTypeOf (was[pid::rtype]) ||
           (now[pid::crush] > 0.001f) != (was[pid::crush] > 0.001f);
}

// The engine as it stands takes over the old settings in the copy, which plays on
// while the new sound fades in.
void Engine::beginCrossfade() noexcept
{
    previous->copyStateFrom (*this);
    std::copy (std::begin (lastParams), std::end (lastParams), previous->params);
    fadeDone = 0;
}

void Engine::copyStateFrom (const Engine& o) noexcept
{
    static_cast<HostInputs&> (*this) = o;
    static_cast<PlayState&> (*this) = o;
    called = false;
    // The effects' lines are shared with the other engine: each copies its own state.
    ensemble.copyStateFrom (o.ensemble);
    echo.copyStateFrom (o.echo);
    reverb.copyStateFrom (o.reverb);
}

void Engine::process (float* left, float* right, int numSamples) noexcept
{
    // The last call's settings are kept only when they change (small blocks repeat them).
    const bool changed = ! hasLastParams || paramsChanged();
    if (numSamples > 0)
    {
        if (smoothTransitions && previous != nullptr && hasLastParams && changed && (programChanged || soundSwitched()))
            beginCrossfade();
        programChanged = false;
    }

    if (crossfading())
    {
        // What the block driver writes between calls reaches the old sound too.
        static_cast<Performance&> (*previous) = *this;
    }

    // The old sound runs first: it shares this engine's effect buffers.
    const int m = crossfading() && numSamples > 0 ? std::min (numSamples, fadeLength - fadeDone) : 0;
    if (m > 0)
    {
        previous->ensemble.beginRun (m);
        previous->echo.beginRun (m);
        previous->reverb.beginRun (m);
        previous->renderCall (fadeLeft.data(), fadeRight.data(), m);
        previous->ensemble.endRun();
        previous->echo.endRun();
        previous->reverb.endRun();
    }

    renderCall (left, right, numSamples);

    if (m > 0)
    {
        for (int i = 0; i < m; ++i)
        {
            const float w = fadeGain[(size_t) (fadeDone + i)];
            left[i] = fadeLeft[(size_t) i] + (left[i] - fadeLeft[(size_t) i]) * w;
            right[i] = fadeRight[(size_t) i] + (right[i] - fadeRight[(size_t) i]) * w;
        }
        fadeDone += m;
    }

    if (numSamples > 0 && changed)
    {
        std::copy (std::begin (params), std::end (params), lastParams);
        hasLastParams = true;
    }
}

} // namespace velk
