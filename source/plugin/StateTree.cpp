#include "plugin/StateTree.h"

#include "engine/Params.h"
#include "plugin/StateReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace velk::plugin
{
namespace
{
const juce::Identifier kParamTypeId (kParamType);
const juce::Identifier kIdAttributeId (kIdAttribute);
const juce::Identifier kValueAttributeId (kValueAttribute);
const juce::Identifier kProgramAttributeId (kProgramAttribute);

using Targets = std::array<float, kNumParams>;
using StandingAside = std::vector<std::pair<int, juce::ValueTree>>;

bool isParamOf (const juce::ValueTree& child, const char* id)
{
    return child.hasType (kParamTypeId) && child.getProperty (kIdAttributeId).toString() == id;
}

// The parameters clamp a restored value to their range, but a NaN passes the
// clamp and would poison the DSP: a value that is not a finite number restores
// the parameter's default, as a missing value does. A finite value beyond the
// range is clamped here, before the framework narrows it to float, which a
// number beyond the float range does not survive. Children of unknown ids are
// kept as they are.
void clampValues (juce::AudioProcessorValueTreeState& apvts, juce::ValueTree& state)
{
    for (auto child : state)
    {
        if (! child.hasType (kParamTypeId))
            continue;
        const auto* param = dynamic_cast<juce::RangedAudioParameter*> (
            apvts.getParameter (child.getProperty (kIdAttributeId).toString()));
        if (param == nullptr)
            continue;
        if (const juce::var* v = child.getPropertyPointer (kValueAttributeId))
        {
            const double value = v->isString() && hasRunawayExponent (v->toString())
                                     ? std::numeric_limits<double>::quiet_NaN()
                                     : (double) *v;
            const auto& range = param->getNormalisableRange();
            if (! std::isfinite (value))
                child.removeProperty (kValueAttributeId, nullptr);
            else if (value < (double) range.start || value > (double) range.end)
                child.setProperty (kValueAttributeId, juce::jlimit ((double) range.start, (double) range.end, value),
                                   nullptr);
        }
    }
}

// The framework's state object takes a parameter's value from any child that
// carries the parameter's id, whatever its type. Other content is to be kept
// without effect, so children that are not "PARAM" but carry a parameter's id
// stand aside while the new state is taken: they leave the tree here, with their
// places, and return with putBack.
StandingAside standAside (juce::AudioProcessorValueTreeState& apvts, juce::ValueTree& state)
{
    StandingAside aside;
    for (int i = 0; i < state.getNumChildren(); ++i)
    {
        const juce::ValueTree child = state.getChild (i);
        if (! child.hasType (kParamTypeId) &&
            apvts.getParameter (child.getProperty (kIdAttributeId).toString()) != nullptr)
            aside.emplace_back (i, child);
    }
    for (auto it = aside.rbegin(); it != aside.rend(); ++it)
        state.removeChild (it->first, nullptr);
    return aside;
}

void putBack (juce::ValueTree& state, const StandingAside& aside)
{
    for (const auto& [index, child] : aside)
        state.addChild (child, index, nullptr);
}

// A parameter the document does not mention keeps its current value. Left to
// itself the framework would give it a new child without a value, and with it
// the default; the new children go in id order, as in a fresh state.
void keepUnmentioned (juce::AudioProcessorValueTreeState& apvts, juce::ValueTree& state)
{
    std::vector<const char*> unmentioned;
    for (int i = 0; i < kNumParams; ++i)
    {
        const char* id = paramTable()[i].id;
        bool mentioned = false;
        for (const auto& child : state)
            mentioned = mentioned || isParamOf (child, id);
        if (! mentioned)
            unmentioned.push_back (id);
    }
    std::sort (unmentioned.begin(), unmentioned.end(),
               [] (const char* a, const char* b) { return std::strcmp (a, b) < 0; });
    for (const char* id : unmentioned)
    {
        juce::ValueTree child (kParamTypeId);
        child.setProperty (kIdAttributeId, juce::String (id), nullptr);
        child.setProperty (kValueAttributeId, apvts.getRawParameterValue (id)->load(), nullptr);
        state.appendChild (child, nullptr);
    }
}

// The values the document gives each parameter, read before the framework's
// state object writes its own back into the tree: the last "PARAM" child's,
// or the default where that child has no value.
Targets documentValues (const juce::ValueTree& state)
{
    Targets targets{};
    for (int i = 0; i < kNumParams; ++i)
    {
        const ParamInfo& row = paramTable()[i];
        targets[(size_t) i] = row.defaultValue;
        for (const auto& child : state)
            if (isParamOf (child, row.id))
            {
                const juce::var* v = child.getPropertyPointer (kValueAttributeId);
                targets[(size_t) i] = v != nullptr ? (float) (double) *v : row.defaultValue;
            }
    }
    return targets;
}

// Sets the parameter to the normalised value, among a few float steps around the
// target's own, that leaves the live value nearest to the target. The live value
// is what the framework's state object derives from the parameter: the plain value
// of the normalised form of the parameter's own plain value.
void moveToNearest (juce::RangedAudioParameter& param, float current, float target)
{
    if (current == target)
        return;
    const auto live = [&param] (float normalised)
    { return param.convertFrom0to1 (param.convertTo0to1 (param.convertFrom0to1 (normalised))); };
    const float start = param.convertTo0to1 (target);
    float best = -1.0f, bestError = std::abs (current - target);
    float up = start, down = start;
    for (int step = 0; step <= 32; ++step)
    {
        for (const float candidate : {up, down})
        {
            const float error = std::abs (live (candidate) - target);
            if (candidate >= 0.0f && candidate <= 1.0f && error < bestError)
            {
                best = candidate;
                bestError = error;
            }
        }
        up = std::nextafter (up, 2.0f);
        down = std::nextafter (down, -1.0f);
    }
    if (best >= 0.0f)
        param.setValueNotifyingHost (best);
}

// A restored value reaches its parameter through the normalised form, and a
// skewed range does not map every float back onto itself: 37 ms restored as
// 37.0000153 ms, and that value, saved and restored, as 37.0000305 ms. Each
// parameter moves to the normalised value that leaves its live value nearest to
// the document's, so a value saved from a parameter restores exactly.
void moveAllToNearest (juce::AudioProcessorValueTreeState& apvts, const Targets& targets)
{
    for (int i = 0; i < kNumParams; ++i)
    {
        const char* id = paramTable()[i].id;
        if (auto* param = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (id)))
            moveToNearest (*param, apvts.getRawParameterValue (id)->load(), targets[(size_t) i]);
    }
}
} // namespace

