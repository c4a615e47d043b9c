/*
 * Puts each lane at rest: pitch on target, velocity and fade full.
 */
#include "engine/voice/VoiceMotion.h"

namespace velk
{
void VoiceMotion::reset() noexcept
{
    for (int k = 0; k < kLanes; ++k)
    {
        pitch[k] = targetPitch[k] = 60.0f;
        heardVelocity[k] = lfoFade[k] = 1.0f;
    }
}
} // namespace velk
