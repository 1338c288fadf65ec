/*
 * Tests the processor's state chunk writer and reader from end to end. Most tests save a chunk
 * from a GatedProcessor, decode it with chunkTree, edit the ValueTree, wrap it again with toChunk
 * and restore it. They then check the published rhythm, seed, parameters, texture target, sample
 * lists and status text. A refused chunk is checked against an Observed snapshot taken before the
 * restore, and many tests require a restore followed by a save to give back the restored bytes
 * exactly. Tests that start a sample import use the processor's results gate (shut, open,
 * waitForFinished) to hold the import's result until the restore's own effects have been checked.
 */
#include <gtest/gtest.h>

#include "model/BuiltInStyles.h"
#include "model/PatternGenerator.h"
#include "processor/Regeneration.h"
#include "model/RhythmDnaText.h"
#include "processor/StateChunk.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "GatedProcessor.h"
#include "StateChunkBytes.h"
#include "support/AudioFixtures.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

using namespace veldmoran;

namespace
{
using test::chunkTree;
using test::save;
using test::toChunk;

// Hands the whole block to the processor as a host would. The size is cast to int because
// setStateInformation takes an int length.
void restore (VeldmoranAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

juce::String paramText (const juce::ValueTree& tree, const char* id)
{
    // Scans the top-level children in order and returns the first PARAM whose id matches, as text.
    // A comparison therefore sees exactly what the writer wrote, for example "2.0" rather than 2.
    for (const auto& child : tree)
        if (child.hasType ("PARAM") && child.getProperty ("id").toString() == id)
            return child.getProperty ("value").toString();
    // No written value equals this marker, so a missing parameter fails an equality check instead
    // of matching an empty value.
    return "<absent>";
}

juce::ValueTree customOf (const juce::ValueTree& tree)
{
    // Gives an invalid ValueTree when the chunk has no custom element, as JUCE's getChildWithName
    // does for an absent child.
    return tree.getChildWithName (stateIds::customState);
}

// A chunk that once broke the restore; empty, with a failure, when it cannot be read.
juce::MemoryBlock fixtureChunk (const char* name)
{
    // Starts empty, so a fixture that cannot be read is restored as an empty block, which
    // RejectedChunksChangeNothing shows the processor refuses.
    juce::MemoryBlock chunk;
    // ADD_FAILURE records a failure without stopping the test, so the rest of the test still runs
    // on the empty chunk.
    if (! juce::File (KV_PROCESSOR_FIXTURES).getChildFile (name).loadFileAsData (chunk))
        ADD_FAILURE() << "no fixture " << name;
    return chunk;
}

// Members are built in declaration order: the temporary folder first, then the home built from it,
// then the processor with its presets folder inside it. The processor therefore starts under the
// temporary home, and destruction runs in reverse order.
class ProcessorStateTest : public ::testing::Test
{
protected:
    test::TempFolder folder;
    test::ScopedHome home { folder.get() };
    test::GatedProcessor processor { folder.child ("presets").getFullPathName() };

    // Reads the plain, unnormalized value the parameter tree holds, which is exactly what a
    // restore stored there.
    float rawValue (const juce::String& id) { return processor.getParameterTree().getRawParameterValue (id)->load(); }

    // Goes through the parameter as a host edit does, so listeners fire and the processor reacts
    // as it would in use; this is how the tests make a regeneration pending.
    void setParameter (const juce::String& id, float plainValue)
    {
        auto* p = processor.getParameterTree().getParameter (id);
        // The plain value is converted to 0..1 first, because setValueNotifyingHost takes a
        // normalized value.
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    // A chunk of this processor, edited before it is restored.
    juce::ValueTree savedTree() { return chunkTree (save (processor)); }

    // Returns the shared published rhythm. Tests hold it to read its generation, pattern and
    // recipe.
    std::shared_ptr<const PublishedRhythm> rhythm() { return processor.getPublishedRhythm(); }
};

// The five things a refused chunk must leave as they were, compared together so one EXPECT reports
// any change with the chunk's index.
struct Observed
{
    std::uint64_t rhythmGeneration;
    std::shared_ptr<const TextureTarget> target;
    juce::String status;
    std::uint64_t seed;
    float density;

    bool operator== (const Observed& o) const
    {
        // The target is compared by pointer, so republishing even an equal texture target counts
        // as a change. The density is compared exactly, as a float.
        return rhythmGeneration == o.rhythmGeneration && target == o.target && status == o.status && seed == o.seed
               && density == o.density;
    }
};
} // namespace

// ---------------------------------------------------------------- writer

TEST_F (ProcessorStateTest, ChunkWrappingAndLayout)
{
    // A fresh processor at its defaults, so the layout checked below is that of an untouched
    // instance.
    const auto block = save (processor);
    // More than nine bytes means the eight-byte header, at least one byte of XML and the trailing
    // zero are all present.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    // The four magic bytes come first; RejectedChunksChangeNothing shows that changing the first
    // one makes the chunk refused.
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The little-endian length at offset 4 counts only the XML text. It excludes the eight header
    // bytes and the final zero: an XML text of 1000 bytes gives a 1009-byte block.
    EXPECT_EQ ((std::size_t) juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    // The XML is read from just past the header up to the terminating zero checked above.
    const juce::String text (juce::CharPointer_UTF8 ((const char*) bytes + 8));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    // The whole document is written on one line, so any newline in a value must appear as a
    // character reference.
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_TRUE (text.contains ("&#10;")); // the rhythm model's line breaks

    const auto tree = chunkTree (block);
    EXPECT_EQ (tree.getType().toString(), "VELDMORAN_PARAMETERS");
    // The custom element is written as the last child, after every PARAM.
    const auto custom = tree.getChild (tree.getNumChildren() - 1);
    EXPECT_EQ (custom.getType().toString(), "VELDMORAN_CUSTOM_STATE");
    // Attribute order is pinned, because byte-for-byte round trips depend on the writer emitting
    // the same order each time.
    EXPECT_EQ (custom.getPropertyName (0).toString(), "version");
    EXPECT_EQ (custom.getPropertyName (1).toString(), "seed64");
    EXPECT_EQ (custom.getPropertyName (2).toString(), "rhythmDNA");
    EXPECT_EQ (custom.getProperty ("version").toString(), "10");
    EXPECT_EQ (custom.getProperty ("seed64").toString(), "1");
    // A fresh instance holds the House built-in model, serialized exactly as serializeRhythmDna
    // prints it.
    EXPECT_EQ (custom.getProperty ("rhythmDNA").toString().toStdString(),
               serializeRhythmDna (makeBuiltInRhythmDna (RhythmStyle::House)));

    // A fresh instance: no overrides, no sounds; LONG_FORM, PATTERN and TEXTURE_TARGET in that order.
    juce::StringArray types;
    for (const auto& child : custom)
        types.add (child.getType().toString());
    EXPECT_EQ (types.joinIntoString (","), "LONG_FORM,PATTERN,TEXTURE_TARGET");
    // Each published pattern event is written as one child of PATTERN.
    EXPECT_EQ (customOf (tree).getChildWithName (stateIds::pattern).getNumChildren(),
               (int) rhythm()->pattern->events.size());
    // A fresh texture target has no source, written as an empty name rather than left out.
    EXPECT_EQ (custom.getChildWithName (stateIds::textureTarget).getProperty ("sourceName").toString(), "");
    // paramText returns the written text, so this checks the formatting of the default "bars"
    // value as well as the value.
    EXPECT_EQ (paramText (tree, "bars"), "2.0");
}

TEST_F (ProcessorStateTest, PendingChangeIsRegeneratedBeforeWriting)
{
    // Each of these edits marks a regeneration as pending; none has run yet when the save starts.
    setParameter ("density", 0.9f);
    setParameter ("bars", 5.0f); // endless
    setParameter ("seed", 16777215.0f);
    ASSERT_TRUE (processor.isRegeneratePending());

    // Saving must run the pending regeneration first, so the chunk describes the rhythm that is
    // actually published.
    const auto tree = savedTree();
    EXPECT_FALSE (processor.isRegeneratePending());
    const auto recipe = rhythm()->recipe;
    ASSERT_NE (recipe, nullptr);
    EXPECT_EQ (recipe->seed(), 16777215u);
    // A "bars" value of 5 gives a recipe length of 0, which the writer copies into LONG_FORM
    // below.
    EXPECT_EQ (recipe->settings().length, 0);

    const auto longForm = customOf (tree).getChildWithName (stateIds::longForm);
    EXPECT_EQ (longForm.getProperty ("length").toString(), "0");
    // The activity written in LONG_FORM must equal the recipe's double exactly, so no digits may
    // be lost in the text.
    EXPECT_EQ (longForm.getProperty ("activity").toString().getDoubleValue(), recipe->settings().activity);
    EXPECT_EQ (paramText (tree, "bars").getDoubleValue(), 5.0);
    EXPECT_EQ (paramText (tree, "seed").getDoubleValue(), 16777215.0);
    EXPECT_EQ (customOf (tree).getProperty ("seed64").toString(), "16777215");
    // The density written in the chunk is the recipe's activity narrowed to float, not the live
    // parameter value checked on the next line.
    EXPECT_EQ ((float) paramText (tree, "density").getDoubleValue(), (float) recipe->settings().activity);
    EXPECT_NEAR (rawValue ("density"), 0.9f, 1.0e-6f); // the live tree is untouched
}

TEST_F (ProcessorStateTest, SaveRestoreSaveGivesTheSameBytes)
{
    // Non-default values for several kinds of parameter (continuous, role mute, role sample), so
    // the round trip covers more than the defaults.
    setParameter ("chaos", 0.37f);
    setParameter ("species", 0.81f);
    setParameter ("roleMuteGhost", 1.0f);
    setParameter ("roleSampleTexture", 12.0f);
    const auto first = save (processor);

    // Restoring into the same instance, then saving, must reproduce the chunk byte for byte.
    restore (processor, first);
    EXPECT_EQ (save (processor), first);

    // A second processor with its own presets folder, so it shares nothing with the fixture's
    // processor except the temporary home.
    test::GatedProcessor fresh { folder.child ("presets2").getFullPathName() };
    restore (fresh, first);
    const auto again = save (fresh);
    EXPECT_EQ (again, first);
    // Beyond equal bytes, the fresh instance must publish an equal pattern, the same number of
    // overrides and equal long-form settings.
    EXPECT_EQ (*fresh.getPublishedRhythm()->pattern, *rhythm()->pattern);
    EXPECT_EQ (fresh.getPublishedRhythm()->recipe->overrides().size(), rhythm()->recipe->overrides().size());
    EXPECT_EQ (fresh.getPublishedRhythm()->recipe->settings(), rhythm()->recipe->settings());
}

TEST_F (ProcessorStateTest, EveryFieldRestoresExactly)
{
    auto tree = savedTree();
    auto custom = customOf (tree);

    // Hits whose doubles need all 17 digits.
    auto pattern = custom.getChildWithName (stateIds::pattern);
    // Replaces the saved pattern with a single hand-made hit in a two-bar pattern.
    pattern.removeAllChildren (nullptr);
    pattern.setProperty ("bars", 2, nullptr);
    RhythmEvent hit;
    hit.id = 99;
    hit.bar = 1;
    // Doubles such as 1/3 and 0.1 + 0.2 (which is 0.30000000000000004) need all 17 significant
    // digits to read back as the same double.
    hit.beat = 1.0 / 3.0;
    hit.role = RhythmRole::Subdivision;
    hit.velocity = 0.1 + 0.2;
    hit.microtiming = -1.0 / 70.0;
    // A sixteen-character id; SampleEntriesStatusAndHandOver shows that a seventeen-character one
    // makes its entry ignored.
    hit.sampleId = "0123456789abcdef";
    hit.lockVelocity = true;
    hit.textureDecay = 0.123f;
    hit.fxReverbSend = 0.456f;
    juce::ValueTree event (stateIds::event);
    // Uses the writer's own event serializer, so the test edits the chunk in the same form a save
    // would produce.
    writeEventState (event, hit, true);
    pattern.appendChild (event, nullptr);

    // Overrides of every kind.
    auto longForm = custom.getChildWithName (stateIds::longForm);
    // Length 128 with mode 1 and family 7, which the assertions below expect to read back as
    // FreeRandom and FillDriven.
    longForm.setProperty ("length", 128, nullptr);
    longForm.setProperty ("mode", 1, nullptr);
    longForm.setProperty ("family", 7, nullptr);
    // exactDoubleVar writes the double in the same form the writer uses for doubles, keeping all
    // its digits.
    longForm.setProperty ("activity", exactDoubleVar (0.1 + 0.2), nullptr);
    // One override of each kind: a user-drawn event, a suppressed event, and a locked event placed
    // at the same absolute bar as the suppressed one.
    std::vector<LongFormOverride> overrides (3);
    overrides[0].absoluteBar = 5;
    overrides[0].userDrawn = true;
    overrides[0].event = hit;
    // An override's own event carries bar 0; its position comes from absoluteBar, and the resave
    // below writes no "bar" attribute for it.
    overrides[0].event.bar = 0;
    // This id is above the largest signed 64-bit value, so the reader must parse ids as unsigned
    // to keep it.
    overrides[0].event.id = 0x8000000000000001ull;
    overrides[1].absoluteBar = 6;
    overrides[1].suppressed = true;
    overrides[1].event.id = 1234;
    overrides[1].event.role = RhythmRole::Anchor;
    overrides[2].absoluteBar = 6;
    overrides[2].event.id = 1235;
    overrides[2].event.lockWhole = true;
    overrides[2].event.beat = 2.5;
    // Index 1 places the overrides between LONG_FORM and PATTERN in the custom element.
    custom.addChild (makeOverridesState (overrides), 1, nullptr);

    // seed64 is set to text directly, as a chunk would hold it.
    custom.setProperty ("seed64", "4242", nullptr);
    auto target = custom.getChildWithName (stateIds::textureTarget);
    // The rms is written as the exact double of a float, so reading it back as a float gives 0.3f
    // exactly.
    target.setProperty ("rms", exactDoubleVar ((double) 0.3f), nullptr);
    target.setProperty ("referenceDerived", "1", nullptr);
    target.setProperty ("sourceName", "Reference loop", nullptr);

    // Restoring the edited tree must publish everything set above without regenerating the
    // pattern.
    restore (processor, toChunk (tree));

    const auto restored = rhythm();
    ASSERT_NE (restored->recipe, nullptr);
    EXPECT_EQ (processor.getSeed(), 4242u);
    EXPECT_EQ (restored->recipe->seed(), 4242u);
    EXPECT_EQ (restored->recipe->settings().length, 128);
    EXPECT_EQ (restored->recipe->settings().mode, LongFormMode::FreeRandom);
    EXPECT_EQ (restored->recipe->settings().family, GrooveFamily::FillDriven);
    // The activity comes back narrowed to float and widened again: 0.30000000000000004 becomes the
    // float nearest to it.
    EXPECT_EQ (restored->recipe->settings().activity, (double) (float) (0.1 + 0.2));
    ASSERT_EQ (restored->recipe->overrides().size(), 3u);
    // The user-drawn override's whole event, including the top-bit id, must compare equal to the
    // one written.
    EXPECT_EQ (restored->recipe->overrides()[0].event, overrides[0].event);
    EXPECT_TRUE (restored->recipe->overrides()[0].userDrawn);
    EXPECT_TRUE (restored->recipe->overrides()[1].suppressed);
    EXPECT_TRUE (restored->recipe->overrides()[2].event.lockWhole);

    ASSERT_EQ (restored->pattern->barCount, 2u);
    ASSERT_EQ (restored->pattern->events.size(), 1u);
    // The restored hit compares equal field by field to the original, including the locks, texture
    // decay and reverb send.
    EXPECT_EQ (restored->pattern->events[0], hit);

    const auto published = processor.getPublishedTextureTarget();
    // The texture target is published separately from the rhythm and is read through its own
    // getter.
    EXPECT_EQ (published->rms, 0.3f);
    EXPECT_TRUE (published->referenceDerived);
    EXPECT_EQ (processor.getTextureTargetName(), "Reference loop");

    // And it writes back what it read.
    const auto resaved = customOf (savedTree());
    // Resaving must write the velocity with the same digits exactDoubleVar gives, so nothing is
    // rounded on the way through.
    EXPECT_EQ (resaved.getChildWithName (stateIds::pattern).getChild (0).getProperty ("velocity").toString(),
               exactDoubleVar (0.1 + 0.2).toString());
    EXPECT_EQ (resaved.getChildWithName (stateIds::longFormOverrides).getNumChildren(), 3);
    EXPECT_FALSE (resaved.getChildWithName (stateIds::longFormOverrides).getChild (0).hasProperty ("bar"));
}

// Each number our writer writes reads back as itself, so a restore followed by a save gives back
// the bytes that were restored: a host sees no change where nothing changed.
TEST_F (ProcessorStateTest, SavedNumbersReadBackExactlyAndSaveAgainByteForByte)
{
    // The smallest positive subnormal double, a case the restore handles differently from the
    // other values here.
    const double smallestSubnormal = std::numeric_limits<double>::denorm_min();
    const double values[] { 0.0020833333333333333, -0.0041666666666666666, 1e-300, smallestSubnormal, 0.1, 123.456 };
    // Each value is tried in its own restore; SCOPED_TRACE tags any failure with the value that
    // caused it.
    for (const double value : values)
    {
        SCOPED_TRACE (value);
        // A new tree is taken from the processor on each pass, so each pass restores a chunk with
        // only its own hit in it.
        auto tree = savedTree();
        auto pattern = customOf (tree).getChildWithName (stateIds::pattern);
        pattern.removeAllChildren (nullptr);
        RhythmEvent hit;
        hit.id = 7;
        hit.beat = 0.5;
        hit.role = RhythmRole::Backbeat;
        hit.microtiming = value;
        // The value is also used as the velocity only when it lies within 0..1; otherwise the
        // velocity is 0.5, so only the microtiming carries the value.
        hit.velocity = value >= 0.0 && value <= 1.0 ? value : 0.5;
        juce::ValueTree event (stateIds::event);
        writeEventState (event, hit, true);
        pattern.appendChild (event, nullptr);
        // After this restore the processor holds the edited state, and the later saves in this
        // pass write from it.
        restore (processor, toChunk (tree));

        // A subnormal is written as 0, which the framework's reader of older chunks also gives.
        const double held = std::fpclassify (value) == FP_SUBNORMAL ? 0.0 : value;
        ASSERT_EQ (rhythm()->pattern->events.size(), 1u);
        // The microtiming is compared exactly, so a value such as 1e-300 must keep all its digits
        // through the text.
        EXPECT_EQ (rhythm()->pattern->events[0].microtiming, held);
        if (value >= 0.0 && value <= 1.0)
        {
            EXPECT_EQ (rhythm()->pattern->events[0].velocity, held);
        }

        // The round trip through a fresh instance and back must give the same bytes at each save,
        // for the subnormal case as well.
        const auto first = save (processor);
        test::GatedProcessor fresh { folder.child ("presets2").getFullPathName() };
        restore (fresh, first);
        EXPECT_EQ (fresh.getPublishedRhythm()->pattern->events[0].microtiming, held);
        const auto second = save (fresh);
        EXPECT_EQ (second, first);
        // Restoring the second save into the first processor must also save again unchanged.
        restore (processor, second);
        EXPECT_EQ (save (processor), first);
    }
}

// ---------------------------------------------------------------- refused chunks

TEST_F (ProcessorStateTest, RejectedChunksChangeNothing)
{
    // A status text set by hand, so any restore that gets as far as setting a status would be
    // seen.
    processor.setStatusText ("Before");
    const auto good = save (processor);
    // Taken once; every chunk below must leave all five values exactly as they are here.
    const auto before = Observed { rhythm()->generation, processor.getPublishedTextureTarget(), "Before",
                                   processor.getSeed(), rawValue ("density") };

    std::vector<juce::MemoryBlock> chunks;
    // An empty block.
    chunks.emplace_back();
    chunks.emplace_back (good.getData(), 8);                  // header only
    chunks.emplace_back (good.getData(), good.getSize() / 2); // truncated XML
    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    chunks.push_back (wrongMagic);
    auto zeroLength = good;
    // Zeroes the four length bytes, so the header claims no XML at all.
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    chunks.push_back (zeroLength);
    auto negativeLength = good;
    // All four length bytes set to 0xff read as -1 when taken as a signed little-endian 32-bit
    // value.
    std::memset (static_cast<char*> (negativeLength.getData()) + 4, 0xff, 4);
    chunks.push_back (negativeLength);
    // A well-formed chunk whose root has a type other than the processor's, so it must be refused
    // on its root type.
    juce::ValueTree other ("OTHER_PLUGIN");
    other.setProperty ("x", 1, nullptr);
    chunks.push_back (toChunk (other));
    juce::MemoryBlock notXml;
    // JUCE's own XML-to-binary wrapper is used, then the four bytes after its eight-byte header
    // are overwritten with "<<<<", so the header stays but the text cannot parse.
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("x"), notXml);
    std::memcpy (static_cast<char*> (notXml.getData()) + 8, "<<<<", 4);
    chunks.push_back (notXml);
    juce::String nested;
    // Five thousand opening root tags that are never closed.
    for (int i = 0; i < 5000; ++i)
        nested << "<VELDMORAN_PARAMETERS>";
    juce::MemoryBlock deep;
    // The four magic characters, then the length, then the text, with no trailing zero.
    deep.append ("VC2!", 4);
    const int length = nested.getNumBytesAsUTF8();
    // Appends the int's bytes in machine order, which is the little-endian field the header needs
    // on little-endian machines.
    deep.append (&length, 4);
    deep.append (nested.toRawUTF8(), (size_t) length);
    chunks.push_back (deep);

    // Each chunk is tried against the same processor; the message names the index of any chunk
    // that changed something.
    for (std::size_t i = 0; i < chunks.size(); ++i)
    {
        restore (processor, chunks[i]);
        const auto after = Observed { rhythm()->generation, processor.getPublishedTextureTarget(),
                                      processor.getStatusText(), processor.getSeed(), rawValue ("density") };
        EXPECT_TRUE (after == before) << "chunk " << i;
    }
    // A null pointer with a non-zero size must be refused without being read, leaving the status
    // set above.
    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (processor.getStatusText(), "Before");
}

TEST_F (ProcessorStateTest, MalformedUtf8IsRefusedBeforeParsing)
{
    processor.setStatusText ("Before");
    const auto good = save (processor);
    const auto before = Observed { rhythm()->generation, processor.getPublishedTextureTarget(), "Before",
                                   processor.getSeed(), rawValue ("density") };

    // Found by the state fuzzer: runs of FF bytes that the framework's XML reader over-ran.
    juce::MemoryBlock found;
    // The fuzz corpus folder is named by the build; the size check shows the fixture is the
    // expected file.
    ASSERT_TRUE (juce::File (KESTRAVOL_FUZZ_CORPUS "/state_restore/state-chunk-invalid-utf8.bin").loadFileAsData (found));
    ASSERT_EQ (found.getSize(), 748u);
    std::vector<juce::MemoryBlock> chunks { found };

    // Our own chunk with one malformed sequence written over a parameter value's digits.
    const auto text = std::string (static_cast<const char*> (good.getData()), good.getSize());
    // Points just past the first value=" in the chunk, at the first character of a parameter
    // value's text.
    const auto at = text.find ("value=\"") + 7;
    // at is the result of find plus 7, so a failed find gives npos + 7, which wraps around in
    // unsigned arithmetic; comparing with that same expression detects the failure.
    ASSERT_NE (at, std::string::npos + 7);
    // Five malformed UTF-8 sequences of different kinds and lengths.
    for (const std::string bad : { "\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82" })
    {
        auto chunk = good;
        // The bytes are written over existing ones rather than inserted, so the header's length
        // stays true and only the encoding is wrong.
        std::memcpy (static_cast<char*> (chunk.getData()) + at, bad.data(), bad.size());
        chunks.push_back (chunk);
    }

    for (std::size_t i = 0; i < chunks.size(); ++i)
    {
        restore (processor, chunks[i]);
        const auto after = Observed { rhythm()->generation, processor.getPublishedTextureTarget(),
                                      processor.getStatusText(), processor.getSeed(), rawValue ("density") };
        EXPECT_TRUE (after == before) << "chunk " << i;
        // A refused chunk must also leave the state the writer sees, so saving afterwards still
        // gives the good chunk's bytes.
        EXPECT_EQ (save (processor), good) << "chunk " << i;
    }

    // Well-formed text beyond ASCII is still a state.
    auto tree = chunkTree (good);
    auto target = customOf (tree).getChildWithName (stateIds::textureTarget);
    ASSERT_TRUE (target.isValid());
    // A name with multi-byte UTF-8 characters. It is well formed, so the reader must accept it.
    const auto name = juce::String::fromUTF8 ("Caf\xc3\xa9 \xf0\x9d\x84\x9e");
    target.setProperty ("sourceName", name, nullptr);
    restore (processor, toChunk (tree));
    // Reaching this status shows the restore accepted the chunk; with no sounds in it, it asks for
    // samples to be dropped.
    EXPECT_EQ (processor.getStatusText(), "State restored; drop samples to play");
    const auto resaved = customOf (chunkTree (save (processor))).getChildWithName (stateIds::textureTarget);
    // The name must survive the write and the read unchanged.
    EXPECT_EQ (resaved.getProperty ("sourceName").toString(), name);
}

TEST_F (ProcessorStateTest, DeeplyNestedChunksAreRefusedBeforeParsing)
{
    processor.setStatusText ("Before");
    const auto good = save (processor);
    const auto before = Observed { rhythm()->generation, processor.getPublishedTextureTarget(), "Before",
                                   processor.getSeed(), rawValue ("density") };

    // Found by fault runs: "/>" in text or in attribute values hid ten thousand levels, and the
    // framework's reader recursed once per level until the stack ran out.
    std::vector<juce::MemoryBlock> chunks;
    for (const char* name : { "state-chunk-nesting-close-in-text.bin", "state-chunk-nesting-close-in-attribute.bin" })
    {
        juce::MemoryBlock found;
        ASSERT_TRUE (juce::File (KV_PROCESSOR_FIXTURES).getChildFile (name).loadFileAsData (found)) << name;
        chunks.push_back (found);
    }
    // Our own chunk with levels hidden behind a comment holding "/>" inside the custom element.
    auto text = std::string (static_cast<const char*> (good.getData()) + 8, good.getSize() - 8);
    const auto at = text.find ("<VELDMORAN_CUSTOM_STATE");
    ASSERT_NE (at, std::string::npos);
    // Thirty thousand "/>" inside a comment, then thirty thousand opening custom tags, all placed
    // just before the real custom element.
    std::string hidden = "<!--";
    for (int i = 0; i < 30000; ++i)
        hidden += "/>";
    hidden += "-->";
    for (int i = 0; i < 30000; ++i)
        hidden += "<VELDMORAN_CUSTOM_STATE>";
    text.insert (at, hidden);
    juce::MemoryBlock padded;
    padded.append ("VC2!", 4);
    // The length is taken as a 32-bit value so that exactly four bytes are appended after the
    // magic.
    const auto length = (std::int32_t) text.size();
    padded.append (&length, 4);
    padded.append (text.data(), text.size());
    chunks.push_back (padded);

    for (std::size_t i = 0; i < chunks.size(); ++i)
    {
        restore (processor, chunks[i]);
        const auto after = Observed { rhythm()->generation, processor.getPublishedTextureTarget(),
                                      processor.getStatusText(), processor.getSeed(), rawValue ("density") };
        EXPECT_TRUE (after == before) << "chunk " << i;
        // As with the other refused chunks, the saved bytes must still be those of the good state.
        EXPECT_EQ (save (processor), good) << "chunk " << i;
    }
}

TEST_F (ProcessorStateTest, ChunksWithMoreEntityReferencesThanWeWriteAreRefused)
{
    processor.setStatusText ("Before");
    const auto good = save (processor);
    const auto before = Observed { rhythm()->generation, processor.getPublishedTextureTarget(), "Before",
                                   processor.getSeed(), rawValue ("density") };

    // Found by fault runs: a root attribute of 1 MB of "&amp;", seconds in the framework's reader.
    std::vector<juce::MemoryBlock> chunks;
    juce::MemoryBlock found;
    ASSERT_TRUE (
        juce::File (KV_PROCESSOR_FIXTURES).getChildFile ("state-chunk-entity-attribute-1mb.bin").loadFileAsData (found));
    chunks.push_back (found);
    // Written by our own writer: a path one character longer than any system names, all escaped.
    auto tree = chunkTree (good);
    juce::ValueTree sample (stateIds::sample);
    // 32,768 ampersands, each of which the writer escapes as an entity reference.
    sample.setProperty ("path", juce::String::repeatedString ("&", 32768), nullptr);
    customOf (tree).appendChild (sample, nullptr);
    // toChunk writes the tree with the processor's own writer, so this chunk is one the writer
    // itself can produce, and the reader still refuses it.
    chunks.push_back (toChunk (tree));
    // A model text with a long run before many line breaks, each of them appended to all before it.
    tree = chunkTree (good);
    // A long run of text followed by six thousand newlines, each written as a character reference.
    customOf (tree).setProperty ("rhythmDNA",
                                 juce::String::repeatedString ("x", 300000) + juce::String::repeatedString ("\n", 6000),
                                 nullptr);
    chunks.push_back (toChunk (tree));

    for (std::size_t i = 0; i < chunks.size(); ++i)
    {
        restore (processor, chunks[i]);
        const auto after = Observed { rhythm()->generation, processor.getPublishedTextureTarget(),
                                      processor.getStatusText(), processor.getSeed(), rawValue ("density") };
        EXPECT_TRUE (after == before) << "chunk " << i;
        EXPECT_EQ (save (processor), good) << "chunk " << i;
    }
}

namespace
{
// The longest text serializeRhythmDna writes: every limit at its widest, every number the
// longest it prints (17 digits and a three-digit exponent), id and name all quotes to escape.
RhythmDna widestRhythmDna()
{
    // Prints with 17 digits and a three-digit exponent, the longest form serializeRhythmDna writes
    // for a number.
    const double longest = 4.9406564584124654e-324;
    auto dna = makeBuiltInRhythmDna (RhythmStyle::House);
    // Every character of the id and the name is a double quote, each of which must be escaped in
    // the attribute.
    dna.id.assign (RhythmDna::maxIdentityBytes, '"');
    dna.name.assign (RhythmDna::maxIdentityBytes, '"');
    dna.stepsPerBar = RhythmDna::maxStepsPerBar;
    // The maximum number of positions, each given its index as its step and the longest number in
    // every probability.
    dna.resizePositions (RhythmDna::maxPositions);
    for (std::size_t i = 0; i < dna.positions.size(); ++i)
    {
        dna.positions[i].step = (std::uint32_t) i;
        dna.positions[i].probability = longest;
        dna.positions[i].roleProbability.fill (longest);
    }
    for (std::size_t r = 0; r < rhythmRoleCount; ++r)
    {
        dna.velocityDistributions[r].assign (RhythmDna::maxDistributionSize, WeightedValue { longest, longest });
        // The negative value in microtiming adds a minus sign, making those numbers one character
        // longer still.
        dna.microtimingDistributions[r].assign (RhythmDna::maxDistributionSize, WeightedValue { -longest, longest });
    }
    dna.barDensity.fill (longest);
    dna.barSilenceProbability.fill (longest);
    dna.fillProbability.fill (longest);
    dna.repeatProbability = longest;
    dna.fillIntensity = longest;
    return dna;
}
} // namespace

TEST_F (ProcessorStateTest, WidestValuesOurWriterWritesStillRestore)
{
    // The longest path Windows names, of characters that are all escaped: the named entities,
    // and U+3042, three bytes each in UTF-8, the dearest for the framework's reader.
    juce::String specials ("/");
    // Repeats the five characters XML escapes with named entities until the string reaches the
    // 32,767-character bound, then cuts it to exactly that length.
    while (specials.length() < 32767)
        specials << "&'\"<>";
    const juce::String paths[] = {
        specials.substring (0, 32767),
        "/" + juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0x3042), 32766),
    };
    const auto base = savedTree();
    for (const auto& path : paths)
    {
        // Each path here is made of characters that take one UTF-16 code unit each, so this count
        // is also the path's length in code units.
        ASSERT_EQ (path.length(), 32767);
        // Where the writer puts its sounds: before the pattern.
        auto tree = base.createCopy();
        auto custom = customOf (tree);
        juce::ValueTree sample (stateIds::sample);
        sample.setProperty ("path", path, nullptr);
        sample.setProperty ("missing", "1", nullptr);
        // Inserted at the index of PATTERN, so the sample comes just before the pattern; that is
        // where the writer puts it, so the resave can match byte for byte.
        custom.addChild (sample, custom.indexOf (custom.getChildWithName (stateIds::pattern)), nullptr);
        const auto chunk = toChunk (tree);
        // restoreAndSettle restores the chunk and waits for the processor to settle, so the sample
        // lists checked below are final.
        ASSERT_TRUE (processor.restoreAndSettle (chunk));
        EXPECT_EQ (processor.getReferencedSamplePaths(), std::vector<juce::String> { path });
        EXPECT_EQ (processor.getMissingSamplePaths(), std::vector<juce::String> { path });
        // A byte-identical save shows the long path was kept whole and in the writer's own
        // position.
        EXPECT_EQ (save (processor), chunk);
    }

