/*
 * Checks the renderer from its argument list down to the WAV on disk. parseArguments fills an
 * Options, and renderFile takes that and returns an error text together with the processor and the
 * rendered length; run takes the same argument list in one call and returns 0 on success. Tests
 * that need only the outcome go through run and read the file back with readWav, while those that
 * need the error text or the processor's final values use the two separate steps. Renders start
 * from the shared demo MIDI file and write into a folder that is deleted when the test ends.
 */
#include "render/Render.h"
#include "support/PluginTestSupport.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

namespace
{
const juce::File sourceDir (VELK_SOURCE_DIR);
const juce::File demo = sourceDir.getChildFile ("tools/demo/demo.mid");

// Owns a folder on disk for the lifetime of one test. Declare it before anything that uses its
// files: the destructor removes the folder with its contents, also when an ASSERT leaves the test
// early.
struct TempFolder
{
    // createTempFile only picks an unused name and creates nothing, so the constructor has to make
    // the directory before a file can be written in it.
    juce::File dir = juce::File::createTempFile ("velk-render");
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
    juce::File file (const char* name) const { return dir.getChildFile (name); }
};

juce::StringArray args (std::initializer_list<juce::String> list)
{
    return juce::StringArray (list.begin(), (int) list.size());
}

// Returns the first channel only. When the file is not readable as WAV the result is empty and
// rate and bits keep the caller's values, so callers start them at 0 and a failed read shows up in
// their checks.
std::vector<float> readWav (const juce::File& f, double& rate, int& bits)
{
    juce::WavAudioFormat wav;
    // release() hands the stream to the reader, which then owns it; the true makes createReaderFor
    // delete the stream itself if it cannot make a reader.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (f.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    rate = reader->sampleRate;
    bits = (int) reader->bitsPerSample;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    return std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
}
} // namespace

TEST (RenderTool, BadInputGivesAnErrorAndWritesNothing)
{
    TempFolder tmp;
    const auto out = tmp.file ("out.wav").getFullPathName();
    tmp.file ("notes.txt").replaceWithText ("not a MIDI file at all");
    // Plain text without the binary header that copyXmlToBinary writes, so this fails as a blob
    // although the tag is the plugin's own. The foreign state below is the opposite case: a
    // well-formed blob whose root tag is wrong.
    tmp.file ("bad.state").replaceWithText ("<AshenVelk/>");
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SomethingElse"), foreign);
    tmp.file ("foreign.state").replaceWithData (foreign.getData(), foreign.getSize());

    struct Row
    {
        const char* what;
        juce::StringArray arguments;
        const char* messagePart;
    };
    const Row rows[] = {
        {"missing input", args ({tmp.file ("none.mid").getFullPathName(), "-o", out}), "no such file"},
        {"a folder as input", args ({tmp.dir.getFullPathName(), "-o", out}), "cannot read input"},
        {"not MIDI", args ({tmp.file ("notes.txt").getFullPathName(), "-o", out}), "not a standard MIDI file"},
        {"unknown preset", args ({demo.getFullPathName(), "-o", out, "--preset", "Nope"}), "--list-presets"},
        {"preset index past the bank", args ({demo.getFullPathName(), "-o", out, "--preset", "29"}), "unknown preset"},
        {"unknown id", args ({demo.getFullPathName(), "-o", out, "--set", "wobble=1"}), "unknown parameter id"},
        {"value out of range", args ({demo.getFullPathName(), "-o", out, "--set", "cutoff=5"}), "20 to 20000"},
        {"not a number", args ({demo.getFullPathName(), "-o", out, "--set", "reso=lots"}), "not a number"},
        {"unknown choice", args ({demo.getFullPathName(), "-o", out, "--set", "o1wave=FLUTE"}), "SAW, PULSE"},
        {"state not a blob",
         args ({demo.getFullPathName(), "-o", out, "--state", tmp.file ("bad.state").getFullPathName()}),
         "not an Ashen Velk state"},
        {"foreign state",
         args ({demo.getFullPathName(), "-o", out, "--state", tmp.file ("foreign.state").getFullPathName()}),
         "not an Ashen Velk state"},
        {"missing state",
         args ({demo.getFullPathName(), "-o", out, "--state", tmp.file ("gone.state").getFullPathName()}),
         "cannot read state"},
        {"unwritable output", args ({demo.getFullPathName(), "-o", tmp.file ("no/such/dir/out.wav").getFullPathName()}),
         "cannot write output"},
        {"bad bits", args ({demo.getFullPathName(), "-o", out, "--bits", "12"}), "16, 24 or 32f"},
        {"no output", args ({demo.getFullPathName()}), "no output file"},
        {"unknown option", args ({demo.getFullPathName(), "-o", out, "--loud"}), "unknown option"},
        {"breakpoint without a value", args ({demo.getFullPathName(), "-o", out, "--automate", "cutoff=0.5"}), "T:V"},
        {"breakpoints out of order", args ({demo.getFullPathName(), "-o", out, "--automate", "cutoff=1:500,0.5:900"}),
         "time order"},
        {"automated value out of range", args ({demo.getFullPathName(), "-o", out, "--automate", "cutoff=0:500,1:5"}),
         "20 to 20000"},
        {"automated unknown id", args ({demo.getFullPathName(), "-o", out, "--automate", "wobble=0:1"}),
         "unknown parameter id"},
        {"program time missing", args ({demo.getFullPathName(), "-o", out, "--program-at", "Init"}), "T=NAME|INDEX"},
        {"unknown program", args ({demo.getFullPathName(), "-o", out, "--program-at", "1=Nope"}), "unknown preset"},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        velk::render::Options options;
        auto error = velk::render::parseArguments (r.arguments, options);
        // A case may be refused while parsing or only while rendering. Rendering runs only if
        // parsing accepted the arguments, so error ends up holding the message of whichever step
        // refused.
        if (error.isEmpty())
            error = velk::render::renderFile (options).error;
        EXPECT_TRUE (error.contains (r.messagePart)) << error;
        EXPECT_FALSE (error.containsChar ('\n'));
        // Runs the same case again through the single entry point, which must report the failure
        // as a nonzero result. The file checks below therefore cover both attempts.
        EXPECT_NE (velk::render::run (r.arguments), 0);
        EXPECT_FALSE (tmp.file ("out.wav").exists());
        // The trailing star also catches names that continue after the extension, such as
        // out.wav.tmp, which the exact check above would miss.
        EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFiles, "*.wav*"), 0) << "no partial output";
    }
}

