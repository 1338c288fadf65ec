/*
 * Checks the single-file writers against readers that do not share this code: soxi, a Python RIFF
 * parser, midicsv and mido. writeAudioFile renders a snapshot into a 32-bit float stereo WAV, and
 * buildExportMidiFile builds a MIDI file that writeMidiFileAtomically writes out. Both writers go
 * through a temporary file and leave only the target behind on success. On a refusal, a
 * cancellation, a failed write or a target that appeared in the meantime, they leave the folder as
 * it was and report a fixed error text. Failing writes are forced by running the writer in a
 * forked child under a file-size limit.
 */
#include "RenderTestSupport.h"
#include "../reference/golden/ExportRulesGolden.h"
#include "export/ExportFiles.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veldmoran;
using test::makeHit;

namespace
{
struct CommandResult
{
    // Stays -1 when the process could not be started.
    int exitCode = -1;
    juce::String output;
};

// Standard output only: soxi warns on its error stream that a float format chunk has no
// extension size, which every reader accepts.
CommandResult run (const juce::StringArray& args)
{
    juce::ChildProcess process;
    CommandResult result;
    if (! process.start (args, juce::ChildProcess::wantStdOut))
        return result;
    result.output = process.readAllProcessOutput();
    // Waits at most 60 s; the exit code is read after the wait.
    process.waitForProcessToFinish (60000);
    result.exitCode = (int) process.getExitCode();
    return result;
}

// Reads a WAV file on its own (RIFF chunks, fmt, LIST INFO, data) and prints
// "format channels rate bits frames ISFT INAM sumOfSquaresLeft sumOfSquaresRight".
const char* wavReader = R"PY(
import struct, sys
import numpy as np
data = open(sys.argv[1], 'rb').read()
assert data[0:4] == b'RIFF' and data[8:12] == b'WAVE'
pos, info, fmt, samples = 12, {}, None, None
while pos + 8 <= len(data):
    cid, size = data[pos:pos+4], struct.unpack('<I', data[pos+4:pos+8])[0]
    body = data[pos+8:pos+8+size]
    if cid == b'fmt ':
        fmt = struct.unpack('<HHIIHH', body[:16])
    elif cid == b'data':
        samples = np.frombuffer(body, dtype='<f4')
    elif cid == b'LIST' and body[:4] == b'INFO':
        p = 4
        while p + 8 <= len(body):
            k, n = body[p:p+4].decode(), struct.unpack('<I', body[p+4:p+8])[0]
            info[k] = body[p+8:p+8+n].split(b'\0')[0].decode()
            p += 8 + n + (n & 1)
    pos += 8 + size + (size & 1)
tag, channels, rate, _, _, bits = fmt
frames = samples.reshape(-1, channels)
print(tag, channels, rate, bits, len(frames), info.get('ISFT', '-'), info.get('INAM', '-'),
      repr(float(np.sum(frames[:, 0].astype(np.float64) ** 2))), repr(float(np.sum(frames[:, 1].astype(np.float64) ** 2))))
)PY";

// Sums in double, as the Python reader does in float64, so both sides agree within the 1e-9
// relative tolerance used below.
double sumOfSquares (const std::vector<float>& v)
{
    double s = 0.0;
    for (const float x : v)
        s += (double) x * (double) x;
    return s;
}

// 4 bars × 8 hits give 32 hits with ids 1 to 32. The role (bar + k) % 6 rotates; each beat 0.5k is
// nudged by 0.01 × (k % 3), so k = 4 lands at 2.01; velocity runs 0.3 + 0.08k from 0.3 to 0.86;
// each hit is locked to the sound of its role index, and only k = 3 has a delay send.
ExportSnapshot grooveWithSounds()
{
    std::vector<RhythmEvent> hits;
    std::uint64_t id = 1;
    for (std::uint32_t bar = 0; bar < 4; ++bar)
        for (int k = 0; k < 8; ++k, ++id)
        {
            const auto role = (RhythmRole) ((bar + (std::uint32_t) k) % 6);
            auto hit = test::lockSound (makeHit (id, bar, 0.5 * k + 0.01 * (k % 3), role, 0.0, 0.3 + 0.08 * k), (int) role);
            hit.fxDelaySend = k == 3 ? 0.4f : 0.0f;
            hits.push_back (hit);
        }
    auto snapshot = test::makePatternSnapshot (4, std::move (hits));
    snapshot.library = test::makeDrumLibrary (44100.0, 4000);
    snapshot.unify = 0.6f;
    // This name appears in the MIDI track name checked by the mido test.
    snapshot.rhythmDnaName = "Night Bus";
    return snapshot;
}