    // The model text: long, with a line break (written as a reference) on every line.
    const auto dna = widestRhythmDna();
    // The model must pass its own validation, so the widest case is a legal model, not one the
    // reader may simply reject.
    ASSERT_TRUE (dna.validate());
    const auto text = serializeRhythmDna (dna);
    // What the reader's bound counts on: under 640,000 bytes and 601 references.
    EXPECT_LT (text.size(), 640000u);
    // Each newline and each double quote in the text becomes one reference in the written
    // attribute.
    EXPECT_EQ (std::count (text.begin(), text.end(), '\n') + std::count (text.begin(), text.end(), '"'), 601);
    auto tree = savedTree();
    // The text is set through fromUTF8 with its byte length, so no byte of it is lost on the way
    // into the tree.
    customOf (tree).setProperty ("rhythmDNA", juce::String::fromUTF8 (text.data(), (int) text.size()), nullptr);
    const auto chunk = toChunk (tree);
    restore (processor, chunk);
    // After the restore the processor must hold the very model that was serialized.
    EXPECT_EQ (processor.getCurrentRhythmDna(), dna);
    // The resave must write back the same text, byte for byte.
    EXPECT_EQ (customOf (chunkTree (save (processor))).getProperty ("rhythmDNA").toString().toStdString(), text);
}