// Values as a user types them: numbers in the parameter's units, choices by their
// text in any case or by #INDEX; a text that reads both ways is read as the
// choice and says so.
TEST (RenderTool, TypedValuesMeanWhatThePanelShows)
{
    struct Row
    {
        const char* id;
        const char* typed;
        float value;
        bool noted;
    };
    // The o1oct and unison rows show why the # form exists. "0" is the text of the choice at index
    // 2, so o1oct=0 gives 2 with a note, while #0 gives index 0. "-1" cannot be an index, so it
    // gives 1 without a note.
    const Row rows[] = {
        {"cutoff", "1000", 1000.0f, false}, {"cutoff", " 20 ", 20.0f, false}, {"aa", "0.001", 0.001f, false},
        {"o1wave", "PULSE", 1.0f, false},   {"o1wave", "pulse", 1.0f, false}, {"o1wave", "#3", 3.0f, false},
        {"o1wave", "2", 2.0f, true},        {"o1oct", "0", 2.0f, true},       {"o1oct", "-1", 1.0f, false},
        {"o1oct", "#0", 0.0f, false},       {"unison", "2", 1.0f, true},      {"unison", "#2", 2.0f, false},
        {"lshape", "s&h", 4.0f, false},     {"dsync", "1/8D", 4.0f, false},   {"rtype", "Hall", 2.0f, false},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (testing::Message() << r.id << "=" << r.typed);
        // No row expects the value -1, so a resolveValue that returned no error but left value
        // unwritten would fail the comparison below.
        int index = -1;
        float value = -1.0f;
        juce::String note;
        EXPECT_TRUE (velk::render::resolveValue (r.id, r.typed, index, value, note).isEmpty());
        EXPECT_EQ (index, velk::findParam (r.id));
        EXPECT_EQ (value, r.value);
        EXPECT_EQ (note.isNotEmpty(), r.noted) << note;
    }
    int index = -1;
    float value = 0.0f;
    juce::String note;
    // #6 is one past the last index of o1wave, and 1.5 is neither a choice's text nor a whole
    // index; both must be refused with a message that tells what is allowed.
    EXPECT_TRUE (velk::render::resolveValue ("o1wave", "#6", index, value, note).contains ("#0 to #5"));
    EXPECT_TRUE (velk::render::resolveValue ("o1wave", "1.5", index, value, note).contains ("SAW, PULSE"));
}

// A sweep and a program change written on the command line land in the render.
TEST (RenderTool, AutomationAndProgramChangesReachTheSound)
{
    TempFolder tmp;
    // Level in dB of what lies above 3 kHz between two times in seconds. The times are turned into
    // samples at a fixed 48000, so it fits only renders made without a --rate option.
    auto loudnessAbove = [] (const std::vector<float>& x, double from, double to)
    {
        return velk::test::rmsDb (velk::test::highPass (x, 48000.0f, 3000.0f), (size_t) (from * 48000.0),
                                  (size_t) (to * 48000.0));
    };
    const auto swept = tmp.file ("swept.wav");
    // The cutoff holds 200 until 2 s and then climbs to 12000 at 4 s. The windows compared below,
    // 1.0 to 1.5 s and 4.0 to 4.5 s, lie wholly before and wholly after the climb.
    ASSERT_EQ (
        velk::render::run (args ({demo.getFullPathName(), "-o", swept.getFullPathName(), "--bits", "32f", "--tail", "0",
                                  "--set", "fenv=0", "--automate", "cutoff=0:200,2:200,4:12000"})),
        0);
    double rate = 0.0;
    int bits = 0;
    const auto sweep = readWav (swept, rate, bits);
    // Must stop the test rather than just fail: the later window ends at sample 216000, and an
    // unreadable file would give an empty vector.
    ASSERT_GT (sweep.size(), (size_t) (4.5 * 48000.0));
    EXPECT_GT (loudnessAbove (sweep, 4.0, 4.5) - loudnessAbove (sweep, 1.0, 1.5), 30.0f) << "the filter opened on cue";

    const auto changed = tmp.file ("changed.wav");
    // The command line first closes the filter to 200, and the program change at 2 s has to
    // replace that setting. The windows lie a second or so to either side, clear of the change
    // itself.
    ASSERT_EQ (
        velk::render::run (args ({demo.getFullPathName(), "-o", changed.getFullPathName(), "--bits", "32f", "--tail",
                                  "0", "--set", "fenv=0", "--set", "cutoff=200", "--program-at", "2=Init"})),
        0);
    const auto program = readWav (changed, rate, bits);
    ASSERT_GT (program.size(), (size_t) (4.5 * 48000.0));
    EXPECT_GT (loudnessAbove (program, 3.0, 3.5) - loudnessAbove (program, 1.0, 1.5), 20.0f)
        << "Init's open filter took over at 2 s";
}