juce::ValueTree stateToSave (juce::AudioProcessorValueTreeState& apvts, int program)
{
    juce::ValueTree state = apvts.copyState();

    // copyState writes only the values the framework has marked as changed. After a
    // restore that clamped a value to where the parameter already was, or dropped a
    // non-finite one while the parameter sat at its default, the tree would still
    // hold the unclamped value or none at all.
    for (auto child : state)
    {
        if (! child.hasType (kParamTypeId))
            continue;
        if (auto* raw = apvts.getRawParameterValue (child.getProperty (kIdAttributeId).toString()))
        {
            // A NaN handed in by a host is saved as no value, which restores the default.
            const float v = raw->load();
            const juce::var* saved = child.getPropertyPointer (kValueAttributeId);
            if (! std::isfinite (v))
                child.removeProperty (kValueAttributeId, nullptr);
            else if (saved == nullptr || (float) *saved != v)
                child.setProperty (kValueAttributeId, v, nullptr);
        }
    }

    state.setProperty (kProgramAttributeId, program, nullptr);
    return state;
}

void restoreParameters (juce::AudioProcessorValueTreeState& apvts, juce::ValueTree state)
{
    clampValues (apvts, state);
    const StandingAside aside = standAside (apvts, state);
    keepUnmentioned (apvts, state);
    const Targets targets = documentValues (state);

    apvts.replaceState (state);
    // Every parameter has its "PARAM" child now, so no new child moves the places.
    putBack (apvts.state, aside);
    moveAllToNearest (apvts, targets);
}

} // namespace velk::plugin
