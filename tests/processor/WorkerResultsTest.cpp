/*
 * Feeds worker results straight into VeldmoranAudioProcessor: sample imports and edits, texture
 * target analyses and rhythm training. It then checks what the processor publishes: status text,
 * the sample library, sound identities, missing and referenced paths, the published rhythm and
 * whether a host notification is pending. The fixture gives each test a temporary folder and a
 * processor rooted in it, and soundWithFile writes a real file for each sound. Most tests import a
 * library first, capture the processor's state, feed a second result and compare against the
 * captured values.
 */
#include <gtest/gtest.h>

#include "model/BuiltInStyles.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/LibraryFixtures.h"
#include "support/TempFolder.h"

#include <algorithm>

using namespace veldmoran;

namespace
{
// Worker results handed straight to the processor, as the worker threads do.
class WorkerResultsTest : public ::testing::Test
{
protected:
    test::TempFolder folder;
    // Declared after folder because members are constructed in declaration order and the processor
    // takes the folder's path; it is also destroyed before the folder.
    VeldmoranAudioProcessor processor { folder.get().getFullPathName() };

    // A sound whose source file really exists, so it never counts as missing.
    std::shared_ptr<const PreparedSample> soundWithFile (const std::string& id)
    {
        auto sound = std::make_shared<PreparedSample>();
        sound->id = id;
        const auto file = folder.get().getChildFile (juce::String (id) + ".wav");
        // The content is a single character; only the file's presence matters here.
        file.replaceWithText ("x");
        sound->sourcePath = file.getFullPathName();
        // These frames, 10 and 90, are read back from the sound identities in
        // ImportPublishesTheLibraryAndKeepsIdentitiesInFirstSeenOrder.
        sound->sourceStartFrame = 10;
        sound->sourceEndFrame = 90;
        return sound;
    }

    std::shared_ptr<const SampleLibrarySnapshot> libraryOf (std::initializer_list<std::string> ids)
    {
        std::vector<std::shared_ptr<const PreparedSample>> sounds;
        for (const auto& id : ids)
            sounds.push_back (soundWithFile (id));
        return test::makeLibrary (sounds);
    }

    // marksStateChanged is always set. RestoreReportsNoStateChangeButImportDoes shows that a
    // report with restoring set still leaves no host notification pending.
    static ImportReport importReport (const char* message, bool restoring = false)
    {
        ImportReport report;
        report.restoring = restoring;
        report.marksStateChanged = true;
        report.message = message;
        return report;
    }

    // Edit reports carry the kind, the target sound id and whether the worker applied the edit;
    // restoring stays at its default.
    static ImportReport editReport (ImportKind kind, const std::string& target, bool applied, const char* message)
    {
        ImportReport report;
        report.editKind = kind;
        report.targetId = target;
        report.editApplied = applied;
        report.marksStateChanged = true;
        report.message = message;
        return report;
    }

    static RhythmDna learnedModel()
    {
        auto dna = makeBuiltInRhythmDna (RhythmStyle::House);
        dna.id = "learned";
        dna.name = "Learned DNA";
        return dna;
    }

    // Reduces identities to their ids so tests compare order and membership without paths or
    // frames.
    static std::vector<std::string> identityIds (const std::vector<SampleIdentity>& identities)
    {
        std::vector<std::string> ids;
        for (const auto& identity : identities)
            ids.push_back (identity.id);
        return ids;
    }
};
} // namespace

