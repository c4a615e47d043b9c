// The processor's threads meeting as they do in a host: processBlock runs on an
// audio thread while this thread, the message thread, selects programs, saves and
// restores state, plays the on-screen keyboard and reads the level light, and a
// third thread automates parameters as a host's sequencer does. Meant for the
// thread sanitizer build, where any data race fails the run; in the other builds
// it checks that the output stays finite and bounded throughout.
//
// VELK_CONCURRENCY_SECONDS sets how long it runs (3 s by default).

#include "tests/support/PluginTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

TEST (Concurrency, AudioThreadRunsWhileStateProgramsAndParametersChange)
{
    constexpr int kBlock = 256;
    const auto p = velk::test::makeProcessor (48000.0, kBlock);

    const char* env = std::getenv ("VELK_CONCURRENCY_SECONDS");
    const double seconds = env != nullptr ? std::atof (env) : 3.0;

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, badSamples{0}, moves{0};

    std::thread audio (
        [&]
        {
            std::mt19937 random (1u);
            juce::AudioBuffer<float> buffer (2, kBlock);
            juce::MidiBuffer midi;
            midi.ensureSize (1024);
            const float limit = std::nextafter (1.0f, 2.0f);
            while (! stop.load())
            {
                midi.clear();
                const int note = 40 + (int) (random() % 40);
                midi.addEvent (juce::MidiMessage::noteOn (1 + (int) (random() % 16), note, (juce::uint8) 100),
                               (int) (random() % kBlock));
                midi.addEvent (juce::MidiMessage::noteOff (1, note - 7), (int) (random() % kBlock));
                if (random() % 64 == 0)
                    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
                p->processBlock (buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < kBlock; ++i)
                        if (! (std::abs (buffer.getSample (c, i)) <= limit))
                            badSamples.fetch_add (1);
                blocks.fetch_add (1);
            }
        });

    std::thread automation (
        [&]
        {
            std::mt19937 random (2u);
            const auto& params = p->getParameters();
            while (! stop.load())
            {
                params[(int) (random() % (unsigned) params.size())]->setValueNotifyingHost ((float) (random() % 1001) /
                                                                                            1000.0f);
                moves.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

    // the message thread
    std::mt19937 random (3u);
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    float level = 0.0f;
    int programs = 0, restores = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        switch (random() % 6)
        {
            case 0:
                p->setCurrentProgram ((int) (random() % (unsigned) p->getNumPrograms()));
                ++programs;
                break;
            case 1:
                p->getStateInformation (saved);
                break;
            case 2:
                p->setStateInformation (saved.getData(), (int) saved.getSize());
                ++restores;
                break;
            case 3:
                p->keyboardState.noteOn (1, 48 + (int) (random() % 24), 0.7f);
                break;
            case 4:
                p->keyboardState.allNotesOff (1);
                break;
            default:
                level = std::max (level, p->outputLevel.load());
                EXPECT_GE (p->getCurrentProgram(), 0);
                break;
        }
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }

    stop = true;
    audio.join();
    automation.join();

    EXPECT_EQ (badSamples.load(), 0);
    EXPECT_GT (blocks.load(), 20);
    EXPECT_GT (moves.load(), 20);
    EXPECT_GT (programs, 5);
    EXPECT_GT (restores, 5);
    EXPECT_TRUE (std::isfinite (level));
    EXPECT_GT (level, 0.0f) << "the notes should have sounded";
}
