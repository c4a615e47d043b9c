/*
 * Synthesizer engine that turns note calls into voices, renders and sums them sample by sample,
 * and runs the effects over the finished block. noteOn passes a key either to the poly allocator
 * or to a single voice backed by a list of held keys. Each process call starts with beginCall,
 * which turns the parameter array into per-call values and smoothing targets; the sample loop then
 * glides towards those targets. prepare has to come before process, since it sets the
 * rate-dependent coefficients, buffers and voice states.
 */
#include "Engine.h"

#include "DspMath.h"

#include <algorithm>
#include <cmath>

namespace velk::reference
{

Engine::Engine()
{
    const ParamInfo* table = paramTable();
    for (int i = 0; i < kNumParams; ++i)
        params[i] = table[i].defaultValue;
    // Room for one entry per note number, so the pushes in monoNoteOn do not allocate.
    heldNotes.reserve (128);
}

void Engine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = (float) newSampleRate;

    for (int k = 0; k < kNumVoices; ++k)
    {
        Voice& v = voices[k];
        v.active = v.gate = v.sustained = false;
        v.note = -1;
        v.velocity = v.heardVelocity = 1.0f;
        v.pitch = v.targetPitch = 60.0f;
        v.lfoFade = 1.0f;
        v.age = 0;
        std::fill (std::begin (v.metal1Phase), std::end (v.metal1Phase), 0.0f);
        std::fill (std::begin (v.metal2Phase), std::end (v.metal2Phase), 0.0f);
        v.subPhase = 0.0f;
        v.ampEnv.prepare (sampleRate, true);
        v.filterEnv.prepare (sampleRate, false);
        std::fill (std::begin (v.filterState), std::end (v.filterState), 0.0f);
        v.filterCache = {}; // coefficients depend on the sample rate

        // Fixed, different start phases per voice so chords do not start phase-locked.
        std::uint32_t r = 12630u + 7919u * (std::uint32_t) k;
        std::uint32_t seq[9]{};
        // seq[0] is the seed and seq[1] to seq[8] are successive draws: oscillator 1 takes the odd
        // entries, oscillator 2 the even ones. That covers four unison copies; a larger kMaxUnison
        // would need a longer array.
        seq[0] = r;
        for (int s = 1; s <= 8; ++s)
            seq[s] = r = xorshift (r);
        for (int u = 0; u < kMaxUnison; ++u)
        {
            // Maps a bipolar draw to a phase of 0 to 1 cycle: -0.5 becomes 0.25.
            v.osc1Phase[u] = (randomToBipolar (seq[2 * u + 1]) + 1.0f) * 0.5f;
            v.osc2Phase[u] = (randomToBipolar (seq[2 * u + 2]) + 1.0f) * 0.5f;
        }
        v.noiseState = seq[8];
    }

    smoothCoef = onePoleForTime (0.004f, sampleRate);
    velocityCoef = onePoleForTime (0.001f, sampleRate);
    dcCoef = onePoleForHz (5.0f, sampleRate);
    dcState[0] = dcState[1] = 0.0f;

    heldNotes.clear();
    heldNotes.reserve (128);

    const int ensembleSize = (int) (0.05f * sampleRate) + 4;
    for (auto& b : ensembleBuffer)
        b.assign ((size_t) ensembleSize, 0.0f);
    ensembleWrite = 0;
    echo.prepare (sampleRate);
    reverb.prepare (sampleRate, maximumBlockSize);

    // Makes the next beginCall copy its targets, so the first block does not fade in from old
    // values.
    snapSmoothing = true;
}

int Engine::numActiveVoices() const noexcept
{
    int n = 0;
    for (const auto& v : voices)
        n += v.active ? 1 : 0;
    return n;
}

// ---------------------------------------------------------------- notes

// A sounding voice glides to a new velocity; one starting from silence takes it at once.
void Engine::takeVelocity (Voice& v, float velocity) noexcept
{
    if (! v.active)
        v.heardVelocity = velocity;
    v.velocity = velocity;
}

void Engine::noteOn (int note, float velocity) noexcept
{
    const int mode = (int) params[pid::vmode];
    if (mode != voiceMode)
    {
        // The hard stop comes before the switch because process renders only voice 0 outside poly
        // mode; other voices left active would freeze and sound again later.
        allNotesOff (true);
        voiceMode = mode;
    }

    if (voiceMode == 0)
        polyNoteOn (note, velocity);
    else
        monoNoteOn (note, velocity);
}