TEST_F (WorkerResultsTest, RestoreStatuses)
{
    struct Case
    {
        const char* name;
        int savedSounds;
        int rebuiltSounds;
        bool restoring;
        const char* expected;
    };
    // Restore status follows the counts: 5 saved and 3 rebuilt gives "2 sounds unavailable", with
    // singular "sound" for 1. Nothing saved gives the drop hint. When all sounds are rebuilt, or
    // the report is not a restore, the report's own message stands.
    const Case cases[] = {
        { "nothing referenced", 0, 0, true, "State restored; drop samples to play" },
        { "one of five missing", 5, 4, true, "State restored; 1 sound unavailable" },
        { "two of five missing", 5, 3, true, "State restored; 2 sounds unavailable" },
        { "all rebuilt", 5, 5, true, "5 sounds ready" },
        { "plain import with unavailable sounds", 5, 3, false, "5 sounds ready" },
    };
    const std::string ids[] = { "a1", "b2", "c3", "d4", "e5" };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh processor per case, so identities saved by an earlier case cannot count as
        // unavailable in this one.
        VeldmoranAudioProcessor fresh { folder.get().getFullPathName() };
        // The saved identities, as a previous import (or a restore) left them.
        std::vector<std::shared_ptr<const PreparedSample>> saved, rebuilt;
        for (int i = 0; i < c.savedSounds; ++i)
            saved.push_back (soundWithFile (ids[i]));
        for (int i = 0; i < c.rebuiltSounds; ++i)
            rebuilt.push_back (soundWithFile (ids[i]));
        // The first import records the saved identities. It is skipped for zero sounds so the
        // "nothing referenced" case starts with none.
        if (! saved.empty())
            fresh.sampleImportFinished (test::makeLibrary (saved), importReport ("5 sounds ready"));

        // This second import stands for the restore; rebuilt takes the first rebuiltSounds ids of
        // the same list, so the missing ones are always the last ones.
        fresh.sampleImportFinished (test::makeLibrary (rebuilt), importReport ("5 sounds ready", c.restoring));
        EXPECT_EQ (fresh.getStatusText(), c.expected);
        EXPECT_EQ (fresh.getUnavailableSoundCount(), c.savedSounds - c.rebuiltSounds);
        // Identities stay at the saved count: a sound absent from the rebuilt library keeps its
        // identity and is counted as unavailable instead.
        EXPECT_EQ (fresh.getSoundIdentities().size(), (std::size_t) c.savedSounds);
    }
}

TEST_F (WorkerResultsTest, RestoreReportsNoStateChangeButImportDoes)
{
    processor.sampleImportFinished (libraryOf ({ "a1" }), importReport ("1 sounds ready", true));
    // A restore carrying marksStateChanged still leaves no host notification pending.
    EXPECT_FALSE (processor.isHostNotifyPending());
    processor.sampleImportFinished (libraryOf ({ "a1" }), importReport ("1 sounds ready", false));
    // The same result as a plain import does leave one pending.
    EXPECT_TRUE (processor.isHostNotifyPending());
}

TEST_F (WorkerResultsTest, ImportPublishesTheLibraryAndKeepsIdentitiesInFirstSeenOrder)
{
    processor.sampleImportFinished (libraryOf ({ "b2", "a1" }), importReport ("2 sounds ready"));
    ASSERT_NE (processor.getSampleLibrary(), nullptr);
    EXPECT_EQ (processor.getSampleLibrary()->samples.size(), 2u);
    EXPECT_EQ (processor.getStatusText(), "2 sounds ready");

    // A later library without b2 keeps b2's identity; a1 and c3 follow.
    processor.sampleImportFinished (libraryOf ({ "a1", "c3" }), importReport ("2 sounds ready"));
    // First-seen order: b2 and a1 come from the first import, and c3 is appended when the second
    // import introduces it.
    const auto identities = processor.getSoundIdentities();
    EXPECT_EQ (identityIds (identities), (std::vector<std::string> { "b2", "a1", "c3" }));
    // Index 1 is a1, whose frames come from soundWithFile.
    EXPECT_EQ (identities[1].sourceStartFrame, 10);
    EXPECT_EQ (identities[1].sourceEndFrame, 90);
    // b2 kept its identity but is absent from the library, so it counts as unavailable.
    EXPECT_EQ (processor.getUnavailableSoundCount(), 1);
    // Referenced paths still include b2's file, which exists, so nothing is reported missing.
    EXPECT_EQ (processor.getReferencedSamplePaths().size(), 3u);
    EXPECT_TRUE (processor.getMissingSamplePaths().empty());
}

