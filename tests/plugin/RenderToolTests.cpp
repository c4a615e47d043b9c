/*
 * Exercises the MIDI-to-WAV render tool through its own entry points, from typed arguments to the
 * file on disk. Arguments pass through parseArguments into Options, renderFile turns those into a
 * result or an error text, and run does both and returns an exit status. Many tests are tables of
 * rows, each run under a SCOPED_TRACE so a failure names its row. Files are made in a temporary
 * folder that goes away with the test, and the demo song in the source tree is only read. Small
 * MIDI files are built byte by byte, and WAV output is read back to check its format and sound.
 */
#include "engine/Presets.h"
#include "render/Render.h"
#include "tests/support/PluginTestSupport.h"
#include "tests/support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <unistd.h>

namespace
{
// The build supplies the path as a macro, so the tests find the demo song whatever directory they
// are started from.
const juce::File sourceDir (VELK_SOURCE_DIR);
const juce::File demo = sourceDir.getChildFile ("tools/demo/demo.mid");

// Ties a scratch folder to a scope. The destructor runs when a failed ASSERT returns early too, so
// no test has to clean up by hand.
struct TempFolder
{
    // createTempFile only picks an unused name; nothing exists on disk until the constructor makes
    // a directory of it.
    juce::File dir = juce::File::createTempFile ("velk-render");
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
    juce::File file (const char* name) const { return dir.getChildFile (name); }
};

juce::StringArray args (std::initializer_list<juce::String> list)
{
    // StringArray copies the strings, so the result outlives the initializer list, whose storage
    // ends with the caller's expression.
    return juce::StringArray (list.begin(), (int) list.size());
}

// A format 0 file: the header with its time division, then one track of these bytes.
juce::MemoryBlock midiFile (int division, std::initializer_list<int> track)
{
    // Only the framing is made correct here: the track bytes go in unchecked, so a caller can put
    // exactly one mistake in an otherwise well-formed file.
    juce::MemoryOutputStream out;
    out.write ("MThd", 4);
    out.writeIntBigEndian (6);
    out.writeShortBigEndian (0);
    out.writeShortBigEndian (1);
    // The cast keeps the low 16 bits, so a division with its top bit set is stored as given:
    // 0xE728 becomes the bytes E7 28, where E7 is -25 (25 frames a second) and 28 is 40 ticks a
    // frame.
    out.writeShortBigEndian ((short) division);
    out.write ("MTrk", 4);
    // The length is that of the bytes really given, so a track that stops inside an event still
    // agrees with its header; the fault lies in the event, not in the chunk size.
    out.writeIntBigEndian ((int) track.size());
    for (const int b : track)
        out.writeByte ((char) b);
    return out.getMemoryBlock();
}

// Returns the first channel only. On a file that is no readable WAV it returns an empty vector and
// leaves rate and bits as the caller set them, which is why callers start them at 0.
std::vector<float> readWav (const juce::File& f, double& rate, int& bits)
{
    juce::WavAudioFormat wav;
    // The stream is released because the reader takes ownership of it; the true makes the format
    // delete it when no reader can be made.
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

// A row may be refused while its arguments are parsed or only once its files are opened. The loop
// tries both stages in turn, so a row needs to state the message and not where it arises.
TEST (RenderTool, BadInputGivesAnErrorAndWritesNothing)
{
    TempFolder tmp;
    const auto out = tmp.file ("out.wav").getFullPathName();
    tmp.file ("notes.txt").replaceWithText ("not a MIDI file at all");
    // Plain XML text without the binary framing that copyXmlToBinary adds, so it fails as a blob.
    // The foreign state below is framed properly but has another root tag, so it must be refused
    // for its content.
    tmp.file ("bad.state").replaceWithText ("<AshenVelk/>");
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SomethingElse"), foreign);
    tmp.file ("foreign.state").replaceWithData (foreign.getData(), foreign.getSize());

    // Files the MIDI file standard does not allow, each otherwise a one-note song.
    const auto write = [&tmp] (const char* name, const juce::MemoryBlock& bytes)
    {
        tmp.file (name).replaceWithData (bytes.getData(), bytes.getSize());
        return tmp.file (name).getFullPathName();
    };
    // The track reads: delta 0, note-on 60 at velocity 100; delta 96, note-off; delta 0, end of
    // track. Only the division of 0 is wrong, which would leave a tick without a length.
    const auto divisionZero =
        write ("division0.mid", midiFile (0, {0, 0x90, 60, 100, 96, 0x80, 60, 0, 0, 0xFF, 0x2F, 0}));
    // The high byte E7 asks for 25 frames a second, but the low byte gives 0 ticks per frame.
    const auto smpteNoTicks =
        write ("smpte.mid", midiFile (0xE700, {0, 0x90, 60, 100, 96, 0x80, 60, 0, 0, 0xFF, 0x2F, 0}));
    // The note-on status is left out, so 60 (0x3C) follows the delta time directly. The header
    // chunk takes 14 bytes and the track header 8, which puts the delta at offset 22 and the stray
    // byte at 23, the position the message must name.
    const auto noStatus = write ("nostatus.mid", midiFile (96, {0, 60, 100, 96, 0x80, 60, 0, 0, 0xFF, 0x2F, 0}));
    // The note-off lacks its velocity byte, and the track ends there.
    const auto cutOff = write ("cutoff.mid", midiFile (96, {0, 0x90, 60, 100, 96, 0x80, 60}));
    // The velocity of the note-on is 0x80. Data bytes stop at 0x7F, so this one can only be a
    // status byte.
    const auto statusAsData = write ("statusdata.mid", midiFile (96, {0, 0x90, 60, 0x80, 0, 0xFF, 0x2F, 0}));
    const auto systemCommon = write ("common.mid", midiFile (96, {0, 0xF2, 0, 0, 0, 0xFF, 0x2F, 0}));
    // Each of the first four delta bytes has its top bit set, meaning that another follows, so the
    // number needs a fifth byte where the standard allows four.
    const auto longNumber = write ("vlq.mid", midiFile (96, {0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 100}));
    // A valid 44-byte file: one quarter note per tick at the slowest tempo (16.8 s),
    // the note-off 2^28 - 1 ticks after the note-on, 4.5 billion seconds away.
    const auto farAway = midiFile (1, {0,    0xFF, 0x51, 3,    0xFF, 0xFF, 0xFF, 0, 0x90, 60,   100,
                                       0xFF, 0xFF, 0xFF, 0x7F, 0x80, 60,   0,    0, 0xFF, 0x2F, 0});
    // 14 bytes of header, 8 of track header and 22 of events. The count guards the hand-written
    // bytes against a slip.
    ASSERT_EQ (farAway.getSize(), 44u);
    const auto far = write ("far.mid", farAway);

    struct Row
    {
        const char* what;
        juce::StringArray arguments;
        const char* messagePart;
    };
    // Apart from the named mistake a row's arguments are good, so the expected text can come only
    // from that mistake. In the tail row the demo's events end at 9.55 s and fit the limit of 12
    // s, but 10 s of tail bring the total to 19.55 s. The index rows depend on the bank holding 29
    // presets and must change when it grows.
    const Row rows[] = {
        {"missing input", args ({tmp.file ("none.mid").getFullPathName(), "-o", out}), "no such file"},
        {"a folder as input", args ({tmp.dir.getFullPathName(), "-o", out}), "cannot read input"},
        {"not MIDI", args ({tmp.file ("notes.txt").getFullPathName(), "-o", out}), "not a standard MIDI file"},
        {"time division 0", args ({divisionZero, "-o", out}), "time division is 0 ticks per quarter note"},
        {"SMPTE division without ticks", args ({smpteNoTicks, "-o", out}), "not one the standard defines"},
        {"data before any status", args ({noStatus, "-o", out}), "track 1, byte 23: data byte 0x3C before any status"},
        {"event cut off", args ({cutOff, "-o", out}), "track 1 ends in the middle of an event"},
        {"status byte as data", args ({statusAsData, "-o", out}), "status byte 0x80 where a data byte belongs"},
        {"system common message", args ({systemCommon, "-o", out}), "0xF2, which a MIDI file cannot hold"},
        {"five-byte delta time", args ({longNumber, "-o", out}), "longer than 4 bytes"},
        {"longer than an hour", args ({far, "-o", out}),
         "longer than the 3600.0 s a render may last; raise the limit "
         "with --max-length SECONDS"},
        {"events and tail past the limit",
         args ({demo.getFullPathName(), "-o", out, "--tail", "10", "--max-length", "12"}), "plus a tail of 10.0 s"},
        {"limit not a time", args ({demo.getFullPathName(), "-o", out, "--max-length", "0"}), "--max-length takes"},
        {"unknown preset", args ({demo.getFullPathName(), "-o", out, "--preset", "Nope"}), "--list-presets"},
        {"preset index past the bank", args ({demo.getFullPathName(), "-o", out, "--preset", "29"}),
         "preset index 29 is out of range: the bank has 29 presets, 0 to 28"},
        {"preset index far past the bank", args ({demo.getFullPathName(), "-o", out, "--preset", "99"}),
         "out of range"},
        {"preset name with a slip", args ({demo.getFullPathName(), "-o", out, "--preset", "Cold Strngs"}),
         "did you mean \"Cold Strings\"?"},
        {"preset name in another case", args ({demo.getFullPathName(), "-o", out, "--preset", "frozen cathedral"}),
         "did you mean \"Frozen Cathedral\"?"},
        {"percent without its sign", args ({demo.getFullPathName(), "-o", out, "--set", "o1shape=50"}),
         "0 to 1 (0 % to 100 %)"},
        {"unit of another parameter", args ({demo.getFullPathName(), "-o", out, "--set", "cutoff=300ms"}),
         "not a number"},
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
        {"program index past the bank", args ({demo.getFullPathName(), "-o", out, "--program-at", "1=40"}),
         "out of range"},
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        velk::render::Options options;
        auto error = velk::render::parseArguments (r.arguments, options);
        // Rendering starts only if parsing found nothing wrong; otherwise options may be half
        // filled, and the parser's message is the one to check.
        if (error.isEmpty())
            error = velk::render::renderFile (options).error;
        EXPECT_TRUE (error.contains (r.messagePart)) << error;
        EXPECT_FALSE (error.containsChar ('\n'));
        // Goes through the whole command again from the raw arguments, so the failure must reach
        // the exit status as well as the error text.
        EXPECT_NE (velk::render::run (r.arguments), 0);
        EXPECT_FALSE (tmp.file ("out.wav").exists());
        // The trailing star also catches a temporary file whose name extends that of the output.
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
    // A choice's value is its index. The text 0 stands at index 2 of o1oct, so a typed 0 gives 2
    // with a note, while #0 gives 0. A typed -1 cannot be an index, so it gives 1 without a note.
    // In the same way 2 for unison means the choice reading 2, at index 1, and #2 means index 2.
    const Row rows[] = {
        {"cutoff", "1000", 1000.0f, false},
        {"cutoff", " 20 ", 20.0f, false},
        {"aa", "0.001", 0.001f, false},
        {"o1wave", "PULSE", 1.0f, false},
        {"o1wave", "pulse", 1.0f, false},
        {"o1wave", "#3", 3.0f, false},
        {"o1wave", "2", 2.0f, true},
        {"o1oct", "0", 2.0f, true},
        {"o1oct", "-1", 1.0f, false},
        {"o1oct", "#0", 0.0f, false},
        {"unison", "2", 1.0f, true},
        {"unison", "#2", 2.0f, false},
        {"lshape", "s&h", 4.0f, false},
        {"dsync", "1/8D", 4.0f, false},
        {"rtype", "Hall", 2.0f, false},
        // as the panel shows them, with or without the space, in any case
        {"o1shape", "50 %", 0.5f, false},
        {"o1shape", "50%", 0.5f, false},
        {"fenv", "-25 %", -0.25f, false},
        {"cutoff", "2.50 kHz", 2500.0f, false},
        {"cutoff", "2.5khz", 2500.0f, false},
        {"cutoff", "800 Hz", 800.0f, false},
        {"aa", "300 ms", 0.3f, false},
        {"ar", "1.50 s", 1.5f, false},
        {"dtime", "375 ms", 375.0f, false},
        {"volume", "-6.0 dB", -6.0f, false},
        {"o2semi", "+7 st", 7.0f, false},
        {"o2fine", "-5 ct", -5.0f, false},
        {"rpre", "20ms", 20.0f, false},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (testing::Message() << r.id << "=" << r.typed);
        int index = -1;
        // No row expects -1, so a call that reports success without writing the value cannot pass.
        float value = -1.0f;
        juce::String note;
        EXPECT_TRUE (velk::render::resolveValue (r.id, r.typed, index, value, note).isEmpty());
        EXPECT_EQ (index, velk::findParam (r.id));
        // The comparison is exact: 2.5khz must give 2500 itself, with no rounding left over from
        // the unit conversion.
        EXPECT_EQ (value, r.value);
        EXPECT_EQ (note.isNotEmpty(), r.noted) << note;
    }
    int index = -1;
    float value = 0.0f;
    juce::String note;
    // The choices of o1wave run from #0 to #5, so #6 is the first index past the end. Below, 1.5
    // is neither a choice's text nor a whole index, and the error must list the choices.
    EXPECT_TRUE (velk::render::resolveValue ("o1wave", "#6", index, value, note).contains ("#0 to #5"));
    EXPECT_TRUE (velk::render::resolveValue ("o1wave", "1.5", index, value, note).contains ("SAW, PULSE"));
}

// Every text the panel shows reads back as the value it shows: within half a
// unit of its last printed digit of the value shown, and the text of that
// value reads back to it again.
TEST (RenderTool, PanelTextsReadBack)
{
    for (int i = 0; i < velk::kNumParams; ++i)
    {
        const auto& row = velk::paramTable()[i];
        // Choices are shown as words, which have no printed digits to measure a rounding error by.
        if (row.choices != nullptr)
            continue;
        // Fractions of the parameter's range, with both ends. The 0.001 lands close to the
        // minimum, where units and decimals may differ: for cutoff it is 20 + 0.001 * 19980 =
        // 39.98.
        for (const float t : {0.0f, 0.001f, 0.1f, 0.25f, 0.5f, 0.77f, 1.0f})
        {
            const float plain = row.minValue + t * (row.maxValue - row.minValue);
            const juce::String shown (velk::valueToText (row, plain));
            SCOPED_TRACE (testing::Message() << row.id << " " << plain << " shown as " << shown);
            int index = -1;
            float value = 0.0f;
            juce::String note;
            ASSERT_TRUE (velk::render::resolveValue (row.id, shown, index, value, note).isEmpty());
            // "2.50 kHz": two decimals of a number that is a thousandth of the value.
            const auto number = shown.initialSectionContainingOnly ("+-0123456789.");
            const int decimals =
                number.containsChar ('.') ? number.fromFirstOccurrenceOf (".", false, false).length() : 0;
            // The scale is recovered from the result, not looked up by unit. For 2.50 kHz the
            // number is 2.5 and the value 2500, so the scale is 1000 and the tolerance 0.5 * 0.01
            // * 1000 = 5 Hz. For 50 % it is 0.01, which allows 0.005. A shown zero gives no ratio,
            // so 1 is used.
            const double scale = number.getDoubleValue() != 0.0 ? value / number.getDoubleValue() : 1.0;
            // The factor 1.0001 leaves room for float rounding when a value lies exactly half a
            // digit away.
            EXPECT_NEAR (value, plain, 0.5 * std::pow (10.0, -decimals) * std::abs (scale) * 1.0001);
            float again = 0.0f;
            ASSERT_TRUE (
                velk::render::resolveValue (row.id, velk::valueToText (row, value), index, again, note).isEmpty());
            // Exact equality: the first reading may round, but showing and reading that value
            // again must not move it further.
            EXPECT_EQ (again, value);
        }
    }
}

// Files the standard allows though they look unusual: running status, and a
// time division in SMPTE frames (25 frames of 40 ticks: 1000 ticks a second).
TEST (RenderTool, UnusualButStandardFilesPlayOnTime)
{
    TempFolder tmp;
    struct Row
    {
        const char* what;
        juce::MemoryBlock bytes;
        double seconds; // of the last event
    };
    // With no tempo event a quarter note lasts 0.5 s, so 96 ticks at division 96 take 0.5 s. In
    // the SMPTE row the delta 8F 50 is 15 * 128 + 80 = 2000 ticks, 2 s at 1000 ticks a second. In
    // the other two rows the bytes 60, 0 reuse the status 0x90, and a note-on with velocity 0 ends
    // the note.
    const Row rows[] = {
        {"running status", midiFile (96, {0, 0x90, 60, 100, 96, 60, 0, 0, 0xFF, 0x2F, 0}), 0.5},
        {"SMPTE division", midiFile (0xE728, {0, 0x90, 60, 100, 0x8F, 0x50, 0x80, 60, 0, 0, 0xFF, 0x2F, 0}), 2.0},
        {"meta event between running status",
         midiFile (96, {0, 0x90, 60, 100, 0, 0xFF, 0x01, 2, 'h', 'i', 96, 60, 0, 0, 0xFF, 0x2F, 0}), 0.5},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        const auto in = tmp.file ("in.mid");
        in.replaceWithData (r.bytes.getData(), r.bytes.getSize());
        velk::render::Options options;
        ASSERT_TRUE (
            velk::render::parseArguments (
                args ({in.getFullPathName(), "-o", tmp.file ("out.wav").getFullPathName(), "--tail", "0"}), options)
                .isEmpty());
        const auto result = velk::render::renderFile (options);
        ASSERT_TRUE (result.error.isEmpty()) << result.error;
        // The tail is 0, so the length is that of the events. It may be off by up to 512 samples
        // at 48 kHz, about 10.7 ms.
        EXPECT_NEAR (result.seconds, r.seconds, 512.0 / 48000.0);
        EXPECT_GT (result.peakDb, -40.0f) << "the note sounded";
    }
}

// The length limit: a file is refused before anything is written when its
// events need more (see the bad inputs), and a tail that runs until silence
// stops at the limit.
TEST (RenderTool, TheLengthLimitCutsATailUntilSilence)
{
    TempFolder tmp;
    velk::render::Options options;
    // No --tail is given, so the render would run until silence and only the limit can end it.
    ASSERT_TRUE (velk::render::parseArguments (args ({demo.getFullPathName(), "-o",
                                                      tmp.file ("out.wav").getFullPathName(), "--max-length", "10"}),
                                               options)
                     .isEmpty());
    EXPECT_EQ (options.maxSeconds, 10.0);
    const auto result = velk::render::renderFile (options);
    ASSERT_TRUE (result.error.isEmpty()) << result.error;
    EXPECT_DOUBLE_EQ (result.seconds, 10.0) << "the demo's last event is at 9.55 s, its tail longer than 0.45 s";
}

TEST (RenderTool, PresetNamesAndIndices)
{
    int index = -1;
    EXPECT_TRUE (velk::render::findPreset ("Cold Strings", index).isEmpty());
    // The index is checked through the bank's own name, so the order of the presets may change.
    // The names are wrapped as UTF-8 because a juce::String made from a plain char pointer expects
    // ASCII.
    EXPECT_EQ (juce::String (juce::CharPointer_UTF8 (velk::presets()[(size_t) index].name)), "Cold Strings");
    EXPECT_TRUE (velk::render::findPreset ("28", index).isEmpty());
    EXPECT_EQ (index, 28);
    // A negative number is treated as an index too, not as a name that was not found.
    EXPECT_TRUE (velk::render::findPreset ("-1", index).contains ("out of range"));
    EXPECT_TRUE (velk::render::findPreset ("Cathedral", index).contains ("did you mean \"Frozen Cathedral\"?"))
        << "a part of a name";
    EXPECT_FALSE (velk::render::findPreset ("Xylophone Orchestra", index).contains ("did you mean"))
        << "nothing near: no guess";
}

// The output is never one of the files read, whatever its name: the same path,
// a symbolic link or a hard link to it. The input stays as it was.
TEST (RenderTool, TheOutputIsNeverTheInput)
{
    TempFolder tmp;
    const auto song = tmp.file ("song.mid");
    // The test offers its input as an output, so it works on a copy; the demo stays out of reach
    // and serves as the reference for the comparison below.
    ASSERT_TRUE (demo.copyFileTo (song));
    ASSERT_TRUE (song.createSymbolicLink (tmp.file ("link.wav"), true));
    // A hard link is a second name for the same file and points to nothing, so comparing resolved
    // paths would not reveal it; the files' identity has to be compared.
    ASSERT_EQ (::link (song.getFullPathName().toRawUTF8(), tmp.file ("hard.wav").getFullPathName().toRawUTF8()), 0);
    const auto state = tmp.file ("sound.state");
    juce::MemoryBlock blob;
    velk::test::newProcessor()->getStateInformation (blob);
    state.replaceWithData (blob.getData(), blob.getSize());

    struct Row
    {
        const char* what;
        juce::StringArray arguments;
        const char* messagePart;
    };
    const Row rows[] = {
        {"same name", args ({song.getFullPathName(), "-o", song.getFullPathName()}), "is the input MIDI file"},
        {"through another folder",
         args (
             {song.getFullPathName(), "-o", tmp.dir.getFullPathName() + "/../" + tmp.dir.getFileName() + "/song.mid"}),
         "is the input MIDI file"},
        {"symbolic link", args ({song.getFullPathName(), "-o", tmp.file ("link.wav").getFullPathName()}),
         "is the input MIDI file"},
        {"hard link", args ({song.getFullPathName(), "-o", tmp.file ("hard.wav").getFullPathName()}),
         "is the input MIDI file"},
        {"the state file",
         args ({song.getFullPathName(), "-o", state.getFullPathName(), "--state", state.getFullPathName()}),
         "is the state file"},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        velk::render::Options options;
        // Parsing accepts these arguments; the clash is found only when renderFile looks at the
        // files.
        ASSERT_TRUE (velk::render::parseArguments (r.arguments, options).isEmpty());
        EXPECT_TRUE (velk::render::renderFile (options).error.contains (r.messagePart));
        EXPECT_EQ (velk::render::run (r.arguments), 1);
        EXPECT_TRUE (song.hasIdenticalContentTo (demo)) << "the input is untouched";
    }

    // Another name is fine, with a warning when it does not say WAV.
    velk::render::Options options;
    // These options are only parsed and asked for warnings, never rendered, so no x.flac appears
    // in the working directory.
    ASSERT_TRUE (velk::render::parseArguments (args ({song.getFullPathName(), "-o", "x.flac"}), options).isEmpty());
    // An ASSERT, because the next line reads the first warning and needs it to exist.
    ASSERT_EQ (velk::render::warnings (options).size(), 1);
    EXPECT_TRUE (velk::render::warnings (options)[0].contains ("does not end in .wav"));
    ASSERT_TRUE (velk::render::parseArguments (args ({song.getFullPathName(), "-o", "x.WAV"}), options).isEmpty());
    EXPECT_TRUE (velk::render::warnings (options).isEmpty());
}

// Ctrl-C, a closed terminal and a polite kill stop the render alike: the exit
// status says which (128 + the signal, 130 for Ctrl-C), no unfinished file is
// left, an existing output is untouched, and the shell's own handling is back.
TEST (RenderTool, SignalsStopTheRenderAndLeaveNoFile)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE (signal);
        // Made anew for each signal, so the file count at the end sees only this round's files.
        TempFolder tmp;
        const auto out = tmp.file ("out.wav");
        out.replaceWithText ("an earlier render");
        int blocks = 0;
        // Passed to run as its progress callback. std::raise returns only after the handler has
        // run, so the signal arrives at a known point, during the twentieth call. Had run
        // installed no handler, the default action would end the whole test program.
        const auto stopSoon = [&blocks, signal] (double)
        {
            if (++blocks == 20)
                std::raise (signal);
        };
        // SIGINT is 2, SIGTERM 15 and SIGHUP 1, so the statuses are 130, 143 and 129.
        EXPECT_EQ (velk::render::run (args ({demo.getFullPathName(), "-o", out.getFullPathName()}), stopSoon),
                   128 + signal);
        EXPECT_LT (blocks, 25) << "stopped at once";
        EXPECT_EQ (out.loadFileAsString(), "an earlier render");
        EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file left";
        // std::signal returns the handler that was in place before, so this asks whether run put
        // the default back.
        EXPECT_EQ (std::signal (signal, SIG_DFL), SIG_DFL);
    }
}

// A sweep and a program change written on the command line land in the render.
TEST (RenderTool, AutomationAndProgramChangesReachTheSound)
{
    TempFolder tmp;
    // Level in dB of what lies above 3 kHz between two times in seconds. The whole signal is
    // filtered before the window is cut, so the filter's start-up falls at the beginning of the
    // file and not inside the window.
    auto loudnessAbove = [] (const std::vector<float>& x, double from, double to)
    {
        return velk::test::rmsDb (velk::test::highPass (x, 48000.0f, 3000.0f), (size_t) (from * 48000.0),
                                  (size_t) (to * 48000.0));
    };
    // The cutoff stays at 200 until 2 s and reaches 12000 at 4 s. The windows compared, 1.0 to 1.5
    // s and 4.0 to 4.5 s, lie clear of the ramp, so its shape does not matter.
    const auto swept = tmp.file ("swept.wav");
    ASSERT_EQ (
        velk::render::run (args ({demo.getFullPathName(), "-o", swept.getFullPathName(), "--bits", "32f", "--tail", "0",
                                  "--set", "fenv=0", "--automate", "cutoff=0:200,2:200,4:12000"})),
        0);
    double rate = 0.0;
    int bits = 0;
    const auto sweep = readWav (swept, rate, bits);
    // The later window ends at 4.5 s, sample 216000, so the file must reach past it before it is
    // measured.
    ASSERT_GT (sweep.size(), (size_t) (4.5 * 48000.0));
    EXPECT_GT (loudnessAbove (sweep, 4.0, 4.5) - loudnessAbove (sweep, 1.0, 1.5), 30.0f) << "the filter opened on cue";

    const auto changed = tmp.file ("changed.wav");
    // Here --set holds the cutoff at 200 from the start and the program change at 2 s has to
    // replace it; the windows lie a second after the start and a second after the change.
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
    // Four bars of four beats at 0.6 s make 9.6 s, or 460800 samples. The upper bound allows 31 s
    // more, so a tail that never falls silent fails here.
    EXPECT_LT (left.size(), (size_t) (9.6 * 48000.0 + 31.0 * 48000.0));
    EXPECT_TRUE (velk::test::allFinite (left));
    // Measured over the music alone, since a long fading tail would pull the average down.
    EXPECT_GT (velk::test::rmsDb (left, 0, (size_t) (9.6 * 48000.0)), -40.0f);
    // A 32-bit float file can hold samples beyond full scale, so an overshoot would show here and
    // not be hidden by clipping in the file format.
    EXPECT_LE (velk::test::peak (left), 1.0f);
}

TEST (RenderTool, PresetStateAndSettingsReachTheProcessorInThatOrder)
{
    TempFolder tmp;

    // a state with an edited cutoff and reso, saved by a processor
    const auto source = velk::test::newProcessor();
    // Two parameters are edited so that both steps show: cutoff is left to the state, while reso
    // is set again on the command line and must lose the state's 0.6.
    for (const auto& [id, v] : {std::pair<const char*, float>{"cutoff", 777.0f}, {"reso", 0.6f}})
        velk::test::setPlain (*source, id, v);
    juce::MemoryBlock blob;
    source->getStateInformation (blob);
    const auto stateFile = tmp.file ("edit.state");
    stateFile.replaceWithData (blob.getData(), blob.getSize());

    velk::render::Options options;
    ASSERT_TRUE (velk::render::parseArguments (
                     args ({demo.getFullPathName(), "-o", tmp.file ("x.wav").getFullPathName(), "--preset",
                            "Cold Strings", "--state", stateFile.getFullPathName(), "--set", "reso=0.25", "--set",
                            "o1wave=PULSE", "--tail", "0.5", "--rate", "44100", "--bits", "16"}),
                     options)
                     .isEmpty());
    const auto result = velk::render::renderFile (options);
    ASSERT_TRUE (result.error.isEmpty()) << result.error;
    // An ASSERT, because the lambda below reads the parameters through this processor.
    ASSERT_NE (result.processor, nullptr);

    auto value = [&result] (const char* id) { return result.processor->apvts.getRawParameterValue (id)->load(); };
    EXPECT_NEAR (value ("cutoff"), 777.0f, 0.01f) << "the state overrides the preset";
    EXPECT_FLOAT_EQ (value ("reso"), 0.25f) << "--set comes last";
    EXPECT_EQ (value ("o1wave"), 1.0f);
    // At 100 BPM a quarter note lasts 0.6 s, and bar 5 starts at 9.6 s. The 40 ticks are 0.05 s,
    // which puts the last event at 9.55 s; with the tail of 0.5 s the length is 10.05 s.
    EXPECT_NEAR (result.seconds, 9.55 + 0.5, 0.01); // the last note-off is 40 ticks before bar 5

    double rate = 0.0;
    int bits = 0;
    // Only the format is wanted, so the samples are dropped. The rate differs from the 48000 used
    // when none is given, so a lost --rate would show.
    readWav (tmp.file ("x.wav"), rate, bits);
    EXPECT_EQ (rate, 44100.0);
    EXPECT_EQ (bits, 16);
}