TEST_F (ProcessorStateTest, TenThousandMissingSoundsRestoreAndSave)
{
    // Found by fault runs: 10,000 missing sounds took seconds to restore and to save.
    juce::MemoryBlock found;
    ASSERT_TRUE (
        juce::File (KV_PROCESSOR_FIXTURES).getChildFile ("state-chunk-10k-missing-sounds.bin").loadFileAsData (found));
    // Deliveries counted before the restore, so the restore's own import can be found by its
    // index.
    const auto recorded = processor.deliveryCount();
    ASSERT_TRUE (processor.restoreAndSettle (found));

    // Once the import has landed the lists are the ones it reports: the folder it was never
    // handed is no longer named, the identities' files come after the other missing ones.
    std::vector<juce::String> numbered;
    // Ten thousand numbered paths, all under a folder that does not exist.
    for (int i = 0; i < 10000; ++i)
        numbered.push_back ("/nonexistent/s" + juce::String (i) + ".wav");
    std::vector<juce::String> referenced { "C:\\Samples\\snare.wav", "/nonexistent/kick.wav" };
    referenced.insert (referenced.end(), numbered.begin(), numbered.end());
    std::vector<juce::String> missing { "/tmp" };
    missing.insert (missing.end(), numbered.begin(), numbered.end());
    // The missing list puts the folder first, then the numbered files, then the two files that
    // carry identities.
    missing.insert (missing.end(), { "C:\\Samples\\snare.wav", "/nonexistent/kick.wav" });
    EXPECT_EQ (processor.getReferencedSamplePaths(), referenced);
    EXPECT_EQ (processor.getMissingSamplePaths(), missing);
    const auto identities = processor.getSoundIdentities();
    ASSERT_EQ (identities.size(), 2u);
    EXPECT_EQ (identities[0].id, "fedcba9876543210");
    EXPECT_EQ (identities[1].id, "0123456789abcdef");
    EXPECT_EQ (processor.getUnavailableSoundCount(), 2);
    EXPECT_EQ (processor.getStatusText(), "State restored; 2 sounds unavailable");
    // The restore starts exactly one import, whose result is looked at below.
    ASSERT_EQ (processor.deliveryCount(), recorded + 1);
    const auto [library, report] = processor.delivery (recorded);
    EXPECT_TRUE (report.restoring);
    ASSERT_NE (library, nullptr);
    // None of these files exists, so the delivered library has no samples.
    EXPECT_TRUE (library->samples.empty());
    // "/tmp" is a folder: never handed to the import.
    EXPECT_EQ (report.missingFiles.size(), 10002u);

    // The writer lists the identities first, then every other path once, all marked missing.
    const auto saved = save (processor);
    std::vector<juce::String> written;
    for (const auto& child : customOf (chunkTree (saved)))
        if (child.hasType (stateIds::sample))
        {
            EXPECT_EQ (child.getProperty ("missing").toString(), "1");
            written.push_back (child.getProperty ("path").toString());
        }
    // The written paths are the referenced list in its order, each once.
    EXPECT_EQ (written, referenced);

    // Restoring the chunk the processor saved, then saving again, must give the same bytes.
    ASSERT_TRUE (processor.restoreAndSettle (saved));
    EXPECT_EQ (save (processor), saved);
    EXPECT_EQ (processor.getReferencedSamplePaths(), referenced);
    EXPECT_EQ (processor.getStatusText(), "State restored; 2 sounds unavailable");
}