TEST_F (WorkerResultsTest, MissingFilesAndPathsOfVanishedSounds)
{
    processor.sampleImportFinished (libraryOf ({ "a1", "b2" }), importReport ("2 sounds ready"));
    // b2's file goes away and the next import names a missing file.
    const auto b2Path = processor.getSoundIdentities()[1].path;
    ASSERT_TRUE (juce::File (b2Path).deleteFile());
    auto report = importReport ("1 sounds ready");
    const juce::String gone = folder.get().getChildFile ("gone.wav").getFullPathName();
    report.missingFiles = { gone, gone };
    // The worker looks for the files the result names; the processor asks no disk itself.
    report.fileExists[b2Path] = false;
    processor.sampleImportFinished (libraryOf ({ "a1" }), report);

    // b2's path comes first, and gone, named twice by the worker, appears once.
    EXPECT_EQ (processor.getMissingSamplePaths(), (std::vector<juce::String> { b2Path, gone }));
    const auto referenced = processor.getReferencedSamplePaths();
    // Referenced paths are a1's, b2's and gone, with the worker-named missing file last.
    EXPECT_EQ (referenced.size(), 3u);
    EXPECT_EQ (referenced.back(), gone);

    // Removing b2 drops its identity; its path was missing before and no identity carries it now.
    processor.sampleImportFinished (libraryOf ({ "a1" }), editReport (importKindRemove, "b2", true, "Removed"));
    EXPECT_EQ (identityIds (processor.getSoundIdentities()), (std::vector<std::string> { "a1" }));
    // The missing list is unchanged by the removal.
    EXPECT_EQ (processor.getMissingSamplePaths(), (std::vector<juce::String> { b2Path, gone }));
    // Referenced paths drop to a1's alone: neither b2's path nor gone is referenced any more.
    EXPECT_EQ (processor.getReferencedSamplePaths().size(), 1u);
    EXPECT_EQ (processor.getStatusText(), "Removed");
}

TEST_F (WorkerResultsTest, FailedEditsKeepEverything)
{
    processor.sampleImportFinished (libraryOf ({ "a1", "b2" }), importReport ("2 sounds ready"));
    const auto library = processor.getSampleLibrary();
    const auto identities = processor.getSoundIdentities();
    const auto rhythm = processor.getPublishedRhythm();

    struct Case
    {
        bool applied;
        bool withSnapshot;
        const char* message;
        const char* expected;
    };
    // Three failure shapes: not applied with a snapshot, applied without a snapshot, and not
    // applied with the worker's own message. An empty message falls back to the generic text,
    // while a non-empty one is shown as given.
    for (const auto& c : { Case { false, true, "", "Sound edit could not be completed" },
                           Case { true, false, "", "Sound edit could not be completed" },
                           Case { false, false, "Replacement could not be read", "Replacement could not be read" } })
    {
        processor.sampleImportFinished (c.withSnapshot ? libraryOf ({ "a1" }) : nullptr,
                                        editReport (importKindReplace, "a1", c.applied, c.message));
        EXPECT_EQ (processor.getStatusText(), c.expected);
        // A failed edit still clears the pending edit id.
        EXPECT_EQ (processor.getPendingEditSampleId(), "");
        // Compares snapshot pointers, so the processor must keep the very same library object
        // rather than an equal copy.
        EXPECT_EQ (processor.getSampleLibrary(), library);
        EXPECT_EQ (identityIds (processor.getSoundIdentities()), identityIds (identities));
        EXPECT_EQ (processor.getPublishedRhythm(), rhythm);
    }
}

TEST_F (WorkerResultsTest, ImportWithoutASnapshotKeepsTheLibrary)
{
    processor.sampleImportFinished (libraryOf ({ "a1" }), importReport ("1 sounds ready"));
    const auto library = processor.getSampleLibrary();
    const auto rhythm = processor.getPublishedRhythm();
    const auto identities = processor.getSoundIdentities();
    // A plain import without a snapshot updates only the status; the library, rhythm and
    // identities stay and nothing becomes unavailable.
    processor.sampleImportFinished (nullptr, importReport ("0 sounds ready (3 skipped)"));
    EXPECT_EQ (processor.getStatusText(), "0 sounds ready (3 skipped)");
    EXPECT_EQ (processor.getSampleLibrary(), library);
    EXPECT_EQ (processor.getPublishedRhythm(), rhythm);
    EXPECT_EQ (identityIds (processor.getSoundIdentities()), identityIds (identities));
    EXPECT_EQ (processor.getUnavailableSoundCount(), 0);
}

TEST_F (WorkerResultsTest, ImportGivesTheGrooveItsSounds)
{
    const auto before = processor.getPublishedRhythm();
    processor.sampleImportFinished (libraryOf ({ "a1", "b2", "c3" }), importReport ("3 sounds ready"));
    const auto after = processor.getPublishedRhythm();
    // The import publishes a new pattern but keeps the same recipe object, compared by pointer on
    // the next line.
    ASSERT_NE (after->pattern, before->pattern);
    EXPECT_EQ (after->recipe, before->recipe);
    const auto library = processor.getSampleLibrary();
    ASSERT_FALSE (after->pattern->events.empty());
    // Each hit in the new pattern must name a sound the published library can find.
    for (const auto& hit : after->pattern->events)
        EXPECT_NE (library->findSample (hit.sampleId), nullptr) << hit.sampleId;
}

