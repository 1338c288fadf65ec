/*
 * Replaces the global allocation functions so that a chosen allocation on the current thread
 * throws std::bad_alloc, and uses that to fail each allocation in turn inside the processor's
 * result handlers: sample import, rhythm training, Texture Target analysis, clearing sounds or the
 * target, and preset loading. After every run a check requires the processor to be wholly in its
 * earlier state with a "failed safely" status, or wholly in the new one. The sweep stops at the
 * first run that finishes without reaching its failing allocation. The countdown is thread_local,
 * so only the thread that arms it ever sees a failure.
 */
#include <gtest/gtest.h>

#include "learning/RhythmDnaPresetStore.h"
#include "model/BuiltInStyles.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/LibraryFixtures.h"
#include "support/TempFolder.h"

#include <cstdlib>
#include <functional>
#include <new>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{
// Counts down this thread's allocations; the one that reaches zero fails.
thread_local long allocationsUntilFailure = -1;
} // namespace

void* operator new (std::size_t size)
{
    // At -1 the countdown is off. With n = 3, the first two allocations take it to 2 and 1 and the
    // third takes it to 0 and throws. After that it stays at 0, so later allocations succeed and
    // the sweep can tell that the failure happened.
    if (allocationsUntilFailure > 0 && --allocationsUntilFailure == 0)
        throw std::bad_alloc();
    // malloc(0) may return null, so a zero-size request asks for one byte to still give a
    // distinct, usable pointer.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete (void* p) noexcept { std::free (p); }
// The sized form ignores the size, because malloc needs only the pointer to free.
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
// The standard library's own array and nothrow forms call the two above; AddressSanitizer
// serves them from its allocator instead, which the delete above would then free with the
// wrong call. So every form goes through the pair above.
void* operator new[] (std::size_t size) { return ::operator new (size); }
// Going through the throwing form means an injected failure reaches nothrow callers too, and they
// see it as nullptr.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return ::operator new (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return ::operator new (size); } catch (...) { return nullptr; }
}
// Array memory also comes from malloc through ::operator new, so free is the matching release here
// as well.
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }

using namespace veldmoran;

namespace
{
// Runs the call with its n-th allocation failing, for n = 1, 2, ... until a run
// allocates fewer times than that. The call must never throw.
int sweepAllocationFailures (const std::function<void()>& prepare, const std::function<void()>& call,
                             const std::function<void (long)>& check)
{
    int runs = 0;
    // The bound of 100000 only caps the loop; the break below normally ends it much sooner.
    for (long n = 1; n < 100000; ++n)
    {
        // Preparation runs before the countdown is armed, so the allocations that build the
        // starting state never fail.
        prepare();
        allocationsUntilFailure = n;
        EXPECT_NO_THROW (call()) << "failing allocation " << n;
        // This is read before disarming, because zero is the only sign that the n-th allocation
        // was reached and failed.
        const bool failed = allocationsUntilFailure == 0;
        // The countdown is disarmed before the check, so the check's own allocations and gtest
        // messages cannot be failed.
        allocationsUntilFailure = -1;
        check (n);
        ++runs;
        // A run that never reached its n-th allocation completed normally, so any larger n would
        // not reach a failure either.
        if (! failed)
            break;
    }
    // If each run of the call allocates the same k times, this is k + 1: k runs that failed one
    // allocation each, plus the final clean run.
    return runs;
}

// Keeps the order returned by getSoundIdentities, so comparisons against expected vectors also
// check that order.
std::vector<std::string> identityIds (const VeldmoranAudioProcessor& processor)
{
    std::vector<std::string> ids;
    for (const auto& identity : processor.getSoundIdentities())
        ids.push_back (identity.id);
    return ids;
}

class OutOfMemory : public ::testing::Test
{
protected:
    test::TempFolder folder;
    std::unique_ptr<VeldmoranAudioProcessor> processor;

    // A new processor on every run means no failed run can leak state into the next one.
    void freshProcessor() { processor = std::make_unique<VeldmoranAudioProcessor> (folder.get().getFullPathName()); }

    // marksStateChanged is set so that the report describes a real change of state, as a worker's
    // result would.
    static ImportReport importReport (const char* message)
    {
        ImportReport report;
        report.marksStateChanged = true;
        report.message = message;
        return report;
    }
};
} // namespace