TEST_F (ProcessorStateTest, SoundsOnAMissingDriveAreCountedOnce)
{
    // Found by fault runs: a window over this project froze, every snapshot comparing each
    // missing path with each saved identity. Its 2,003 sounds (2,002 with an identity, one a
    // folder) are all missing here, before the import has looked for them and after.
    const auto found = fixtureChunk ("state-chunk-2k-sounds-on-a-missing-drive.bin");
    // Shuts the gate, so the restore's import result is held and the count can be read before the
    // import has looked for any file.
    processor.results.shut();
    restore (processor, found);
    // All 2,003 entries count as missing before the import has run, because the restore itself
    // looks for no file.
    EXPECT_EQ (processor.makeDisplaySnapshot().missingSoundCount, 2003);
    EXPECT_EQ (processor.getStatusText(), "Restoring sample library locally...");
    processor.results.open();
    // Opening the gate lets the held result through; this waits until it has been taken.
    ASSERT_TRUE (processor.imports.waitForFinished (1));
    EXPECT_EQ (processor.makeDisplaySnapshot().missingSoundCount, 2003);
    // Once the import has reported, the status counts only the 2,002 sounds with an identity.
    EXPECT_EQ (processor.getStatusText(), "State restored; 2002 sounds unavailable");

    // Every other change of the lists brings the count along.
    processor.clearSounds();
    EXPECT_EQ (processor.makeDisplaySnapshot().missingSoundCount, 0);
    ASSERT_TRUE (processor.restoreAndSettle (found));
    EXPECT_EQ (processor.makeDisplaySnapshot().missingSoundCount, 2003);
    auto withoutCustom = chunkTree (found);
    withoutCustom.removeChild (customOf (withoutCustom), nullptr);
    // A chunk with no custom element carries no sounds, so restoring it must bring the count back
    // to zero.
    restore (processor, toChunk (withoutCustom));
    EXPECT_EQ (processor.makeDisplaySnapshot().missingSoundCount, 0);
}