void Engine::polyNoteOn (int note, float velocity) noexcept
{
    Voice* chosen = nullptr;

    // 1. a repeated key retriggers its own voice
    for (auto& v : voices)
        if (v.active && v.note == note)
        {
            chosen = &v;
            break;
        }

    // 2. a free voice
    if (chosen == nullptr)
        for (auto& v : voices)
            if (! v.active)
            {
                chosen = &v;
                break;
            }

    // 3. the quietest released voice
    if (chosen == nullptr)
        for (auto& v : voices)
            if (! v.gate && ! v.sustained && (chosen == nullptr || v.ampEnv.output < chosen->ampEnv.output))
                chosen = &v;

    // 4. the oldest note
    if (chosen == nullptr)
    {
        // Reached only when all voices are active and still held by key or pedal. age is the note
        // counter at the voice's last start, so the smallest value is the oldest note.
        chosen = &voices[0];
        for (auto& v : voices)
            if (v.age < chosen->age)
                chosen = &v;
    }

    Voice& v = *chosen;
    const bool glide = glideOn();
    // A sounding voice glides on from where it is; a free one glides in from the last note.
    if (! (v.active && glide && lastNote >= 0))
        v.pitch = (glide && lastNote >= 0) ? (float) lastNote : (float) note;

    v.targetPitch = (float) note;
    v.note = note;
    // Must come before active is set: takeVelocity reads that flag to decide between jumping and
    // gliding.
    takeVelocity (v, velocity);
    v.sustained = false;
    v.active = true;
    v.gate = true;
    v.age = ++noteCounter;
    v.lfoFade = fadeStart();
    v.enterAttack();
    lastNote = note;
}

void Engine::removeHeld (int note) noexcept
{
    heldNotes.erase (std::remove (heldNotes.begin(), heldNotes.end(), note), heldNotes.end());
}

void Engine::monoNoteOn (int note, float velocity) noexcept
{
    // Removing first moves a repeated key to the end, so back() is the latest key pressed and each
    // note appears once.
    removeHeld (note);
    if (heldNotes.size() < 128) // one entry per note number: never grows past the reserve
        heldNotes.push_back (note);

    Voice& v = voices[0];
    const bool legato = voiceMode == 2;

    if (v.active)
    {
        const bool held = v.gate || v.sustained;
        // In legato mode a voice that is merely ringing out its release jumps to the new note;
        // glide is kept for overlapping notes.
        if (! glideOn() || (legato && ! held))
            v.pitch = (float) note;
        v.targetPitch = (float) note;
        v.note = note;
        v.gate = true;
        v.sustained = false;
        // An overlapping legato note changes pitch only; envelopes, velocity and LFO fade carry
        // on.
        if (! (legato && held))
        {
            takeVelocity (v, velocity);
            v.enterAttack();
            if (! held)
                v.lfoFade = fadeStart();
        }
    }
    else
    {
        // A silent voice starts right on its note, unlike a free poly voice, which glides in from
        // the last one.
        v.pitch = v.targetPitch = (float) note;
        v.note = note;
        v.gate = true;
        v.sustained = false;
        takeVelocity (v, velocity);
        v.enterAttack();
        v.lfoFade = fadeStart();
    }

    v.active = true;
    lastNote = note;
}

// Goes by voiceMode, the mode the notes were started in, since the parameter may have changed in
// the meantime. With the pedal down the voice only trades gate for sustained, and sustainOff
// releases it later.
void Engine::noteOff (int note) noexcept
{
    auto release = [this] (Voice& v)
    {
        v.gate = false;
        if (sustainDown)
            v.sustained = true;
        else
            v.enterRelease();
    };

    if (voiceMode == 0)
    {
        for (auto& v : voices)
            if (v.active && v.gate && v.note == note)
                release (v);
        return;
    }

    removeHeld (note);
    Voice& v = voices[0];
    if (! (v.active && v.gate))
        return;

    // With 60 then 64 held, the list is 60, 64. Releasing 64 falls back to 60, whereas releasing
    // 60 first only shortens the list and leaves the sound alone.
    if (heldNotes.empty())
    {
        release (v);
    }
    else if (note == v.note)
    {
        // Fall back to the most recent key still down.
        const int back = heldNotes.back();
        v.note = back;
        v.targetPitch = (float) back;
        lastNote = back;
        if (! glideOn())
            v.pitch = (float) back;
        // Only mode 1 restarts the envelopes on the way back; legato lets them run on.
        if (voiceMode == 1)
            v.enterAttack();
    }
}