TEST_F (OutOfMemory, ImportResultIsAllOrNothing)
{
    const auto first = test::makeLibrary ({ test::makeSound ("a1") });
    const auto next = test::makeLibrary ({ test::makeSound ("a1"), test::makeSound ("b2"), test::makeSound ("c3") });
    std::shared_ptr<const SampleLibrarySnapshot> before;
    const auto report = importReport ("3 sounds ready");
    const auto runs = sweepAllocationFailures (
        [&]
        {
            freshProcessor();
            processor->sampleImportFinished (first, importReport ("1 sounds ready"));
            // The baseline pointer is taken after a successful one-sound import, with the
            // countdown off.
            before = processor->getSampleLibrary();
        },
        [&] { processor->sampleImportFinished (next, report); },
        [&] (long n)
        {
            // An unchanged library pointer means the new result was dropped. The status, the
            // identities and the referenced paths must then all still show the single sound.
            if (processor->getSampleLibrary() == before)
            {
                EXPECT_EQ (processor->getStatusText(), "Sample import failed safely") << n;
                EXPECT_EQ (identityIds (*processor), (std::vector<std::string> { "a1" })) << n;
                EXPECT_EQ (processor->getReferencedSamplePaths().size(), 1u) << n;
            }
            else
            {
                // Otherwise the whole result must have landed: the new library, its status and all
                // three identities.
                EXPECT_EQ (processor->getSampleLibrary(), next) << n;
                EXPECT_EQ (processor->getStatusText(), "3 sounds ready") << n;
                EXPECT_EQ (identityIds (*processor), (std::vector<std::string> { "a1", "b2", "c3" })) << n;
                EXPECT_EQ (processor->getUnavailableSoundCount(), 0) << n;
            }
        });
    // More than five runs shows that at least five allocations inside the call were actually
    // failed and recovered from.
    EXPECT_GT (runs, 5);
}

TEST_F (OutOfMemory, TrainingAndTextureResultsAreAllOrNothing)
{
    auto learnedDna = makeBuiltInRhythmDna (RhythmStyle::House);
    learnedDna.id = "learned";
    learnedDna.name = "Learned DNA";
    std::shared_ptr<const PublishedRhythm> rhythm;
    RhythmDna house;
    TrainingResult training;
    TrainingStatus status;
    status.message = "2 MIDI files learned / 40 note events";
    sweepAllocationFailures (
        [&]
        {
            freshProcessor();
            rhythm = processor->getPublishedRhythm();
            house = processor->getCurrentRhythmDna();
            // The call moves from training, so it is rebuilt before every run.
            training = {};
            training.report.success = true;
            training.dna = learnedDna;
        },
        [&] { processor->rhythmTrainingFinished (std::move (training), status); },
        [&] (long n)
        {
            // The published rhythm pointer decides which outcome happened. The DNA and the status
            // must then agree with it.
            if (processor->getPublishedRhythm() == rhythm)
            {
                EXPECT_EQ (processor->getStatusText(), "Vodozu RER learning failed safely") << n;
                EXPECT_EQ (processor->getCurrentRhythmDna(), house) << n;
            }
            else
            {
                EXPECT_EQ (processor->getStatusText(), "2 MIDI files learned / 40 note events") << n;
                EXPECT_EQ (processor->getCurrentRhythmDna(), learnedDna) << n;
                EXPECT_EQ (processor->getPublishedRhythm()->recipe->dna(), learnedDna) << n;
            }
        });

    std::shared_ptr<const TextureTarget> target;
    TextureTargetResult result;
    result.learned = true;
    result.sourceName = "loop";
    result.message = "Texture Target learned from loop";
    auto learned = makeDefaultTextureTarget();
    learned.referenceDerived = true;
    sweepAllocationFailures (
        [&]
        {
            freshProcessor();
            // The pointer to the default target is the baseline for telling a dropped analysis
            // from one that landed.
            target = processor->getPublishedTextureTarget();
        },
        [&] { processor->textureTargetAnalysed (learned, result); },
        [&] (long n)
        {
            if (processor->getPublishedTextureTarget() == target)
            {
                EXPECT_EQ (processor->getStatusText(), "Texture Target analysis failed safely") << n;
                // A dropped analysis leaves the target name empty, as it was on a fresh processor.
                EXPECT_EQ (processor->getTextureTargetName(), "") << n;
            }
            else
            {
                EXPECT_EQ (processor->getStatusText(), "Texture Target learned from loop") << n;
                EXPECT_EQ (processor->getTextureTargetName(), "loop") << n;
            }
        });
}