TEST_F (ProcessorStateTest, APathLongerThanAnySystemNamesLeavesOutItsOneEntry)
{
    // Found by fault runs: one sound named by 100,000 "/." segments took seconds under the
    // processor mutex in the framework's path clean-up. The entry is left out as an unreadable
    // one is; the sounds beside it restore as ever.
    processor.results.shut();
    // The fixture's over-long entry is dropped before the import, so only the three readable paths
    // remain referenced.
    restore (processor, fixtureChunk ("state-chunk-path-of-100k-dot-segments.bin"));
    EXPECT_EQ (processor.getReferencedSamplePaths(),
               (std::vector<juce::String> { "/tmp", "C:\\Samples\\snare.wav", "/nonexistent/kick.wav" }));
    processor.results.open();
    ASSERT_TRUE (processor.imports.waitForFinished (1));
    // The first delivery is this restore's import, because the gate held it until here.
    const auto [library, report] = processor.delivery (0);
    EXPECT_EQ (report.missingFiles,
               (std::vector<juce::String> { "C:\\Samples\\snare.wav", "/nonexistent/kick.wav" }));
    EXPECT_EQ (processor.getMissingSamplePaths(),
               (std::vector<juce::String> { "/tmp", "C:\\Samples\\snare.wav", "/nonexistent/kick.wav" }));
    std::vector<juce::String> written;
    for (const auto& child : customOf (chunkTree (save (processor))))
        if (child.hasType (stateIds::sample))
            written.push_back (child.getProperty ("path").toString());
    // The writer writes neither the dropped entry nor "/tmp", only the two files.
    EXPECT_EQ (written, (std::vector<juce::String> { "C:\\Samples\\snare.wav", "/nonexistent/kick.wav" }));
}

TEST_F (ProcessorStateTest, PathsAreBoundedInUtf16CodeUnits)
{
    // Windows names paths of up to 32,767 UTF-16 code units; a character beyond U+FFFF takes two.
    const auto drum = juce::String::charToString ((juce::juce_wchar) 0x1f941);
    const struct
    {
        const char* name;
        juce::String path;
        bool kept;
    } cases[] = {
        { "at the bound", "/" + juce::String::repeatedString ("x", 32766), true },
        { "at the bound in pairs", "/" + juce::String::repeatedString (drum, 16383), true },
        { "one past", "/" + juce::String::repeatedString ("x", 32767), false },
        { "one past by a pair, in 16,385 characters", "/" + juce::String::repeatedString (drum, 16383) + "x", false },
        { "a name undone 100,000 times", "/tmp" + juce::String::repeatedString ("/a/..", 100000) + "/kick.wav", false },
    };
    const auto base = savedTree();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Where the writer puts its sounds: before the pattern.
        auto tree = base.createCopy();
        auto custom = customOf (tree);
        juce::ValueTree sample (stateIds::sample);
        sample.setProperty ("path", c.path, nullptr);
        sample.setProperty ("missing", "1", nullptr);
        custom.addChild (sample, custom.indexOf (custom.getChildWithName (stateIds::pattern)), nullptr);
        const auto chunk = toChunk (tree);
        // Each case restores into the same processor; a dropped path must not leave the previous
        // case's sounds behind.
        ASSERT_TRUE (processor.restoreAndSettle (chunk));
        if (c.kept)
        {
            EXPECT_EQ (processor.getReferencedSamplePaths(), std::vector<juce::String> { c.path });
            EXPECT_EQ (save (processor), chunk);
        }
        else
        {
            // A dropped entry leaves no sound at all, so the status asks for samples to be
            // dropped.
            EXPECT_TRUE (processor.getReferencedSamplePaths().empty());
            EXPECT_EQ (processor.getStatusText(), "State restored; drop samples to play");
            // Saving writes the base tree unchanged, showing the dropped entry left nothing
            // behind.
            EXPECT_EQ (save (processor), toChunk (base));
        }
    }

    // A left-out identity claims no id: a later entry with that id still restores.
    auto tree = base.createCopy();
    // The first entry is one code unit past the bound and is dropped; the second is ordinary and
    // has the same id.
    for (const auto& path : { "/" + juce::String::repeatedString ("x", 32767), juce::String ("/nonexistent/kick.wav") })
    {
        juce::ValueTree sample (stateIds::sample);
        sample.setProperty ("path", path, nullptr);
        sample.setProperty ("id", "0123456789abcdef", nullptr);
        sample.setProperty ("sourceStartFrame", "0", nullptr);
        sample.setProperty ("sourceEndFrame", "480", nullptr);
        sample.setProperty ("exactIdentity", "1", nullptr);
        customOf (tree).appendChild (sample, nullptr);
    }
    // Restoring must keep the second entry's identity, which proves the dropped entry did not take
    // its id first.
    ASSERT_TRUE (processor.restoreAndSettle (toChunk (tree)));
    const auto identities = processor.getSoundIdentities();
    ASSERT_EQ (identities.size(), 1u);
    EXPECT_EQ (identities[0].path, "/nonexistent/kick.wav");
}

TEST_F (ProcessorStateTest, ManyCustomStatesRestoreAsOne)
{
    // Copies of the custom element ahead of many parameters: the restore reads the first copy
    // and drops them all, as it does a single one, keeping the other children in order.
    const int parameterCount = savedTree().getNumChildren() - 1;
    const auto chunkWith = [this] (int copies)
    {
        auto tree = savedTree();
        // The custom element is removed, then replaced by the given number of empty copies, each
        // appended after the parameters.
        tree.removeChild (customOf (tree), nullptr);
        for (int i = 0; i < copies; ++i)
            tree.appendChild (juce::ValueTree (stateIds::customState), nullptr);
        // One hundred thousand PARAM entries with an id no parameter has, so the restore must also
        // pass over a great many unknown children.
        for (int i = 0; i < 100000; ++i)
        {
            juce::ValueTree param (stateIds::param);
            param.setProperty ("id", "zz", nullptr);
            param.setProperty ("value", "1", nullptr);
            tree.appendChild (param, nullptr);
        }
        return toChunk (tree);
    };

    const auto one = chunkWith (1);
    // One hundred thousand copies of the custom element, against the one in the chunk above.
    const auto many = chunkWith (100000);

    restore (processor, one);
    const auto fromOne = save (processor);
    const auto statusFromOne = processor.getStatusText();
    const auto seedFromOne = processor.getSeed();

    test::GatedProcessor other { folder.child ("presets2").getFullPathName() };
    restore (other, many);
    // Restoring many copies must leave the same state as restoring one, down to the saved bytes.
    EXPECT_EQ (save (other), fromOne);
    EXPECT_EQ (other.getStatusText(), statusFromOne);
    EXPECT_EQ (other.getSeed(), seedFromOne);
    EXPECT_EQ (*other.getPublishedRhythm()->pattern, *rhythm()->pattern);
    const auto tree = chunkTree (fromOne);
    // The saved tree keeps every parameter, including all the unknown ones, plus exactly one
    // custom element.
    EXPECT_EQ (tree.getNumChildren(), parameterCount + 100000 + 1);
    // The unknown parameters are written back with their value.
    EXPECT_EQ (paramText (tree, "zz"), "1");
}

// ---------------------------------------------------------------- restore tables

