#pragma once

#include "engine/TextureProfile.h"
#include "library/SampleLibrarySnapshot.h"
#include "library/TextureTarget.h"
#include "model/LongFormRecipe.h"
#include "model/RhythmEvent.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace veldmoran
{
// One entry of a role's ranked sound list.
struct RoleCandidate
{
    const PreparedSample* sample = nullptr; // owned by the list's library snapshot
    float score = 0.0f;
};

// Score descending, then sample id ascending; scores neither greater than the other count as equal.
void sortRoleCandidates (std::vector<RoleCandidate>& candidates);

struct PublishedRhythm
{
    std::uint64_t generation = 0;
    std::shared_ptr<Pattern> pattern;                    // never null once published
    std::shared_ptr<const LongFormRhythmRecipe> recipe; // null for a plain pattern
};

struct PublishedTextureTarget
{
    std::uint64_t generation = 0;
    TextureTarget target;
};

struct PublishedLibrary
{
    std::uint64_t generation = 0;
    std::shared_ptr<const SampleLibrarySnapshot> snapshot;
    TextureProfile collectionProfile;
    std::array<std::vector<RoleCandidate>, rhythmRoleCount> roleCandidates;
};

// The hand-over of immutable snapshots from the message thread and the
// worker callbacks to the audio thread. Writers swap atomic pointers under
// the publish mutex and retire the old owners; a retired snapshot is freed
// only when no audio block runs (and, for a library, once the audio thread
// no longer reports its generation). The audio thread takes no lock.
class SnapshotPublisher
{
public:
    SnapshotPublisher() = default;
    SnapshotPublisher (const SnapshotPublisher&) = delete;
    SnapshotPublisher& operator= (const SnapshotPublisher&) = delete;

    // ----- writers (message thread, worker callbacks)
    void publishRhythm (std::unique_ptr<Pattern> pattern, std::shared_ptr<const LongFormRhythmRecipe> recipe);
    bool replacePublishedPattern (const Pattern* expected, std::unique_ptr<Pattern> pattern);
    void publishTextureTarget (const TextureTarget& target);
    void publishLibrary (std::shared_ptr<const SampleLibrarySnapshot> snapshot);
    void releaseRetiredSnapshots();

    // ----- getters (any thread but the audio thread)
    std::shared_ptr<const PublishedRhythm> getPublishedRhythm() const;
    std::shared_ptr<const TextureTarget> getPublishedTextureTarget() const;
    std::shared_ptr<const SampleLibrarySnapshot> getSampleLibrary() const;
    std::shared_ptr<const PublishedLibrary> getPublishedLibrary() const;

    // ----- audio thread: raise the depth before the first read of a block,
    // lower it after the last use.
    void beginAudioCallback() noexcept { audioCallbackDepth.fetch_add (1); }
    void endAudioCallback() noexcept { audioCallbackDepth.fetch_sub (1); }
    const PublishedRhythm* currentRhythm() const noexcept { return publishedRhythm.load(); }
    const PublishedTextureTarget* currentTextureTarget() const noexcept { return publishedTextureTarget.load(); }
    const PublishedLibrary* currentLibrary() const noexcept { return publishedLibrary.load(); }
    // The generation of the library whose sounds the voices may still play.
    void noteLibraryAdopted (std::uint64_t generation) noexcept { audioLibraryGeneration.store (generation); }
    std::uint64_t adoptedLibraryGeneration() const noexcept { return audioLibraryGeneration.load(); }
    std::int32_t callbackDepth() const noexcept { return audioCallbackDepth.load(); }

    struct RetiredCounts
    {
        std::size_t libraries = 0, textureTargets = 0, rhythms = 0;
    };
    RetiredCounts retiredCounts() const;

private:
    std::atomic<const PublishedLibrary*> publishedLibrary { nullptr };
    std::atomic<const PublishedTextureTarget*> publishedTextureTarget { nullptr };
    std::atomic<const PublishedRhythm*> publishedRhythm { nullptr };

    std::shared_ptr<const PublishedLibrary> libraryOwner;
    std::shared_ptr<const PublishedTextureTarget> textureTargetOwner;
    std::shared_ptr<const PublishedRhythm> rhythmOwner;

    std::vector<std::shared_ptr<const PublishedLibrary>> retiredLibraries;
    std::vector<std::shared_ptr<const PublishedTextureTarget>> retiredTextureTargets;
    std::vector<std::shared_ptr<const PublishedRhythm>> retiredRhythms;

    mutable std::mutex publishMutex;
    std::atomic<std::int32_t> audioCallbackDepth { 0 };

    std::uint64_t libraryGeneration = 0;
    std::uint64_t textureTargetGeneration = 0;
    std::uint64_t rhythmGeneration = 0;

    std::atomic<std::uint64_t> audioLibraryGeneration { 0 };

    void installRhythm (std::shared_ptr<PublishedRhythm> payload); // publishMutex held
};
} // namespace veldmoran
