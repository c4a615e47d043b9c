#pragma once

// ADSR envelope built from one-pole segments whose targets overshoot, so each
// segment takes exactly the time on its knob. The amplitude envelope's output
// passes a one-pole declick; a release ends once that output is silent too.

namespace velk::reference
{

struct Envelope
{
    enum Stage : int
    {
        Idle = 0,
        Attack = 1,
        Decay = 2,
        Sustain = 3,
        Release = 4
    };

    float level = 0.0f;
    float output = 0.0f; // the level through the declick, or the level itself
    int stage = Idle;
    float sampleRate = 48000.0f;
    float sustain = 1.0f;
    float attackTime = -1.0f, decayTime = -1.0f, releaseTime = -1.0f;
    float attackCoef = 0.0f, attackAdd = 0.0f;
    float decayCoef = 0.0f, releaseCoef = 0.0f;
    float declickCoef = 0.0f; // 0: no declick

    static constexpr float declickSeconds = 0.0005f;
    static constexpr float declickSilence = 1.0e-5f;

    void prepare (float newSampleRate, bool declicked) noexcept;

    // Recomputes only the coefficients whose time changed; copies sustain.
    void setTimes (float attack, float decay, float sustainLevel, float release) noexcept;

    void enterAttack() noexcept { stage = Attack; }
    void enterRelease() noexcept
    {
        if (stage != Idle)
            stage = Release;
    }
    void kill() noexcept
    {
        level = output = 0.0f;
        stage = Idle;
    }

    float step() noexcept
    {
        bool released = false;
        switch (stage)
        {
            case Attack:
                level = level * attackCoef + attackAdd; // heads for 1.3
                if (level >= 1.0f)
                {
                    level = 1.0f;
                    stage = Decay;
                }
                break;
            case Decay:
                level = decayCoef * level + (1.0f - decayCoef) * (sustain - 0.0001f);
                if (level <= sustain)
                {
                    level = sustain;
                    stage = Sustain;
                }
                break;
            case Sustain:
                level += (sustain - level) * 0.002f; // follows the knob without a step
                break;
            case Release:
                level = releaseCoef * level + (1.0f - releaseCoef) * -0.0001f;
                if (level <= 0.0f)
                {
                    level = 0.0f;
                    released = true;
                }
                break;
            default:
                break;
        }
        if (declickCoef > 0.0f)
        {
            output = output + (level - output) * declickCoef;
            if (released && output <= declickSilence)
            {
                output = 0.0f;
                stage = Idle;
            }
        }
        else
        {
            output = level;
            if (released)
                stage = Idle;
        }
        return output;
    }
};

} // namespace velk::reference