TEST_F (ProcessorStateTest, WithoutCustomStateHouseFromTheParameters)
{
    auto tree = savedTree();
    tree.removeChild (customOf (tree), nullptr);
    // Without a custom element, the seed, the length and the activity can come only from these
    // three parameters.
    for (const auto& [id, value] : { std::pair<const char*, double> { "seed", 321.0 }, { "bars", 0.0 }, { "density", 0.25 } })
        setStateParamValue (tree, id, (float) value);
    processor.setStatusText ("Before");
    restore (processor, toChunk (tree));

    EXPECT_EQ (processor.getSeed(), 321u);
    const auto restored = rhythm();
    ASSERT_NE (restored->recipe, nullptr);
    EXPECT_EQ (restored->recipe->seed(), 321u);
    // A "bars" value of 0 gives a recipe length of 8 here.
    EXPECT_EQ (restored->recipe->settings().length, 8);
    // The activity is the float density widened to a double.
    EXPECT_EQ (restored->recipe->settings().activity, (double) 0.25f);
    EXPECT_TRUE (restored->recipe->overrides().empty());
    EXPECT_EQ (restored->recipe->dna(), makeBuiltInRhythmDna (RhythmStyle::House));
    // Without a custom element, the texture target is the default one.
    EXPECT_EQ (*processor.getPublishedTextureTarget(), makeDefaultTextureTarget());
    ASSERT_NE (processor.getSampleLibrary(), nullptr);
    EXPECT_TRUE (processor.getSampleLibrary()->samples.empty());
    EXPECT_EQ (processor.getStatusText(), "State restored; drop samples to play");
    // The restore builds the rhythm itself, leaving no regeneration pending.
    EXPECT_FALSE (processor.isRegeneratePending());
}

TEST_F (ProcessorStateTest, MissingRoleParametersBecomeZero)
{
    // Saved before the role parameters change, so the chunk holds their earlier values.
    auto tree = savedTree();
    setParameter ("roleMuteAnchor", 1.0f);
    setParameter ("roleSoloTexture", 1.0f);
    setParameter ("roleSampleGhost", 9.0f);
    restore (processor, toChunk (tree));
    EXPECT_EQ (rawValue ("roleMuteAnchor"), 0.0f);
    EXPECT_EQ (rawValue ("roleSoloTexture"), 0.0f);
    // The restore sets every role parameter from the chunk, overwriting the live edits.
    EXPECT_EQ (rawValue ("roleSampleGhost"), 0.0f);

    setParameter ("roleSampleGhost", 9.0f);
    tree = savedTree();
    // Six roles with three parameters each; every one of them is removed from the tree except
    // roleSampleGhost.
    for (int role = 0; role < 6; ++role)
        for (const auto& id : { roleMuteId (role), roleSoloId (role), roleSampleId (role) })
            if (id != "roleSampleGhost")
                tree.removeChild (tree.getChildWithProperty ("id", id), nullptr);
    setParameter ("roleMuteAnchor", 1.0f);
    restore (processor, toChunk (tree));
    // A role parameter still present keeps the value the chunk gives it.
    EXPECT_EQ (rawValue ("roleSampleGhost"), 9.0f);
    // A role parameter missing from the chunk becomes zero rather than keeping its live value of
    // 1.
    EXPECT_EQ (rawValue ("roleMuteAnchor"), 0.0f);
}

TEST_F (ProcessorStateTest, NonFiniteParameterValuesTakeTheDefault)
{
    setParameter ("species", 0.8f);
    auto tree = savedTree();
    // The tree is iterated by value; each child is a ValueTree handle, so setting a property
    // changes the tree itself.
    for (auto child : tree)
        if (child.getProperty ("id").toString() == "species")
            child.setProperty ("value", "nan", nullptr);
        else if (child.getProperty ("id").toString() == "unify")
            child.setProperty ("value", "-inf", nullptr);
    restore (processor, toChunk (tree));
    // The non-finite texts are replaced by the values the test expects as these parameters'
    // defaults, not by a clamped value.
    EXPECT_NEAR (rawValue ("species"), 0.15f, 1.0e-6f);
    EXPECT_NEAR (rawValue ("unify"), 0.62f, 1.0e-6f);
}

// A chunk an older build wrote while the host's C++ global locale had a decimal comma: the
// framework wrote the parameter values with it, and they restore as the values they name.
TEST_F (ProcessorStateTest, ParameterValuesWrittenWithADecimalCommaRestore)
{
    struct Row
    {
        const char* id;
        const char* text;
        float value;
    };
    // Each text uses a comma as its decimal separator; the float column holds the value that text
    // names.
    const Row rows[] = {
        { "density", "0,3510000109672546", 0.351f }, { "chaos", "0,3700000047683716", 0.37f },
        { "species", "0,8100000023841858", 0.81f },  { "unify", "0,6200000047683716", 0.62f },
        { "roleSampleTexture", "12,0", 12.0f },      { "bars", "5,0", 5.0f },
        { "mutateFx", "1,0", 1.0f },
    };
    auto tree = savedTree();
    for (const auto& row : rows)
        tree.getChildWithProperty ("id", row.id).setProperty ("value", row.text, nullptr);
    restore (processor, toChunk (tree));
    for (const auto& row : rows)
        EXPECT_FLOAT_EQ (rawValue (row.id), row.value) << row.id;
    // Restored values that need no regeneration leave none pending.
    EXPECT_FALSE (processor.isRegeneratePending());

    // Without the custom state the seed comes from its parameter, grouped as the locale groups.
    const std::pair<const char*, std::uint64_t> seeds[] = {
        { "123.457,0", 123457 },         { "123 457,0", 123457 },          { "123\xc2\xa0" "457,0", 123457 },
        { "123\xe2\x80\xaf" "457,0", 123457 }, { "123,457.0", 123457 }, { "1,6777215e7", 16777215 },
    };
    for (const auto& [text, seed] : seeds)
    {
        auto plain = savedTree();
        plain.removeChild (customOf (plain), nullptr);
        // The text is read as UTF-8, so multi-byte separators reach the reader intact.
        plain.getChildWithProperty ("id", "seed").setProperty ("value", juce::String (juce::CharPointer_UTF8 (text)), nullptr);
        restore (processor, toChunk (plain));
        EXPECT_EQ (processor.getSeed(), seed) << text;
        // The seed parameter ends up holding the same number, as a float.
        EXPECT_EQ (rawValue ("seed"), (float) seed) << text;
    }
}

TEST_F (ProcessorStateTest, Seed64EdgeValues)
{
    const auto base = savedTree();
    // Each seed64 text paired with the seed the restore is expected to choose; the table pins how
    // texts out of range are handled.
    const std::pair<const char*, std::uint64_t> cases[] = {
        { "0", 16777215 }, { "-1", 65535 }, { "16777216", 1 }, { "77", 77 },
    };
    for (const auto& [text, expected] : cases)
    {
        auto tree = base.createCopy();
        customOf (tree).setProperty ("seed64", text, nullptr);
        restore (processor, toChunk (tree));
        EXPECT_EQ (processor.getSeed(), expected) << text;
        EXPECT_EQ (rhythm()->recipe->seed(), expected) << text;
    }
    // Without digits the seed stays the one the restored "seed" parameter gave.
    auto tree = base.createCopy();
    customOf (tree).setProperty ("seed64", "abc", nullptr);
    // With no digits in seed64, the "seed" parameter's value of 555 decides the seed.
    setStateParamValue (tree, "seed", 555.0f);
    restore (processor, toChunk (tree));
    EXPECT_EQ (processor.getSeed(), 555u);
}

TEST_F (ProcessorStateTest, UnparsableRhythmModelGivesHouse)
{
    auto tree = savedTree();
    // The text begins with what looks like the model's header but cannot be parsed further.
    customOf (tree).setProperty ("rhythmDNA", "VELDMORAN_RHYTHM_DNA garbage", nullptr);
    restore (processor, toChunk (tree));
    EXPECT_EQ (processor.getCurrentRhythmDna(), makeBuiltInRhythmDna (RhythmStyle::House));
}

TEST_F (ProcessorStateTest, LengthModeAndFamilyFallbacks)
{
    const auto base = savedTree();
    struct Case
    {
        std::vector<std::pair<const char*, juce::var>> attributes;
        std::uint16_t length;
        LongFormMode mode;
        GrooveFamily family;
    };
    const Case cases[] = {
        { { { "length", 100 } }, 64, LongFormMode::Dna, GrooveFamily::Balanced }, // the "bars" parameter: 64
        { { { "length", 65544 } }, 8, LongFormMode::Dna, GrooveFamily::Balanced },
        { { { "mode", 2 }, { "family", 9 } }, 64, LongFormMode::Dna, GrooveFamily::Balanced },
        { { { "mode", 1 }, { "family", 264 } }, 64, LongFormMode::FreeRandom, GrooveFamily::PercussionLed },
    };
    for (const auto& c : cases)
    {
        auto tree = base.createCopy();
        auto longForm = customOf (tree).getChildWithName (stateIds::longForm);
        for (const auto& [key, value] : c.attributes)
            longForm.setProperty (key, value, nullptr);
        restore (processor, toChunk (tree));
        const auto& settings = rhythm()->recipe->settings();
        EXPECT_EQ (settings.length, c.length);
        EXPECT_EQ (settings.mode, c.mode);
        EXPECT_EQ (settings.family, c.family);
    }
    auto tree = base.createCopy();
    // With no length in LONG_FORM, and "bars" set to 0, the length comes out as 64.
    customOf (tree).getChildWithName (stateIds::longForm).removeProperty ("length", nullptr);
    setStateParamValue (tree, "bars", 0.0f);
    restore (processor, toChunk (tree));
    EXPECT_EQ (rhythm()->recipe->settings().length, 64);
}

