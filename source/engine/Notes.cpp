// The engine's note handling: voice allocation for POLY, the held keys of MONO
// and LEGATO, the sustain pedal, controllers and all notes off. During a
// crossfade every event reaches the old sound too.

#include "engine/Engine.h"

#include <algorithm>

namespace velk
{

// Call this before the slot is marked active: only a slot that is still free takes the new
// velocity as heard at once. A sounding voice keeps heardVelocity, so a retrigger does not jump
// it.
void Engine::takeVelocity (int k, float velocity) noexcept
{
    if (! slots[k].active)
        lanes.motion.heardVelocity[k] = velocity;
    lanes.velocity[k] = velocity;
}

void Engine::enterAttack (int k) noexcept
{
    lanes.ampEnv.enterAttack (k);
    lanes.filterEnv.enterAttack (k);
}

void Engine::enterRelease (int k) noexcept
{
    lanes.ampEnv.enterRelease (k);
    lanes.filterEnv.enterRelease (k);
}

void Engine::noteOn (int note, float velocity) noexcept
{
    if (crossfading())
        previous->noteOn (note, velocity);
    // The mode setting takes effect here, at the next note. Everything is cut first, because POLY
    // may have any slot sounding while the other two modes drive slot 0 alone.
    const VoiceMode mode = voiceModeOf (params[pid::vmode]);
    if (mode != voiceMode)
    {
        allNotesOff (true);
        voiceMode = mode;
    }

    if (voiceMode == VoiceMode::poly)
        polyNoteOn (note, velocity);
    else
        monoNoteOn (note, velocity);
}

void Engine::polyNoteOn (int note, float velocity) noexcept
{
    // Each rule runs only while the ones before it found nothing, so a sounding voice is stolen
    // only when no slot is free.
    int chosen = -1;

    // 1. a repeated key retriggers its own voice
    for (int k = 0; k < kNumVoices && chosen < 0; ++k)
        if (slots[k].active && slots[k].note == note)
            chosen = k;

    // 2. a free voice
    for (int k = 0; k < kNumVoices && chosen < 0; ++k)
        if (! slots[k].active)
            chosen = k;

    // 3. the quietest released voice
    if (chosen < 0)
        for (int k = 0; k < kNumVoices; ++k)
            if (! slots[k].gate && ! slots[k].sustained &&
                (chosen < 0 || lanes.ampEnv.output[k] < lanes.ampEnv.output[chosen]))
                chosen = k;

    // 4. the oldest note
    if (chosen < 0)
    {
        // Slot 0 is just the first candidate to compare with; the smallest age is the oldest note.
        chosen = 0;
        for (int k = 0; k < kNumVoices; ++k)
            if (slots[k].age < slots[chosen].age)
                chosen = k;
    }

    const int k = chosen;
    VoiceMotion& m = lanes.motion;
    // With glide on and lastNote 60, a free voice asked for 64 starts at 60 and heads for 64; with
    // glide off it starts at 64. lastNote is below zero until a first note has played.
    const bool glide = glideOn();
    // A sounding voice glides on from where it is; a free one glides in from the last note.
    if (! (slots[k].active && glide && lastNote >= 0))
        m.pitch[k] = (glide && lastNote >= 0) ? (float) lastNote : (float) note;

    m.targetPitch[k] = (float) note;
    slots[k].note = note;
    takeVelocity (k, velocity);
    slots[k].sustained = false;
    slots[k].active = true;
    slots[k].gate = true;
    slots[k].age = ++noteCounter;
    m.lfoFade[k] = fadeStart();
    enterAttack (k);
    // Set last, since the glide start above still needs the previous note.
    lastNote = note;
}

// Plays slot 0 only. A key pressed in LEGATO while the voice is still held changes just the pitch
// target; MONO also takes the velocity and restarts the attacks.
void Engine::monoNoteOn (int note, float velocity) noexcept
{
    heldNotes.add (note);

    VoiceSlot& v = slots[0];
    VoiceMotion& m = lanes.motion;
    const bool legato = voiceMode == VoiceMode::legato;

    if (v.active)
    {
        // A voice kept by the pedal counts as held; one in its release does not, so LEGATO then
        // starts afresh without a glide.
        const bool held = v.gate || v.sustained;
        if (! glideOn() || (legato && ! held))
            m.pitch[0] = (float) note;
        m.targetPitch[0] = (float) note;
        v.note = note;
        v.gate = true;
        v.sustained = false;
        if (! (legato && held))
        {
            takeVelocity (0, velocity);
            enterAttack (0);
            if (! held)
                m.lfoFade[0] = fadeStart();
        }
    }
    else
    {
        // A silent voice starts right on its note, without the glide from lastNote that POLY has.
        m.pitch[0] = m.targetPitch[0] = (float) note;
        v.note = note;
        v.gate = true;
        v.sustained = false;
        takeVelocity (0, velocity);
        enterAttack (0);
        m.lfoFade[0] = fadeStart();
    }

    v.active = true;
    lastNote = note;
}

// With the pedal down the envelopes are left alone and the slot is marked, for sustainOff to
// release later.
void Engine::releaseKey (int k) noexcept
{
    slots[k].gate = false;
    if (sustainDown)
        slots[k].sustained = true;
    else
        enterRelease (k);
}

void Engine::noteOff (int note) noexcept
{
    if (crossfading())
        previous->noteOff (note);
    if (voiceMode == VoiceMode::poly)
    {
        for (int k = 0; k < kNumVoices; ++k)
            if (slots[k].active && slots[k].gate && slots[k].note == note)
                releaseKey (k);
        return;
    }

    // The key leaves the list even if the voice is no longer gated, or a later fallback could land
    // on a key that is up.
    heldNotes.remove (note);
    VoiceSlot& v = slots[0];
    if (! (v.active && v.gate))
        return;

    // With 60 and then 64 held, letting go of 64 returns to 60, while letting go of 60 changes
    // nothing heard.
    if (heldNotes.empty())
    {
        releaseKey (0);
    }
    else if (note == v.note)
    {
        // Fall back to the most recent key still down.
        const int back = heldNotes.back();
        v.note = back;
        lanes.motion.targetPitch[0] = (float) back;
        lastNote = back;
        if (! glideOn())
            lanes.motion.pitch[0] = (float) back;
        // The attack restarts with the velocity already in the lane; LEGATO carries on without
        // one.
        if (voiceMode == VoiceMode::mono)
            enterAttack (0);
    }
}

void Engine::sustainOff() noexcept
{
    if (crossfading())
        previous->sustainOff();
    sustainDown = false;
    // Keys still down are not marked sustained, so they play on.
    for (int k = 0; k < kNumVoices; ++k)
        if (slots[k].sustained)
        {
            slots[k].sustained = false;
            enterRelease (k);
        }
}

void Engine::controller (int number, int value) noexcept
{
    if (crossfading())
        previous->controller (number, value);
    // In a crossfade the old sound has already handled the event, and sustainOff and allNotesOff
    // pass it on once more; the repeat finds nothing left to change.
    switch (number)
    {
        case 64:
            if (value >= 64)
                sustainDown = true; // keys released from now on keep sounding
            else
                sustainOff();
            break;
        case 1:
            modWheel = (float) value / 127.0f;
            break;
        case 123:
            allNotesOff (false);
            break;
        case 120:
            allNotesOff (true);
            break;
        default:
            break;
    }
}

// A soft stop lets the envelopes release, even with the pedal down; a hard one silences every slot
// at once and clears its filter.
void Engine::allNotesOff (bool hard) noexcept
{
    if (crossfading())
        previous->allNotesOff (hard);
    heldNotes.clear();
    sustainDown = false;
    for (int k = 0; k < kNumVoices; ++k)
    {
        slots[k].gate = false;
        slots[k].sustained = false;
        if (hard)
        {
            slots[k].active = false;
            lanes.ampEnv.kill (k);
            lanes.filterEnv.kill (k);
            lanes.filter.clear (k);
        }
        else
        {
            enterRelease (k);
        }
    }
}

// The filter envelope may still be running when the voice ends. enterAttack sets only the stage,
// so a level left here would be the start of the next note's attack.
void Engine::finishVoice (int k) noexcept
{
    slots[k].active = slots[k].gate = slots[k].sustained = false;
    lanes.filterEnv.kill (k);
    lanes.filter.clear (k);
}

} // namespace velk
