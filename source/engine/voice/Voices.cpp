// The one translation unit of the voice blocks' lane code: each block's -inl.h
// stage is compiled here once per instruction set, so the stages inline into the
// chunk's single entry; the blocks' own entries (for tests and tools) dispatch
// to the same code.

#include "engine/voice/Voices.h"

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes this path again for each further instruction set, so it must
// keep naming this very file.
#define HWY_TARGET_INCLUDE "engine/voice/Voices.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/voice/DriveFilter-inl.h"
#include "engine/voice/Envelope-inl.h"
#include "engine/voice/OscillatorBank-inl.h"
#include "engine/voice/VoiceMotion-inl.h"

HWY_BEFORE_NAMESPACE();
namespace velk::HWY_NAMESPACE
{

// Runs the stages in the order their data needs: each reads rows in the work area that an earlier
// one filled.
void renderVoiceChunk (VoiceLanes& v, VoiceWork& w, const ChunkControls& controls, const VoiceCall& call,
                       float velocityCoef, int n, float* sumLeft, float* sumRight)
{
    // The amplitude envelope goes first because it fills w.live, which the later stages take as
    // their sample counts. The filter envelope gets a null pointer instead, so it cannot replace
    // those counts.
    processEnvelopes (v.ampEnv, n, w.ampLevel, &w.live);
    processEnvelopes (v.filterEnv, n, w.filterLevel, nullptr);
    // The braces fill VoiceMotion::Inputs by position. The first three are all floats, so a
    // swapped pair would still compile.
    processMotion (v.motion, n, w.live, v.velocity, {call.glideCoef, velocityCoef, call.fadeIncrement, controls.lfo},
                   w.pitch, w.velocity, w.lfo);
    processOscillators (v.oscillators, n, w.live, w.pitch, w.lfo, controls, call, w.left, w.right);
    // Takes the rows the oscillators were given for their output, so it must follow them.
    processFilter (v.filter, n, w.live, w.filterLevel, w.pitch, w.lfo, w.velocity, controls, call, w.left, w.right);

    // The amplifier, and the sum in voice order, sample by sample.
    int live[kNumVoices];
    for (int k = 0; k < kNumVoices; ++k)
        live[k] = (int) w.live[k];
    // Adding the voices in a fixed order keeps the rounding of this sum independent of the vector
    // width, since float addition depends on order.
    for (int i = 0; i < n; ++i)
    {
        float l = 0.0f, r = 0.0f;
        const float* level = w.ampLevel.row (i);
        // While the controls glide the sensitivity has a value per sample, otherwise one value
        // holds for the whole call.
        const float sensitivity = controls.gliding ? controls.ampVelocity[i] : call.ampVelocity;
        // The test is needed for more than speed: past a voice's live count its rows may hold
        // values from an earlier chunk.
        for (int k = 0; k < kNumVoices; ++k)
            if (i < live[k])
            {
                // A heard velocity of 0.5 at sensitivity 0.4 gives 1 - 0.5 x 0.4 = 0.8. At
                // sensitivity 0 the velocity has no effect.
                const float velocityGain = 1.0f - (1.0f - w.velocity.row (i)[k]) * sensitivity;
                const float g = level[k] * velocityGain * call.voiceGain;
                l += w.left.row (i)[k] * g;
                r += w.right.row (i)[k] * g;
            }
        // Assigned, not added: the buffers' earlier content is replaced, and a sample with no live
        // voice becomes 0.
        sumLeft[i] = l;
        sumRight[i] = r;
    }
}

} // namespace velk::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace velk
{
// Each export builds the table of per-instruction-set versions that HWY_DYNAMIC_DISPATCH picks
// from, so it must come before the dispatch and be compiled only once.
HWY_EXPORT (renderVoiceChunk);
HWY_EXPORT (processEnvelopes);
HWY_EXPORT (processMotion);
HWY_EXPORT (waveOne);
HWY_EXPORT (processOscillators);
HWY_EXPORT (processFilter);

void renderVoices (VoiceLanes& lanes, VoiceWork& work, const ChunkControls& controls, const VoiceCall& call,
                   float velocityCoef, int n, float* sumLeft, float* sumRight) noexcept
{
    HWY_DYNAMIC_DISPATCH (renderVoiceChunk) (lanes, work, controls, call, velocityCoef, n, sumLeft, sumRight);
}

// live may be null when the caller has no use for the counts, as with the filter envelope above.
void EnvelopeBank::process (int n, ChunkLanes& levels, LaneFloats* live) noexcept
{
    HWY_DYNAMIC_DISPATCH (processEnvelopes) (*this, n, levels, live);
}

void VoiceMotion::process (int n, const LaneFloats& live, const LaneFloats& velocity, const Inputs& in,
                           ChunkLanes& pitchOut, ChunkLanes& velocityOut, ChunkLanes& lfoOut) noexcept
{
    HWY_DYNAMIC_DISPATCH (processMotion) (*this, n, live, velocity, in, pitchOut, velocityOut, lfoOut);
}

float waveform (Wave wave, float phase, float increment, float shape, float modPhase) noexcept
{
    return HWY_DYNAMIC_DISPATCH (waveOne) (wave, phase, increment, shape, modPhase);
}

void OscillatorBank::process (int n, const LaneFloats& live, const ChunkLanes& pitch, const ChunkLanes& lfo,
                              const ChunkControls& controls, const VoiceCall& call, ChunkLanes& left,
                              ChunkLanes& right) noexcept
{
    HWY_DYNAMIC_DISPATCH (processOscillators) (*this, n, live, pitch, lfo, controls, call, left, right);
}

void DriveFilter::process (int n, const LaneFloats& live, const ChunkLanes& filterEnv, const ChunkLanes& pitch,
                           const ChunkLanes& lfo, const ChunkLanes& velocity, const ChunkControls& controls,
                           const VoiceCall& call, ChunkLanes& left, ChunkLanes& right) noexcept
{
    HWY_DYNAMIC_DISPATCH (processFilter) (*this, n, live, filterEnv, pitch, lfo, velocity, controls, call, left, right);
}
} // namespace velk
#endif
