/*
 * Returns the default filter factors and writes silence as the source; the call set-up and the
 * filter leave their arguments unchanged.
 */
#include "VoiceStages.h"

namespace velk
{

FilterFactors filterFactors (float, float) noexcept { return {}; }

void setupVoiceCall (VoiceCall&, const float*, float) noexcept {}

void renderSource (Voice&, const VoiceCall&, const Smoothed&, float, float, float& left, float& right) noexcept
{
    left = 0.0f;
    right = 0.0f;
}

void renderFilter (Voice&, const VoiceCall&, const FilterFactors&, float, float, float, float, float&, float&) noexcept {}

} // namespace velk