TEST (RenderTool, RendersTheDemoToAFiniteAudibleWav)
{
    TempFolder tmp;
    const auto out = tmp.file ("demo.wav");
    EXPECT_EQ (velk::render::run (args ({demo.getFullPathName(), "-o", out.getFullPathName(), "--bits", "32f"})), 0);

    double rate = 0.0;
    int bits = 0;
    const auto left = readWav (out, rate, bits);
    EXPECT_EQ (rate, 48000.0);
    EXPECT_EQ (bits, 32);
    // four bars at 100 BPM, then the tail until silence
    EXPECT_GT (left.size(), (size_t) (9.6 * 48000.0));
    // 16 beats of 0.6 s make 9.6 s, or 460800 samples. The upper bound allows 31 s more, so a tail
    // that never ends on silence must still be cut off.
    EXPECT_LT (left.size(), (size_t) (9.6 * 48000.0 + 31.0 * 48000.0));
    EXPECT_TRUE (velk::test::allFinite (left));
    // Measured over the played bars only, so that a long quiet tail cannot pull the average down.
    EXPECT_GT (velk::test::rmsDb (left, 0, (size_t) (9.6 * 48000.0)), -40.0f);
    EXPECT_LE (velk::test::peak (left), 1.0f);
}

// The sources overlap on purpose: the state carries cutoff and reso on top of a preset, and --set
// touches reso again. A cutoff of 777 then shows that the state beats the preset, and a reso of
// 0.25 instead of 0.6 that --set beats the state.
TEST (RenderTool, PresetStateAndSettingsReachTheProcessorInThatOrder)
{
    TempFolder tmp;

    // a state with an edited cutoff and reso, saved by a processor
    const auto source = velk::test::newProcessor();
    for (const auto& [id, v] : {std::pair<const char*, float>{"cutoff", 777.0f}, {"reso", 0.6f}})
        velk::test::setPlain (*source, id, v);
    juce::MemoryBlock blob;
    source->getStateInformation (blob);
    const auto stateFile = tmp.file ("edit.state");
    stateFile.replaceWithData (blob.getData(), blob.getSize());

    velk::render::Options options;
    // Uses the two steps instead of run, because the checks below need the processor that
    // renderFile hands back.
    ASSERT_TRUE (velk::render::parseArguments (
                     args ({demo.getFullPathName(), "-o", tmp.file ("x.wav").getFullPathName(), "--preset",
                            "Cold Strings", "--state", stateFile.getFullPathName(), "--set", "reso=0.25", "--set",
                            "o1wave=PULSE", "--tail", "0.5", "--rate", "44100", "--bits", "16"}),
                     options)
                     .isEmpty());
    const auto result = velk::render::renderFile (options);
    ASSERT_TRUE (result.error.isEmpty()) << result.error;
    ASSERT_NE (result.processor, nullptr);

    auto value = [&result] (const char* id) { return result.processor->apvts.getRawParameterValue (id)->load(); };
    EXPECT_NEAR (value ("cutoff"), 777.0f, 0.01f) << "the state overrides the preset";
    EXPECT_FLOAT_EQ (value ("reso"), 0.25f) << "--set comes last";
    EXPECT_EQ (value ("o1wave"), 1.0f);
    // 40 ticks are 0.05 s here (480 ticks to a beat of 0.6 s), so the last note-off falls at 9.6 -
    // 0.05 = 9.55 s. The 0.5 s tail counts from there, not from the bar line, which gives 10.05 s.
    EXPECT_NEAR (result.seconds, 9.55 + 0.5, 0.01); // the last note-off is 40 ticks before bar 5

    double rate = 0.0;
    int bits = 0;
    // The samples are dropped; only the rate and bit depth written to the file matter here.
    readWav (tmp.file ("x.wav"), rate, bits);
    EXPECT_EQ (rate, 44100.0);
    EXPECT_EQ (bits, 16);
}
