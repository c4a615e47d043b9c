#pragma once

// Note patterns that suit each preset category, for benchmarks and preset renders.

#include <initializer_list>
#include <vector>

namespace velk::patterns
{

struct NoteEvent
{
    double seconds;
    int note;
    float velocity; // 0..1; ignored for note-offs
    bool on;
};

// Events sorted by time; note-offs come before note-ons at the same time.
std::vector<NoteEvent> forCategory (const char* category);

// Sorts by time, note-offs before note-ons at the same time.
void sortByTime (std::vector<NoteEvent>& events);

// Notes held from `start` for `length` seconds; keeps the list in time order.
void addChord (std::vector<NoteEvent>& events, double start, double length, std::initializer_list<int> notes,
               float velocity = 0.8f);

// The time of the last event, in seconds.
double endTime (const std::vector<NoteEvent>& events);

} // namespace velk::patterns