// The first search skips hidden files and the second finds only names that start with a dot, so a
// hidden leftover also shows up and no name is listed twice.
std::vector<juce::String> folderContents (const juce::File& folder)
{
    std::vector<juce::String> names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
        names.push_back (f.getFileName());
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
        names.push_back (f.getFileName());
    std::sort (names.begin(), names.end());
    return names;
}

// Runs the write in a child process whose files may grow to at most `limit` bytes, with
// SIGXFSZ ignored so the crossing write fails instead of ending the process. Returns the
// child's result and error text.
std::pair<bool, juce::String> writeUnderFileSizeLimit (rlim_t limit, const std::function<bool (juce::String&)>& write)
{
    // The child sends its answer back through this pipe.
    int pipeEnds[2];
    if (::pipe (pipeEnds) != 0)
        return { false, "no pipe" };
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close (pipeEnds[0]);
        ::signal (SIGXFSZ, SIG_IGN);
        // Soft and hard limits are equal, so the child cannot raise the limit again.
        rlimit r { limit, limit };
        ::setrlimit (RLIMIT_FSIZE, &r);
        juce::String error;
        const bool ok = write (error);
        // The answer is "1" or "0" followed by the error text.
        const auto text = (ok ? juce::String ("1") : juce::String ("0")) + error;
        const auto* utf8 = text.toRawUTF8();
        [[maybe_unused]] auto written = ::write (pipeEnds[1], utf8, std::strlen (utf8));
        ::_exit (0);
    }
    ::close (pipeEnds[1]);
    // The parent closed its own write end first, so read returns 0 once the child exits; with that
    // end left open the loop would wait forever.
    std::string received;
    char buffer[256];
    for (ssize_t n; (n = ::read (pipeEnds[0], buffer, sizeof (buffer))) > 0;)
        received.append (buffer, (std::size_t) n);
    ::close (pipeEnds[0]);
    int status = 0;
    ::waitpid (child, &status, 0);
    // An empty answer means the child ended before writing, for example by a signal.
    if (received.empty())
        return { false, "child gave no answer" };
    return { received[0] == '1', juce::String (received.substr (1)) };
}
} // namespace

TEST (ExportWavFile, IndependentReaderSeesFloatStereoAtTheRateAndLength)
{
    struct Row
    {
        double rate, bpm;
        int numerator, denominator;
        ExportAudioPart part;
    };
    // The rows vary the rate, tempo, metre and part written.
    const Row rows[] { { 48000.0, 120.0, 4, 4, ExportAudioPart::Mix },
                       { 44100.0, 93.0, 7, 8, ExportAudioPart::Backbeat },
                       { 96000.0, 171.5, 3, 4, ExportAudioPart::Texture } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rate);
        test::TempFolder folder;
        const auto snapshot = grooveWithSounds();
        ExportSettings settings;
        settings.sampleRate = row.rate;
        settings.bpm = row.bpm;
        settings.numerator = row.numerator;
        settings.denominator = row.denominator;
        // The INAM tag read back equals this name without its .wav extension.
        const auto target = folder.child ("KESTRAVOL-9-loop.wav");
        std::vector<float> fractions;
        juce::String error = "stale";
        // The progress callback collects every fraction reported.
        ASSERT_TRUE (writeAudioFile (snapshot, settings, row.part, target, {}, [&] (float f) { fractions.push_back (f); }, &error))
            << error;
        EXPECT_TRUE (error.isEmpty());
        // Only the target remains, so no temporary file is left.
        EXPECT_EQ (folderContents (folder.get()), std::vector<juce::String> { "KESTRAVOL-9-loop.wav" });
        ASSERT_FALSE (fractions.empty());
        // Progress ends at exactly 1.0 and never goes down.
        EXPECT_EQ (fractions.back(), 1.0f);
        EXPECT_TRUE (std::is_sorted (fractions.begin(), fractions.end()));

        // The expected length comes from the same frame-count rules the writer uses.
        const auto frames = *computeExportFrameCount (snapshot, settings);
        const auto soxi = run ({ "soxi", "-r", target.getFullPathName() }).output.trim() + " "
                          + run ({ "soxi", "-c", target.getFullPathName() }).output.trim() + " "
                          + run ({ "soxi", "-b", target.getFullPathName() }).output.trim() + " "
                          + run ({ "soxi", "-e", target.getFullPathName() }).output.trim() + " "
                          + run ({ "soxi", "-s", target.getFullPathName() }).output.trim();
        // soxi reports rate, channels, bits, encoding and frame count; these must read as float
        // stereo at the row's rate with that count.
        EXPECT_EQ (soxi, juce::String ((int) row.rate) + " 2 32 Floating Point PCM " + juce::String (frames));

        const auto python = run ({ "/usr/bin/python3", "-c", wavReader, target.getFullPathName() });
        ASSERT_EQ (python.exitCode, 0) << python.output;
        const auto fields = juce::StringArray::fromTokens (python.output.trim(), " ", "");
        ASSERT_EQ (fields.size(), 9) << python.output;
        EXPECT_EQ (fields[0], "3"); // IEEE float
        EXPECT_EQ (fields[1], "2");
        EXPECT_EQ (fields[2], juce::String ((int) row.rate));
        EXPECT_EQ (fields[3], "32");
        EXPECT_EQ (fields[4], juce::String (frames));
        EXPECT_EQ (fields[5], "KESTRAVOL");
        EXPECT_EQ (fields[6], "KESTRAVOL-9-loop");
        // The file holds exactly what the renderer gives.
        const auto memory = test::renderToMemory (snapshot, settings, row.part);
        EXPECT_GT (sumOfSquares (memory.channels[0]), 1.0);
        EXPECT_NEAR (fields[7].getDoubleValue(), sumOfSquares (memory.channels[0]), 1e-9 * sumOfSquares (memory.channels[0]));
        EXPECT_NEAR (fields[8].getDoubleValue(), sumOfSquares (memory.channels[1]), 1e-9 * sumOfSquares (memory.channels[1]));
    }
}