TEST_F (ProcessorStateTest, PatternLimitAndShortPatternRestore)
{
    auto tree = savedTree();
    auto pattern = customOf (tree).getChildWithName (stateIds::pattern);
    pattern.removeAllChildren (nullptr);
    pattern.setProperty ("bars", 4, nullptr);
    // Exactly 512 events spread over four bars: bar = i mod 4 and role = i mod 6, each with a
    // distinct id starting at 1.
    for (int i = 0; i < 512; ++i)
    {
        RhythmEvent hit;
        hit.id = (std::uint64_t) i + 1;
        hit.bar = (std::uint32_t) (i % 4);
        hit.beat = (double) (i / 4) / 32.0;
        hit.role = (RhythmRole) (i % 6);
        juce::ValueTree event (stateIds::event);
        writeEventState (event, hit, true);
        pattern.appendChild (event, nullptr);
    }
    restore (processor, toChunk (tree));
    // 512 events are accepted and published as they were written.
    EXPECT_EQ (rhythm()->pattern->events.size(), 512u);

    // A 513th event, given its own new id.
    pattern.appendChild (pattern.getChild (0).createCopy().setProperty ("id", "100000", nullptr), nullptr);
    restore (processor, toChunk (tree));
    const auto rebuilt = rhythm();
    EXPECT_NE (rebuilt->pattern->events.size(), 513u);
    // A pattern over the limit is not restored; it is rebuilt from the restored recipe, as
    // buildPreviewPattern builds it.
    EXPECT_EQ (*rebuilt->pattern, *buildPreviewPattern (*rebuilt->recipe, nullptr, 0.0f));

    // Without LONG_FORM the groove runs as a short pattern; without a pattern too, one is generated.
    auto shortTree = savedTree();
    auto custom = customOf (shortTree);
    // Both LONG_FORM and PATTERN are removed, so the restore has neither a recipe nor a pattern to
    // restore.
    custom.removeChild (custom.getChildWithName (stateIds::longForm), nullptr);
    custom.removeChild (custom.getChildWithName (stateIds::pattern), nullptr);
    restore (processor, toChunk (shortTree));
    // Without LONG_FORM no recipe is published.
    EXPECT_EQ (rhythm()->recipe, nullptr);
    PatternGenerationOptions options;
    // The generator's intensity is twice the restored density; the restored pattern must match
    // what the generator gives for that intensity, the current model and the seed.
    options.intensity = 2.0 * (double) rawValue ("density");
    EXPECT_EQ (*rhythm()->pattern, generatePattern (processor.getCurrentRhythmDna(), processor.getSeed(), options));
}

TEST_F (ProcessorStateTest, SampleEntriesStatusAndHandOver)
{
    const auto kick = folder.child ("kick.wav");
    ASSERT_TRUE (test::writeWav (kick, 48000.0, 1, 12000, [] (int, juce::int64 i) {
        return (float) (0.8 * std::exp (-(double) i / 2000.0) * std::sin ((double) i * 0.05));
    }));
    const auto snare = folder.child ("snare.wav");
    ASSERT_TRUE (test::writeWav (snare, 48000.0, 2, 9000, [] (int c, juce::int64 i) {
        return test::drumLoopSample (48000.0, 0.5, i, c);
    }));
    // A folder whose name ends in .wav, with a real file inside it, so it looks like a sound but
    // is not a file.
    folder.child ("a folder.wav").createDirectory();
    ASSERT_TRUE (test::writeWav (folder.child ("a folder.wav").getChildFile ("inner.wav"), 48000.0, 1, 4000,
                                 [] (int, juce::int64 i) { return (float) std::sin ((double) i * 0.1); }));

    auto tree = savedTree();
    auto custom = customOf (tree);
    auto addSample = [&] (std::initializer_list<std::pair<const char*, juce::var>> attributes) {
        juce::ValueTree sample (stateIds::sample);
        for (const auto& [key, value] : attributes)
            sample.setProperty (key, value, nullptr);
        custom.appendChild (sample, nullptr);
    };
    const auto kickPath = kick.getFullPathName();
    const auto kickId = makeFileSampleId (kickPath);
    // A valid identity for the kick, with a sixteen-character id made by makeFileSampleId, marked
    // missing though the file exists.
    addSample ({ { "path", kickPath }, { "id", juce::String (kickId) }, { "sourceStartFrame", "0" },
                 { "sourceEndFrame", "12000" }, { "exactIdentity", "1" }, { "missing", "1" } });
    // A plain path with missing set to "0"; the restore looks for no file, so it still counts as
    // missing until the import reports.
    addSample ({ { "path", snare.getFullPathName() }, { "missing", "0" } });
    addSample ({ { "path", kickPath }, { "id", "0123456789abcdef0" }, { "sourceStartFrame", "0" },
                 { "sourceEndFrame", "1" }, { "exactIdentity", "1" } }); // 17 bytes: ignored entirely
    // An identity whose start and end frames are equal; the assertions show the whole entry is
    // left out.
    addSample ({ { "path", folder.child ("bad-range.wav").getFullPathName() }, { "id", "ffff" },
                 { "sourceStartFrame", "5" }, { "sourceEndFrame", "5" }, { "exactIdentity", "1" } });
    addSample ({ { "path", folder.child ("a folder.wav").getFullPathName() } });
    addSample ({ { "path", folder.child ("gone.wav").getFullPathName() } });
    // A Windows-style path that does not exist on this machine.
    addSample ({ { "path", "C:\\Samples\\clap.wav" } });

    // The import's result is held back until everything the restore itself set is checked.
    const auto before = processor.results.arrivals();
    const auto taken = processor.imports.finishedCount();
    const auto recorded = processor.deliveryCount();
    // Shuts the gate, so every check below the restore sees the state before the import's result
    // is applied.
    processor.results.shut();
    restore (processor, toChunk (tree));
    EXPECT_EQ (processor.getStatusText(), "Restoring sample library locally...");
    // Restoring does not ask the host to be told the state changed.
    EXPECT_FALSE (processor.isHostNotifyPending());
    ASSERT_NE (processor.getSampleLibrary(), nullptr);
    // The library is replaced by an empty one until the import delivers.
    EXPECT_TRUE (processor.getSampleLibrary()->samples.empty());

    const auto identities = processor.getSoundIdentities();
    // Only the kick's identity survives: the seventeen-character id and the empty range are both
    // rejected.
    ASSERT_EQ (identities.size(), 1u);
    EXPECT_EQ (identities[0].id, kickId);
    EXPECT_EQ (identities[0].path, kickPath);
    EXPECT_EQ (identities[0].sourceEndFrame, 12000);
    EXPECT_EQ (processor.getUnavailableSoundCount(), 1);
    // The kick's path appears once although two entries name it; bad-range.wav does not appear at
    // all.
    const std::vector<juce::String> referenced { kickPath, snare.getFullPathName(),
                                                 folder.child ("a folder.wav").getFullPathName(),
                                                 folder.child ("gone.wav").getFullPathName(), "C:\\Samples\\clap.wav" };
    EXPECT_EQ (processor.getReferencedSamplePaths(), referenced);
    // The restore looks for no file: until the import's result, every sound is not found yet.
    EXPECT_EQ (processor.getMissingSamplePaths(), referenced);

    // The writer lists each path once, marked missing until the import has looked for it.
    const auto resaved = customOf (savedTree());
    juce::StringArray lines;
    for (const auto& child : resaved)
        if (child.hasType (stateIds::sample))
            lines.add (child.getProperty ("path").toString() + "|" + child.getProperty ("missing").toString() + "|"
                       + juce::String (child.getNumProperties()));
    // The kick's entry is written with all six of its attributes; the others carry only a path and
    // the missing flag.
    EXPECT_EQ (lines.joinIntoString (";"),
               kickPath + "|1|6;" + snare.getFullPathName() + "|1|2;" + referenced[2] + "|1|2;" + referenced[3]
                   + "|1|2;" + referenced[4] + "|1|2");

    // The import worker rebuilds exactly those sounds, missing files reported.
    const bool arrived = processor.results.waitForArrivals (before + 1);
    processor.results.open();
    ASSERT_TRUE (arrived);
    ASSERT_EQ (processor.deliveryCount(), recorded + 1);
    const auto [library, report] = processor.delivery (recorded);
    EXPECT_TRUE (report.restoring);
    // The restore's import resets the library and does not mark the state changed.
    EXPECT_TRUE (report.reset);
    EXPECT_FALSE (report.marksStateChanged);
    ASSERT_NE (library, nullptr);
    ASSERT_NE (library->findSample (kickId), nullptr);
    // At least the kick and the snare are found.
    EXPECT_GE (library->samples.size(), 2u);
    // A folder is handed over but not walked: only the two absent files are missing to it.
    EXPECT_EQ (report.missingFiles.size(), 2u);
    // Only gone.wav and the Windows path are counted as missing files; the folder was handed over
    // but not walked.
    EXPECT_EQ (report.fileCount, 2);
    // Once the result is in, the missing ones are those the worker did not find.
    ASSERT_TRUE (processor.imports.waitForFinished (taken + 1));
    const std::vector<juce::String> missing { folder.child ("a folder.wav").getFullPathName(),
                                              folder.child ("gone.wav").getFullPathName(), "C:\\Samples\\clap.wav" };
    EXPECT_EQ (processor.getMissingSamplePaths(), missing);

}