TEST_F (WorkerResultsTest, ReplacementMovesHitsOnOtherIdsOfTheSoundToTheTarget)
{
    // "target" is also reachable as "alias"; "other" is unrelated.
    auto old = makeLibrarySnapshot();
    const auto target = soundWithFile ("target");
    const auto other = soundWithFile ("other");
    old->samples = { target, other };
    old->mapPositions = { { 0.0f, 0.0f }, { 1.0f, 1.0f } };
    // "alias" maps to the same PreparedSample as "target", giving the target sound a second id.
    old->byId = { { "target", target.get() }, { "alias", target.get() }, { "other", other.get() } };
    processor.publishLibrary (old);

    const auto current = processor.getPublishedRhythm();
    Pattern pattern (1);
    // One hit per case: the alias, an unrelated sound, the target itself, and an empty id that
    // must stay empty.
    const char* sampleIds[] = { "alias", "other", "target", "" };
    for (std::uint64_t i = 0; i < 4; ++i)
    {
        RhythmEvent hit;
        hit.id = 100 + i;
        hit.beat = (double) i;
        hit.role = RhythmRole::Percussion;
        hit.sampleId = sampleIds[i];
        hit.lockSample = true;
        ASSERT_TRUE (pattern.addEvent (hit));
    }
    std::vector<LongFormOverride> overrides;
    for (std::uint64_t i = 0; i < 2; ++i)
    {
        LongFormOverride entry;
        entry.absoluteBar = 0;
        entry.userDrawn = true;
        entry.event.id = 500 + i;
        entry.event.beat = 0.5 + (double) i;
        entry.event.role = RhythmRole::Ghost;
        entry.event.sampleId = i == 0 ? "alias" : "other";
        entry.event.lockSample = true;
        overrides.push_back (entry);
    }
    const auto& oldRecipe = *current->recipe;
    // Republishes the current recipe's DNA, seed and settings with two overrides, one on the alias
    // and one on the unrelated sound.
    processor.publishRhythm (std::make_unique<Pattern> (pattern),
                             std::make_shared<const LongFormRhythmRecipe> (oldRecipe.dna(), oldRecipe.seed(),
                                                                           oldRecipe.settings(), overrides));
    ASSERT_EQ (processor.getPublishedRhythm()->recipe->overrides().size(), 2u);

    auto replacement = std::make_shared<PreparedSample>();
    replacement->id = "target";
    replacement->sourcePath = folder.get().getChildFile ("new.wav").getFullPathName();
    // The replacement library has no "alias" entry, so hits still naming it would point at
    // nothing.
    processor.sampleImportFinished (test::makeLibrary ({ replacement, other }),
                                    editReport (importKindReplace, "target", true, "Replaced with new"));

    const auto after = processor.getPublishedRhythm();
    std::vector<std::string> hitIds;
    for (const auto& hit : after->pattern->events)
        hitIds.push_back (hit.sampleId);
    // Only the alias hit moved to "target"; the unrelated and empty ids are untouched.
    EXPECT_EQ (hitIds, (std::vector<std::string> { "target", "other", "target", "" }));
    ASSERT_EQ (after->recipe->overrides().size(), 2u);
    for (const auto& entry : after->recipe->overrides())
        EXPECT_EQ (entry.event.sampleId, entry.event.id == 500 ? "target" : "other");
    // The rebuilt recipe keeps the old seed and settings, so only the sample ids differ.
    EXPECT_EQ (after->recipe->seed(), oldRecipe.seed());
    EXPECT_EQ (after->recipe->settings(), oldRecipe.settings());
    EXPECT_EQ (processor.getStatusText(), "Replaced with new");
    EXPECT_EQ (processor.getSampleLibrary()->findSample ("target")->sourcePath, replacement->sourcePath);
    // The replaced sound's identity follows the new file.
    const auto identities = processor.getSoundIdentities();
    ASSERT_EQ (identities.size(), 2u);
    // Identity 0 is the replaced sound, and its path now names the replacement file.
    EXPECT_EQ (identities[0].path, replacement->sourcePath);
    EXPECT_EQ (processor.getMissingSamplePaths(), (std::vector<juce::String> {}));
}