TEST (ExportWavFile, RefusalsLeaveNothingBehind)
{
    test::TempFolder folder;
    const auto snapshot = grooveWithSounds();
    juce::String error;

    ExportSettings tooLong;
    // A limit of 1000 frames lies far below the length of a four-bar loop.
    tooLong.frameLimit = 1000;
    EXPECT_FALSE (writeAudioFile (snapshot, tooLong, ExportAudioPart::Mix, folder.child ("a.wav"), {}, {}, &error));
    EXPECT_EQ (error, "Export exceeds the configured frame limit");

    // The parent folder does not exist, so the temporary file cannot be created.
    EXPECT_FALSE (writeAudioFile (snapshot, ExportSettings {}, ExportAudioPart::Mix, folder.child ("missing/a.wav"), {}, {}, &error));
    EXPECT_EQ (error, "Could not create temporary WAV file");

    int asked = 0;
    // The cancel callback answers true from its fourth call on, so the render stops partway.
    EXPECT_FALSE (writeAudioFile (snapshot, ExportSettings {}, ExportAudioPart::Mix, folder.child ("b.wav"),
                                  [&] { return ++asked > 3; }, {}, &error));
    EXPECT_EQ (error, "Export cancelled");
    // None of the three refusals left a file behind.
    EXPECT_TRUE (folderContents (folder.get()).empty());
}

TEST (ExportWavFile, ATargetCreatedWhileRenderingIsLeftAlone)
{
    test::TempFolder folder;
    const auto target = folder.child ("KESTRAVOL-1-stem-anchor.wav");
    bool created = false;
    juce::String error;
    EXPECT_FALSE (writeAudioFile (grooveWithSounds(), ExportSettings {}, ExportAudioPart::Anchor, target, {},
                                  [&] (float f) {
                                      // Once progress reaches one half, another file is put at the
                                      // target path, which the writer must then leave as it is.
                                      if (f >= 0.5f && ! created)
                                          created = target.replaceWithText ("another program's file");
                                  },
                                  &error));
    EXPECT_TRUE (created);
    // The error text names the target's file name.
    EXPECT_EQ (error, "Export target appeared while rendering: KESTRAVOL-1-stem-anchor.wav");
    EXPECT_EQ (target.loadFileAsString(), "another program's file");
    // The folder holds only that other file, so the temporary file was removed.
    EXPECT_EQ (folderContents (folder.get()), std::vector<juce::String> { "KESTRAVOL-1-stem-anchor.wav" });
}