TEST_F (ProcessorStateTest, OldVersionImportsPlainFiles)
{
    auto tree = savedTree();
    auto custom = customOf (tree);
    // Version 9 is older than the version 10 a fresh save writes.
    custom.setProperty ("version", 9, nullptr);
    juce::ValueTree sample (stateIds::sample);
    sample.setProperty ("path", folder.child ("x.wav").getFullPathName(), nullptr);
    sample.setProperty ("id", "abcd", nullptr);
    sample.setProperty ("sourceStartFrame", "0", nullptr);
    sample.setProperty ("sourceEndFrame", "10", nullptr);
    sample.setProperty ("exactIdentity", "1", nullptr);
    custom.appendChild (sample, nullptr);
    // The restore's import is taken before the gate is shut below: a result held at the gate
    // keeps its service locked, and the next restore would wait for that lock for ever.
    const auto first = processor.results.finishedCount();
    restore (processor, toChunk (tree));
    ASSERT_TRUE (processor.results.waitForFinished (first + 1));
    // The older version restores no identity: the sample is kept only as a plain path.
    EXPECT_TRUE (processor.getSoundIdentities().empty());
    EXPECT_EQ (processor.getUnavailableSoundCount(), 0);
    EXPECT_EQ (processor.getReferencedSamplePaths().size(), 1u);

    // Held, so the import's result cannot replace the text its restore showed.
    const auto taken = processor.results.finishedCount();
    processor.results.shut();
    // Restoring the processor's own save gives a chunk with a sound, which starts a new import.
    restore (processor, save (processor));
    EXPECT_EQ (processor.getStatusText(), "Restoring sample library locally...");
    processor.results.open();
    ASSERT_TRUE (processor.results.waitForFinished (taken + 1));
    // The last delivery is that restore's import, marked as restoring.
    EXPECT_TRUE (processor.delivery (processor.deliveryCount() - 1).report.restoring);
}

TEST_F (ProcessorStateTest, StateNamingNoSoundStartsNoImport)
{
    // With no sound to rebuild, the restore itself leaves what the import would have delivered.
    const auto withoutSounds = savedTree();
    auto ignoredSound = withoutSounds.createCopy();
    juce::ValueTree sample (stateIds::sample);
    sample.setProperty ("path", folder.child ("x.wav").getFullPathName(), nullptr);
    // Seventeen characters, one more than the sixteen-character ids accepted elsewhere in these
    // tests.
    sample.setProperty ("id", "0123456789abcdef0", nullptr); // 17 bytes: the whole entry is ignored
    sample.setProperty ("sourceStartFrame", "0", nullptr);
    sample.setProperty ("sourceEndFrame", "10", nullptr);
    sample.setProperty ("exactIdentity", "1", nullptr);
    customOf (ignoredSound).appendChild (sample, nullptr);
    auto parametersOnly = withoutSounds.createCopy();
    // Only the parameters remain, so the restore has no custom element at all.
    parametersOnly.removeChild (customOf (parametersOnly), nullptr);

    struct Case
    {
        const char* what;
        juce::ValueTree tree;
    };
    for (const auto& [what, tree] : { Case { "no SAMPLE", withoutSounds }, Case { "ignored SAMPLE", ignoredSound },
                                      Case { "no custom state", parametersOnly } })
    {
        // Sounds first, so the restore has a library and lists to clear.
        const auto earlier = processor.results.finishedCount();
        // An import of a missing file leaves a referenced path, so there is something for the
        // restore to clear.
        processor.importSamples ({ folder.child ("gone.wav").getFullPathName() });
        ASSERT_TRUE (processor.results.waitForFinished (earlier + 1)) << what;
        ASSERT_FALSE (processor.getReferencedSamplePaths().empty()) << what;

        const auto delivered = processor.deliveryCount();
        const auto finished = processor.results.finishedCount();
        processor.setStatusText ("Before");
        restore (processor, toChunk (tree));
        // None of the three chunks names a usable sound, so the restore sets this status itself.
        EXPECT_EQ (processor.getStatusText(), "State restored; drop samples to play") << what;
        EXPECT_TRUE (processor.getReferencedSamplePaths().empty()) << what;
        EXPECT_TRUE (processor.getMissingSamplePaths().empty()) << what;
        EXPECT_EQ (processor.getUnavailableSoundCount(), 0) << what;
        ASSERT_NE (processor.getSampleLibrary(), nullptr) << what;
        EXPECT_TRUE (processor.getSampleLibrary()->samples.empty()) << what;

        // The worker takes requests in order: had the restore queued one, it would come first.
        processor.importSamples ({ folder.child ("after.wav").getFullPathName() });
        ASSERT_TRUE (processor.results.waitForFinished (finished + 1)) << what;
        ASSERT_GT (processor.deliveryCount(), delivered) << what;
        EXPECT_FALSE (processor.delivery (delivered).report.restoring) << what;
        EXPECT_EQ (processor.delivery (delivered).report.missingFiles,
                   std::vector<juce::String> { folder.child ("after.wav").getFullPathName() })
            << what;
    }
}

TEST_F (ProcessorStateTest, RestoreNeverMarksTheStateChanged)
{
    const auto block = save (processor);
    // Makes a host notification pending before the restore.
    processor.markStateChanged();
    ASSERT_TRUE (processor.isHostNotifyPending());
    restore (processor, block);
    // The restore clears the pending notification rather than leaving it to be sent.
    EXPECT_FALSE (processor.isHostNotifyPending());
    EXPECT_FALSE (processor.isRegeneratePending());
    // Runs the timer and any queued update, neither of which must raise the notification again.
    processor.timerCallback();
    processor.handleUpdateNowIfNeeded();
    EXPECT_FALSE (processor.isHostNotifyPending());
}

// ---------------------------------------------------------------- export capture

TEST_F (ProcessorStateTest, ExportCaptureIncludesPendingRegenerationAndRestores)
{
    setParameter ("seed", 9876.0f);
    // A "bars" value of 1 gives a recipe length of 32.
    setParameter ("bars", 1.0f);
    setParameter ("density", 0.66f);
    setParameter ("species", 0.3f);
    setParameter ("unify", 0.9f);
    // Role sample 64 is the value ExportCaptureClampsRoleSampleFromTheStateCopy clamps 70 down to.
    setParameter ("roleSampleAnchor", 64.0f);
    setParameter ("roleMuteBackbeat", 1.0f);
    setParameter ("roleSoloGhost", 1.0f);
    ASSERT_TRUE (processor.isRegeneratePending());

    // Capturing runs the pending regeneration first, as saving does.
    auto snapshot = processor.captureExportSnapshot();
    EXPECT_FALSE (processor.isRegeneratePending());
    const auto published = rhythm();
    // The snapshot shares the published recipe pointer rather than holding a copy.
    EXPECT_EQ (snapshot.longFormRecipe, published->recipe);
    EXPECT_EQ (snapshot.pattern, *published->pattern);
    EXPECT_EQ (snapshot.seed, 9876u);
    EXPECT_EQ (snapshot.longFormRecipe->settings().length, 32);
    EXPECT_NEAR (snapshot.species, 0.3f, 1.0e-6f);
    EXPECT_NEAR (snapshot.unify, 0.9f, 1.0e-6f);
    EXPECT_EQ (snapshot.roleSample[0], 64);
    EXPECT_TRUE (snapshot.roleMute[1]);
    // roleMuteBackbeat is read at index 1 and roleSoloGhost at index 3.
    EXPECT_TRUE (snapshot.roleSolo[3]);
    EXPECT_FALSE (snapshot.roleMute[0]);
    EXPECT_EQ (snapshot.rhythmDnaName, juce::String (processor.getCurrentRhythmDna().name));
    EXPECT_EQ (snapshot.textureTarget, *processor.getPublishedTextureTarget());
    // The captured state is exactly what a save gives at this point.
    EXPECT_EQ (snapshot.processorState, save (processor));

    const auto tree = chunkTree (snapshot.processorState);
    EXPECT_EQ (paramText (tree, "seed").getDoubleValue(), 9876.0);
    EXPECT_EQ (paramText (tree, "bars").getDoubleValue(), 1.0);
    EXPECT_EQ (customOf (tree).getProperty ("seed64").toString(), "9876");

    // Restoring the captured state into another processor reproduces the captured pattern,
    // settings and seed.
    test::GatedProcessor other { folder.child ("presets3").getFullPathName() };
    restore (other, snapshot.processorState);
    EXPECT_EQ (*other.getPublishedRhythm()->pattern, snapshot.pattern);
    EXPECT_EQ (other.getPublishedRhythm()->recipe->settings(), snapshot.longFormRecipe->settings());
    EXPECT_EQ (other.getPublishedRhythm()->recipe->seed(), snapshot.seed);

    // After the move the source's model name is empty, and the moved snapshot keeps the values.
    ExportSnapshot moved (std::move (snapshot));
    EXPECT_TRUE (snapshot.rhythmDnaName.isEmpty());
    EXPECT_EQ (moved.seed, 9876u);
}

TEST_F (ProcessorStateTest, ExportCaptureClampsRoleSampleFromTheStateCopy)
{
    // Values outside the parameters' ranges can only come from the state copy: the
    // capture reads them as a restored chunk left them in the tree.
    auto tree = savedTree();
    tree.removeChild (customOf (tree), nullptr);
    // Values outside the parameters' ranges: 70 above the role sample maximum, -2 below zero, and
    // a mute of 0.5.
    setStateParamValue (tree, "roleSampleAnchor", 70.0f);
    setStateParamValue (tree, "roleSampleBackbeat", -2.0f);
    setStateParamValue (tree, "roleMuteGhost", 0.5f);
    restore (processor, toChunk (tree));
    const auto snapshot = processor.captureExportSnapshot();
    // The capture clamps 70 to 64 and -2 to 0.
    EXPECT_EQ (snapshot.roleSample[0], 64);
    EXPECT_EQ (snapshot.roleSample[1], 0);
    // A mute of 0.5 left in the tree is read as on.
    EXPECT_TRUE (snapshot.roleMute[3]);
}