// Voices whose key is still down have sustained false, so lifting the pedal leaves them sounding.
void Engine::sustainOff() noexcept
{
    sustainDown = false;
    for (auto& v : voices)
        if (v.sustained)
        {
            v.sustained = false;
            v.enterRelease();
        }
}

// A hard stop silences voices at once and clears their filters; otherwise they go through their
// release.
void Engine::allNotesOff (bool hard) noexcept
{
    heldNotes.clear();
    sustainDown = false;
    for (auto& v : voices)
    {
        v.gate = false;
        v.sustained = false;
        if (hard)
        {
            v.active = false;
            v.ampEnv.kill();
            v.filterEnv.kill();
            std::fill (std::begin (v.filterState), std::end (v.filterState), 0.0f);
        }
        else
        {
            v.enterRelease();
        }
    }
}

// Called once the amp envelope has gone idle, so only the filter side is left to reset before the
// voice counts as free.
void Engine::finishVoice (Voice& v) noexcept
{
    v.active = v.gate = v.sustained = false;
    v.filterEnv.kill();
    std::fill (std::begin (v.filterState), std::end (v.filterState), 0.0f);
}

// ---------------------------------------------------------------- rendering

void Engine::beginCall() noexcept
{
    const float* p = params;

    // 1. envelope coefficients, only where a time changed
    for (auto& v : voices)
    {
        v.filterEnv.setTimes (p[pid::fa], p[pid::fd], p[pid::fs], p[pid::fr]);
        v.ampEnv.setTimes (p[pid::aa], p[pid::ad], p[pid::as], p[pid::ar]);
    }

    // 2. glide, smoothing targets, snap after prepare
    call.glideCoef = glideOn() ? std::exp (-1.0f / (p[pid::glide] * sampleRate)) : 0.0f;

    // Each index here is also the index into smoothed.data(), so the two orders must match.
    float* t = smoothTargets;
    // Smoothing log2 of the cutoff makes it move evenly in octaves; the 20 Hz floor keeps zero out
    // of the logarithm.
    t[0] = std::log2 (std::max (p[pid::cutoff], 20.0f));
    t[1] = p[pid::reso];
    t[2] = p[pid::o1level];
    t[3] = p[pid::o2level];
    t[4] = p[pid::sub];
    t[5] = p[pid::noise];
    t[6] = p[pid::ring];
    t[7] = p[pid::fm];
    // Decibels to linear gain: -6 gives about 0.5.
    t[8] = std::pow (10.0f, p[pid::volume] / 20.0f);
    t[9] = p[pid::ens];
    t[10] = p[pid::fdrive];
    // The bend range is rounded to a whole number first: 2.4 with pitchBend at 0.5 gives 2 * 0.5 =
    // 1.
    t[11] = roundHalfAway (p[pid::bend]) * pitchBend;

    if (snapSmoothing)
    {
        float* s = smoothed.data();
        for (int k = 0; k < Smoothed::count - 1; ++k) // bend keeps gliding
            s[k] = t[k];
        snapSmoothing = false;
    }

    // 3. per-call voice values
    const int n = std::min (std::max ((int) p[pid::unison], 0), 3) + 1;
    const float spread = p[pid::spread];
    call.unisonCount = n;
    // Keeps the summed power of uncorrelated copies level: four copies get 0.5 each.
    call.unisonGain = 1.0f / std::sqrt ((float) n);
    for (int u = 0; u < kMaxUnison; ++u)
    {
        // Spaces the copies evenly over -1 to 1: four of them sit at -1, -1/3, 1/3 and 1. A single
        // copy stays at 0, which also avoids dividing by n - 1 = 0.
        const float x = (u < n && n > 1) ? 2.0f * (float) u / (float) (n - 1) - 1.0f : 0.0f;
        call.detune[u] = 0.35f * spread * x;
        call.pan[u] = std::min (spread + 0.3f, 1.0f) * x;
    }
    call.voiceGain = voiceMode == 0 ? 0.42f : 0.8f;
    call.ampVelocity = p[pid::avel];
    setupVoiceCall (call, p, sampleRate);

    // LFO rate, vibrato depth, fade-in and output smoothing
    call.lfoIncrement = lfoRateHz() / sampleRate;
    // Squaring gives finer control at low settings: 0.5 yields a depth of 0.5, 1 yields 2.
    call.vibratoDepth = 2.0f * p[pid::lpitch] * p[pid::lpitch] + 0.6f * modWheel;
    // A 2 s fade at 48 kHz adds 1/96000 per sample. Very short times use 1, which ends the fade in
    // one step and avoids a division by zero.
    call.fadeIncrement = p[pid::ldelay] > 0.01f ? 1.0f / (p[pid::ldelay] * sampleRate) : 1.0f;
    call.lfoShape = (int) p[pid::lshape];
    call.lfoSmoothing = call.lfoShape >= 3 ? 0.05f : 1.0f;
}

