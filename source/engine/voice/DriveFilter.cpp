/*
 * Turns parameters into the filter's type, modulation depths and per-sample factors, and resets
 * its lane state. The lane code reads these results, so both setters run before it.
 */
#include "engine/voice/DriveFilter.h"

#include "engine/EngineMath.h"
#include "engine/Params.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velk
{
void DriveFilter::setCall (VoiceCall& call, const float* p) noexcept
{
    call.filterType = filterTypeOf (p[pid::ftype]);
    call.envOctaves = kEnvOctaves * p[pid::fenv];
    call.keyTrack = p[pid::fkey];
    call.velOctaves = kVelocityOctaves * p[pid::fvel];
    call.lfoOctaves = kLfoOctaves * p[pid::lfilt];
}

void DriveFilter::setFactors (ChunkControls& c, int n, bool hold) noexcept
{
    // With n = 0 nothing is computed and the fills below are empty.
    const int varying = hold ? std::min (n, 1) : n;
    for (int i = 0; i < varying; ++i)
    {
        const float reso = c.reso[i], drive = c.fdrive[i];
        // At reso 1 this gives k1 = 0.04, k2 = 0.8 and a band gain of 0.52.
        c.k1[i] = 2.0f - 1.96f * reso;
        c.k2[i] = 2.0f - 1.2f * reso;
        c.bandGain[i] = 0.5f * c.k1[i] + 0.5f;
        c.driveGain[i] = 1.0f + 5.0f * drive;
        c.driveComp[i] = 1.0f / (1.0f + 1.5f * drive);
    }
    for (float* row : {c.k1, c.k2, c.bandGain, c.driveGain, c.driveComp})
        std::fill (row + varying, row + n, row[0]);
}

DriveFilter::DriveFilter() noexcept { forgetCutoffs(); }

void DriveFilter::clear (int lane) noexcept
{
    for (auto& s : state)
        s[lane] = 0.0f;
}

void DriveFilter::forgetCutoffs() noexcept
{
    // NaN equals nothing, so this key alone forces new coefficients at the lane's next live
    // sample.
    for (int k = 0; k < kLanes; ++k)
        octaves[k] = std::numeric_limits<float>::quiet_NaN();
}
} // namespace velk