TEST (ExportWavFile, AWriteFailingMidFileOrOnTheLastBytesLeavesNothingBehind)
{
    // A full write done first gives the size the limits below are set against; over 3 MB makes
    // half the size fall well inside the audio data.
    test::TempFolder reference;
    const auto snapshot = grooveWithSounds();
    ASSERT_TRUE (writeAudioFile (snapshot, ExportSettings {}, ExportAudioPart::Mix, reference.child ("x.wav"), {}, {}, nullptr));
    const auto fullSize = (rlim_t) reference.child ("x.wav").getSize();
    ASSERT_GT (fullSize, 3000000u);

    struct Row
    {
        const char* name;
        rlim_t limit;
        bool existing;
        const char* text;
    };
    const Row rows[] {
        { "mid-file", fullSize / 2, false, "Could not write rendered audio" },
        { "mid-file, a file of the same name there", fullSize / 2, true, "Could not write rendered audio" },
        // Every chunk fits the stream's buffer; only the final write-out of the last bytes fails.
        { "last bytes", fullSize - 100, false, "Could not write rendered audio" },
        { "room for all of it", fullSize, false, "" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        test::TempFolder folder;
        const auto target = folder.child ("x.wav");
        // With an older file at the target, a failed write must leave that file unchanged.
        if (row.existing)
            ASSERT_TRUE (target.replaceWithText ("an older export"));
        // The write runs in the child; its result and error text come back through the pipe.
        const auto [ok, error] = writeUnderFileSizeLimit (row.limit, [&] (juce::String& text) {
            return writeAudioFile (snapshot, ExportSettings {}, ExportAudioPart::Mix, target, {}, {}, &text);
        });
        EXPECT_EQ (error, row.text);
        EXPECT_EQ (ok, juce::String (row.text).isEmpty());
        if (row.existing)
            EXPECT_EQ (target.loadFileAsString(), "an older export");
        else
            EXPECT_EQ (target.existsAsFile(), ok);
        // The folder holds one entry only when the target exists, so no temporary file survives a
        // failure.
        EXPECT_EQ (folderContents (folder.get()).size(), target.exists() ? 1u : 0u);
    }
}

TEST (ExportMidiFile, MidicsvSeesOneTrackWithTempoMetreAndEachHit)
{
    // Each case gives a hit's bar, beat, microtiming and velocity along with the ticks and
    // velocity byte it should produce.
    for (const auto& c : test::midiCases)
    {
        SCOPED_TRACE (juce::String (c.bar) + ":" + juce::String (c.beat) + " " + juce::String (c.microtiming));
        // One Backbeat hit, which is written as note 38.
        auto snapshot = test::makePatternSnapshot ((std::uint32_t) c.loopBars,
                                                   { makeHit (5, (std::uint32_t) c.bar, c.beat, RhythmRole::Backbeat, c.microtiming, c.velocity) });
        ExportSettings settings;
        settings.numerator = c.numerator;
        settings.denominator = c.denominator;
        settings.bpm = 120.0;
        test::TempFolder folder;
        const auto target = folder.child ("KESTRAVOL-5.mid");
        juce::String error = "stale";
        const auto midi = buildExportMidiFile (snapshot, settings, &error);
        ASSERT_TRUE (midi.has_value()) << error;
        EXPECT_TRUE (error.isEmpty());
        ASSERT_TRUE (writeMidiFileAtomically (*midi, target, &error)) << error;
        EXPECT_EQ (folderContents (folder.get()), std::vector<juce::String> { "KESTRAVOL-5.mid" });

        const auto csv = run ({ "midicsv", target.getFullPathName() });
        ASSERT_EQ (csv.exitCode, 0);
        juce::StringArray lines;
        lines.addLines (csv.output.trim());
        lines.trim();
        int k = 0;
        // k is log2 of the denominator, rounded down: for 8, k steps to 1, 2, 3 and stops because
        // 8 >> 4 is 0; 6 gives 2.
        while (c.denominator >> (k + 1) > 0 && (1 << k) < c.denominator)
            ++k;
        // The file must hold exactly this stream: format 1, one track, 960 ticks a quarter, a
        // "KESTRAVOL" title, Tempo 500000 (120 bpm), the metre with k as the power of two, one
        // note and End_track.
        const juce::StringArray expected {
            "0, 0, Header, 1, 1, 960",
            "1, 0, Start_track",
            "1, 0, Title_t, \"KESTRAVOL\"",
            "1, 0, Tempo, 500000",
            "1, 0, Time_signature, " + juce::String (c.numerator) + ", " + juce::String (k) + ", 1, 96",
            "1, " + juce::String (c.tick) + ", Note_on_c, 0, 38, " + juce::String (c.velocityByte),
            "1, " + juce::String (c.offTick) + ", Note_off_c, 0, 38, 0",
            "1, " + juce::String (c.endTick) + ", End_track",
            "0, 0, End_of_file",
        };
        EXPECT_EQ (lines.joinIntoString ("\n"), expected.joinIntoString ("\n"));
    }
}

TEST (ExportMidiFile, MidoSeesEveryAudibleHitOfAGroove)
{
    auto snapshot = grooveWithSounds();
    // A muted role is left out of the MIDI file, so no Ghost hit may appear.
    snapshot.roleMute[(std::size_t) RhythmRole::Ghost] = true;
    ExportSettings settings;
    settings.bpm = 97.0;
    settings.numerator = 7;
    settings.denominator = 8;
    test::TempFolder folder;
    const auto target = folder.child ("groove.mid");
    const auto midi = buildExportMidiFile (snapshot, settings);
    ASSERT_TRUE (midi.has_value());
    ASSERT_TRUE (writeMidiFileAtomically (*midi, target));

    const char* reader = R"PY(
import sys, mido
f = mido.MidiFile(sys.argv[1])
print(f.type, len(f.tracks), f.ticks_per_beat)
t = 0
for m in f.tracks[0]:
    t += m.time
    if m.type == 'set_tempo': print('tempo', m.tempo)
    elif m.type == 'time_signature': print('metre', m.numerator, m.denominator)
    elif m.type == 'track_name': print('name', m.name)
    elif m.type == 'note_on': print('on', t, m.channel, m.note, m.velocity)
    elif m.type == 'end_of_track': print('end', t)
)PY";
    const auto result = run ({ "/usr/bin/python3", "-c", reader, target.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    juce::StringArray got;
    got.addLines (result.output.trim());

    // Expected straight from the hits: 7/8 is 3.5 quarter notes a bar, 960 ticks each.
    juce::StringArray expected { "1 1 960", "name KESTRAVOL - Night Bus", "tempo 618557", "metre 7 8" };
    std::vector<std::pair<long long, juce::String>> notes;
    const int noteOf[] { 36, 38, 42, 37, 39, 70 };
    for (const auto& e : snapshot.pattern.events)
    {
        if (e.role == RhythmRole::Ghost)
            continue;
        // Position in quarters wraps at 14 (4 bars × 3.5): bar 2, k = 2 is at beat 1.02, giving
        // 3.5 × (0.255 + 2) = 7.8925 quarters, tick 7577, and velocity 0.46 × 127 rounds to 58.
        const double p = std::fmod (3.5 * (0.25 * e.beat + e.bar) + e.microtiming, 14.0);
        const auto tick = std::llrint (p * 960.0);
        notes.push_back ({ tick, "on " + juce::String (tick) + " 0 " + juce::String (noteOf[(int) e.role]) + " "
                                     + juce::String (std::clamp<long long> (std::llrint (e.velocity * 127.0), 1, 127)) });
    }
    // A stable sort by tick keeps pattern order for hits on the same tick, the order the file must
    // list them in.
    std::stable_sort (notes.begin(), notes.end(), [] (auto& a, auto& b) { return a.first < b.first; });
    for (const auto& n : notes)
        expected.add (n.second);
    // 14 quarters × 960 puts End_track at tick 13440; the tempo of 618557 µs is 60000000 / 97
    // rounded.
    expected.add ("end 13440");
    EXPECT_EQ (got.joinIntoString ("\n"), expected.joinIntoString ("\n"));
    EXPECT_EQ (notes.size(), 32u - 6u); // six of the 32 hits are Ghost hits
}

TEST (ExportMidiFile, RefusalsAndFailures)
{
    auto snapshot = grooveWithSounds();
    ExportSettings settings;
    settings.frameLimit = 100; // MIDI renders no audio, yet the limit holds
    juce::String error;
    EXPECT_FALSE (buildExportMidiFile (snapshot, settings, &error).has_value());
    EXPECT_EQ (error, "Export exceeds the configured frame limit");

    const auto midi = buildExportMidiFile (snapshot, ExportSettings {});
    ASSERT_TRUE (midi.has_value());
    test::TempFolder folder;
    // The parent folder does not exist, so the temporary MIDI file cannot be created.
    EXPECT_FALSE (writeMidiFileAtomically (*midi, folder.child ("none/x.mid"), &error));
    EXPECT_EQ (error, "Could not create temporary MIDI file");

    const auto target = folder.child ("x.mid");
    // A target that already exists is refused and left with its old text.
    ASSERT_TRUE (target.replaceWithText ("older"));
    EXPECT_FALSE (writeMidiFileAtomically (*midi, target, &error));
    EXPECT_EQ (error, "Export target appeared while rendering: x.mid");
    EXPECT_EQ (target.loadFileAsString(), "older");
    EXPECT_EQ (folderContents (folder.get()).size(), 1u);

    const auto other = folder.child ("y.mid");
    // A 60-byte limit cuts this write short; y.mid must not appear, so the folder still holds only
    // x.mid.
    const auto [ok, text] = writeUnderFileSizeLimit (60, [&] (juce::String& e) { return writeMidiFileAtomically (*midi, other, &e); });
    EXPECT_FALSE (ok);
    EXPECT_EQ (text, "Could not write MIDI data");
    EXPECT_EQ (folderContents (folder.get()).size(), 1u);
}

TEST (ExportMidiFile, EveryNoteLastsOneTickOnAGridOfSixteenthBeatsReadBackByMido)
{
    // Pairs every note-off with the note-on of its note before it and prints "on off" per note.
    const char* reader = R"PY(
import sys, mido
f = mido.MidiFile(sys.argv[1])
t, open_notes = 0, {}
for m in f.tracks[0]:
    t += m.time
    if m.type == 'note_on' and m.velocity > 0:
        open_notes.setdefault(m.note, []).append(t)
    elif m.type == 'note_off' or (m.type == 'note_on' and m.velocity == 0):
        print(open_notes[m.note].pop(0), t)
print('open', sum(len(v) for v in open_notes.values()))
)PY";
    struct Row
    {
        int numerator, denominator;
        int halfTicksPerStep; // a sixteenth of a beat, barQuarters / 64 quarter notes, in half ticks
    };
    // A 7/8 bar is 3.5 quarters, so one step is 3.5 / 64 × 960 = 52.5 ticks, or 105 half ticks; in
    // 4/4 a step is 60 ticks, or 120 half ticks.
    for (const auto& row : { Row { 7, 8, 105 }, Row { 4, 4, 120 } })
    {
        SCOPED_TRACE (juce::String (row.numerator) + "/" + juce::String (row.denominator));
        // Two bars with a hit on every sixteenth of a beat, the roles taking turns.
        std::vector<RhythmEvent> hits;
        for (std::uint32_t bar = 0; bar < 2; ++bar)
            for (int k = 0; k < 64; ++k)
                hits.push_back (makeHit (bar * 64 + (std::uint64_t) k + 1, bar, k / 16.0, (RhythmRole) (k % 6)));
        const auto snapshot = test::makePatternSnapshot (2, std::move (hits));
        ExportSettings settings;
        settings.numerator = row.numerator;
        settings.denominator = row.denominator;
        test::TempFolder folder;
        const auto target = folder.child ("grid.mid");
        const auto midi = buildExportMidiFile (snapshot, settings);
        ASSERT_TRUE (midi.has_value());
        ASSERT_TRUE (writeMidiFileAtomically (*midi, target));

        const auto result = run ({ "/usr/bin/python3", "-c", reader, target.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        juce::StringArray lines;
        lines.addLines (result.output.trim());
        // 128 note lines plus the final "open" count.
        ASSERT_EQ (lines.size(), 129);
        EXPECT_EQ (lines[128], "open 0");
        for (int i = 0; i < 128; ++i)
        {
            // Hit i sits at i steps; a half tick goes to the even neighbour, as the file writer rounds.
            const int halfTicks = i * row.halfTicksPerStep;
            // In 7/8, hit 1 at 105 half ticks is 52.5 and goes to 52, which is even; hit 3 at 315
            // is 157.5 and goes to 158.
            int on = halfTicks / 2;
            if (halfTicks % 2 != 0 && on % 2 != 0)
                ++on;
            // Each note-off comes exactly one tick after its note-on.
            EXPECT_EQ (lines[i], juce::String (on) + " " + juce::String (on + 1)) << "hit " << i;
        }
    }
}