void Engine::process (float* left, float* right, int numSamples) noexcept
{
    beginCall();

    const int voiceCount = voiceMode == 0 ? kNumVoices : 1;
    float* s = smoothed.data();
    const float* t = smoothTargets;

    for (int i = 0; i < numSamples; ++i)
    {
        for (int k = 0; k < Smoothed::count; ++k)
            s[k] += (t[k] - s[k]) * smoothCoef;

        // The LFO advances once per sample, ahead of the voices, which share its value and scale
        // it by their own fade.
        stepLfo();
        const FilterFactors factors = filterFactors (smoothed.reso, smoothed.fdrive);

        float sumL = 0.0f, sumR = 0.0f;
        for (int k = 0; k < voiceCount; ++k)
        {
            Voice& v = voices[k];
            if (! v.active)
                continue;

            // glideCoef is the share of the remaining distance kept per sample: 0 lands on the
            // target at once, and after one glide time about 37 % is left.
            v.pitch = (v.pitch - v.targetPitch) * call.glideCoef + v.targetPitch;
            if (v.lfoFade < 1.0f)
                v.lfoFade = std::min (v.lfoFade + call.fadeIncrement, 1.0f);
            const float lfo = v.lfoFade * lfoValue;

            float l, r;
            renderSource (v, call, smoothed, lfo, sampleRate, l, r);
            const float filterLevel = v.filterEnv.step();
            const float ampLevel = v.ampEnv.step();
            v.heardVelocity += (v.velocity - v.heardVelocity) * velocityCoef;
            renderFilter (v, call, factors, smoothed.cutoffLog2, filterLevel, lfo, sampleRate, l, r);

            // ampVelocity sets how far velocity lowers the level: 0.5 with a velocity of 0.6 gives
            // 1 - 0.4 * 0.5 = 0.8.
            const float g = ampLevel * (1.0f - (1.0f - v.heardVelocity) * call.ampVelocity) * call.voiceGain;
            sumL += l * g;
            sumR += r * g;

            // Checked after the voice is mixed, so its last envelope step is still heard.
            if (v.ampEnv.stage == Envelope::Idle)
                finishVoice (v);
        }

        // VOX and asymmetric waves through the drive carry DC; a 5 Hz high-pass
        // keeps it out of the effects and the output without touching anything audible.
        dcState[0] = tinmoor::toRest (dcState[0] + (sumL - dcState[0]) * dcCoef);
        dcState[1] = tinmoor::toRest (dcState[1] + (sumR - dcState[1]) * dcCoef);
        sumL -= dcState[0];
        sumR -= dcState[1];

        // One bad sample must not poison the filters and tails that follow.
        if (! std::isfinite (sumL) || ! std::isfinite (sumR))
        {
            // dcState has already taken in the bad sums and would carry a NaN forward for good, so
            // it is cleared along with the voices.
            allNotesOff (true);
            sumL = sumR = 0.0f;
            dcState[0] = dcState[1] = 0.0f;
        }

        colour (sumL, sumR);
        left[i] = sumL;
        right[i] = sumR;
    }

    // Runs after the loop because echo, reverb and master work in place on the whole block.
    runEffects (left, right, numSamples);
}

} // namespace velk::reference