TEST_F (WorkerResultsTest, ReplacementWithoutOtherIdsLeavesTheGroove)
{
    processor.sampleImportFinished (libraryOf ({ "a1", "b2" }), importReport ("2 sounds ready"));
    const auto rhythm = processor.getPublishedRhythm();
    // Here the edited sound has no other id in the library, so there is nothing to move.
    processor.sampleImportFinished (libraryOf ({ "a1", "b2" }), editReport (importKindReplace, "a1", true, "Replaced"));
    // Edits keep the hits' sample ids: not even the sound refresh runs.
    EXPECT_EQ (processor.getPublishedRhythm(), rhythm);
}

TEST_F (WorkerResultsTest, TextureTargetResults)
{
    const auto before = processor.getPublishedTextureTarget();
    TextureTargetResult failed;
    failed.message = "Texture Target could not be read";
    auto target = makeDefaultTextureTarget();
    target.rms = 0.3f;
    target.referenceDerived = true;
    // The same target is offered with a failed result and must be discarded.
    processor.textureTargetAnalysed (target, failed);
    EXPECT_EQ (processor.getStatusText(), "Texture Target could not be read");
    EXPECT_EQ (processor.getPublishedTextureTarget(), before);
    EXPECT_EQ (processor.getTextureTargetName(), "");
    // A failed analysis changes no state, so no host notification is pending.
    EXPECT_FALSE (processor.isHostNotifyPending());

    TextureTargetResult learned;
    learned.learned = true;
    learned.sourceName = "loop";
    learned.message = "Texture Target learned from loop";
    processor.textureTargetAnalysed (target, learned);
    EXPECT_EQ (processor.getStatusText(), "Texture Target learned from loop");
    // The target name comes from the result's sourceName.
    EXPECT_EQ (processor.getTextureTargetName(), "loop");
    ASSERT_NE (processor.getPublishedTextureTarget(), before);
    // The published target is the analysed one, checked here through referenceDerived.
    EXPECT_TRUE (processor.getPublishedTextureTarget()->referenceDerived);
    EXPECT_TRUE (processor.isHostNotifyPending());
}

TEST_F (WorkerResultsTest, TrainingResults)
{
    const auto house = processor.getCurrentRhythmDna();
    const auto rhythm = processor.getPublishedRhythm();

    TrainingStatus status;
    status.message = "The selected MIDI files did not contain a trainable rhythm";
    TrainingResult noModel;
    noModel.report.success = true;
    // Success without a DNA, then a DNA without success: both are rejected, though the status
    // message is still shown.
    processor.rhythmTrainingFinished (noModel, status);
    TrainingResult unsuccessful;
    unsuccessful.dna = learnedModel();
    processor.rhythmTrainingFinished (unsuccessful, status);
    EXPECT_EQ (processor.getStatusText(), status.message);
    EXPECT_EQ (processor.getCurrentRhythmDna(), house);
    EXPECT_EQ (processor.getPublishedRhythm(), rhythm);
    EXPECT_FALSE (processor.isHostNotifyPending());

    TrainingResult learned;
    learned.report.success = true;
    learned.dna = learnedModel();
    status.message = "2 MIDI files learned / 40 note events / preset saved locally";
    processor.rhythmTrainingFinished (learned, status);
    EXPECT_EQ (processor.getStatusText(), status.message);
    // A successful result with a DNA replaces the current DNA with the learned one.
    EXPECT_EQ (processor.getCurrentRhythmDna(), *learned.dna);
    const auto after = processor.getPublishedRhythm();
    ASSERT_NE (after, rhythm);
    EXPECT_EQ (after->recipe->dna(), *learned.dna);
    // The new rhythm takes the learned DNA but keeps the previous length, mode and family.
    EXPECT_EQ (after->recipe->settings().length, rhythm->recipe->settings().length);
    EXPECT_EQ (after->recipe->settings().mode, rhythm->recipe->settings().mode);
    EXPECT_EQ (after->recipe->settings().family, rhythm->recipe->settings().family);
    EXPECT_TRUE (processor.isHostNotifyPending());
}
