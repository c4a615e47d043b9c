/*
 * Builds note lists, one phrase for each named category and a general phrase for other names.
 * Phrases are put together by addChord, which sorts the whole list again after each addition, so a
 * list is in time order at every step.
 */
#include "common/Patterns.h"

#include <algorithm>
#include <cstring>

namespace velk::patterns
{

void sortByTime (std::vector<NoteEvent>& events)
{
    // The off goes first so that a note struck again at the same moment is not ended by its own
    // earlier release. The sort is stable, so notes of one chord keep the order they were given
    // in.
    std::stable_sort (events.begin(), events.end(),
                      [] (const NoteEvent& a, const NoteEvent& b)
                      { return a.seconds < b.seconds || (a.seconds == b.seconds && ! a.on && b.on); });
}

void addChord (std::vector<NoteEvent>& events, double start, double length, std::initializer_list<int> notes,
               float velocity)
{
    for (int n : notes)
    {
        events.push_back ({start, n, velocity, true});
        events.push_back ({start + length, n, 0.0f, false});
    }
    // Players stop at the first event in the future, so the list must stay in time order.
    sortByTime (events);
}

double endTime (const std::vector<NoteEvent>& events)
{
    double end = 0.0;
    for (const auto& e : events)
        end = std::max (end, e.seconds);
    return end;
}

std::vector<NoteEvent> forCategory (const char* category)
{
    std::vector<NoteEvent> e;
    const auto is = [category] (const char* name) { return std::strcmp (category, name) == 0; };

    if (is ("Bass"))
    {
        // eighths at 120 BPM, root and octave
        const int line[] = {36, 36, 48, 36, 43, 36, 46, 48, 36, 36, 48, 36, 41, 43, 46, 48};
        // Steps are 0.25 s apart and notes last 0.2 s, leaving a gap of 0.05 s.
        for (int i = 0; i < 16; ++i)
            addChord (e, i * 0.25, 0.2, {line[i]}, i % 2 == 0 ? 0.9f : 0.7f);
    }
    else if (is ("Lead"))
    {
        // a slightly overlapping melody, so legato and glide are heard
        const int line[] = {72, 75, 77, 79, 82, 79, 77, 75, 72, 70, 72};
        // Each note but the last runs 0.03 s into the next one.
        for (int i = 0; i < 11; ++i)
            addChord (e, i * 0.3, i == 10 ? 1.0 : 0.33, {line[i]}, 0.85f);
    }
    else if (is ("Pad"))
    {
        // Notes 57 and 60 are in both chords; at 2.5 s they are released, then struck again.
        addChord (e, 0.0, 2.5, {57, 60, 64, 67}, 0.7f);
        addChord (e, 2.5, 2.0, {53, 57, 60, 65}, 0.7f);
    }
    else if (is ("Keys"))
    {
        const int arp[] = {60, 64, 67, 72, 76, 72, 67, 64};
        for (int i = 0; i < 8; ++i)
            addChord (e, i * 0.18, 0.16, {arp[i]}, 0.6f + 0.05f * (float) (i % 3));
        addChord (e, 1.6, 1.2, {57, 60, 64, 69}, 0.9f);
    }
    else if (is ("Brass"))
    {
        for (int i = 0; i < 3; ++i)
            addChord (e, i * 0.6, 0.35, {55, 60, 64, 67}, 0.95f);
        addChord (e, 1.8, 1.2, {53, 57, 60, 65}, 0.9f);
    }
    else if (is ("FX"))
    {
        addChord (e, 0.0, 3.0, {60}, 0.8f);
    }
    else
    {
        addChord (e, 0.0, 1.5, {60, 64, 67}, 0.8f);
        addChord (e, 1.5, 1.0, {48}, 0.8f);
    }

    return e;
}

} // namespace velk::patterns