TEST_F (OutOfMemory, ClearCommandsAreAllOrNothing)
{
    std::shared_ptr<const SampleLibrarySnapshot> before;
    sweepAllocationFailures (
        [&]
        {
            freshProcessor();
            processor->sampleImportFinished (test::makeLibrary ({ test::makeSound ("a1") }),
                                             importReport ("1 sounds ready"));
            // The library after a successful one-sound import is the state that a failed clear
            // must keep.
            before = processor->getSampleLibrary();
        },
        [&] { processor->clearSounds(); },
        [&] (long n)
        {
            if (processor->getSampleLibrary() == before)
            {
                EXPECT_EQ (processor->getStatusText(), "Clearing sounds failed safely") << n;
                EXPECT_EQ (identityIds (*processor), (std::vector<std::string> { "a1" })) << n;
            }
            else
            {
                // A clear that succeeded leaves no samples and no identities, while the status
                // reports that groove and locks were kept.
                EXPECT_TRUE (processor->getSampleLibrary()->samples.empty()) << n;
                EXPECT_EQ (processor->getStatusText(), "Sounds cleared / groove and locks preserved") << n;
                EXPECT_TRUE (processor->getSoundIdentities().empty()) << n;
            }
        });

    std::shared_ptr<const TextureTarget> target;
    sweepAllocationFailures (
        [&]
        {
            freshProcessor();
            TextureTargetResult result;
            result.learned = true;
            result.sourceName = "loop";
            auto learned = makeDefaultTextureTarget();
            learned.referenceDerived = true;
            processor->textureTargetAnalysed (learned, result);
            // Here the baseline is a learned target named "loop", so a clear that failed must keep
            // that name.
            target = processor->getPublishedTextureTarget();
        },
        [&] { processor->clearTextureTarget(); },
        [&] (long n)
        {
            if (processor->getPublishedTextureTarget() == target)
            {
                EXPECT_EQ (processor->getStatusText(), "Clearing the Texture Target failed safely") << n;
                EXPECT_EQ (processor->getTextureTargetName(), "loop") << n;
            }
            else
            {
                // A clear that succeeded publishes a target equal to the default one and leaves
                // the name empty.
                EXPECT_EQ (*processor->getPublishedTextureTarget(), makeDefaultTextureTarget()) << n;
                EXPECT_EQ (processor->getTextureTargetName(), "") << n;
            }
        });
}

TEST_F (OutOfMemory, PresetLoadIsAllOrNothing)
{
    auto dna = makeBuiltInRhythmDna (RhythmStyle::House);
    dna.id = "saved-groove";
    dna.name = "Saved Groove";
    const RhythmDnaPresetStore store (std::filesystem::path (folder.get().getFullPathName().toStdString()));
    ASSERT_TRUE (store.save (dna));
    const auto file = folder.get().getChildFile ("saved-groove.rhythmdna");

    freshProcessor();
    const auto house = processor->getCurrentRhythmDna();
    auto rhythm = processor->getPublishedRhythm();
    // A failed load changes nothing, so an instance serves until a load lands.
    const auto runs = sweepAllocationFailures (
        [&]
        {
            // A new processor is built only after a load has changed the rhythm, so the next run
            // starts from the built-in DNA again.
            if (processor->getPublishedRhythm() != rhythm)
            {
                freshProcessor();
                rhythm = processor->getPublishedRhythm();
            }
        },
        [&] { processor->loadRhythmDnaPreset (file); },
        [&] (long n)
        {
            if (processor->getPublishedRhythm() == rhythm)
            {
                EXPECT_EQ (processor->getStatusText(), "Vodozu RER preset could not be loaded / failed safely") << n;
                EXPECT_EQ (processor->getCurrentRhythmDna(), house) << n;
            }
            else
            {
                EXPECT_EQ (processor->getStatusText(), "Loaded portable Vodozu RER / Saved Groove") << n;
                EXPECT_EQ (processor->getCurrentRhythmDna(), dna) << n;
                // A load that landed must reach both the current DNA and the recipe of the
                // published rhythm.
                EXPECT_EQ (processor->getPublishedRhythm()->recipe->dna(), dna) << n;
            }
        });
    // More than ten runs shows that the load path was failed at many of its allocations, not only
    // the first few.
    EXPECT_GT (runs, 10);
}
