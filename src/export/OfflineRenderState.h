#pragma once

#include "engine/VoiceEngine.h"
#include "export/ExportRecords.h"
#include "export/ExportSettings.h"
#include "export/ExportSnapshot.h"
#include "model/RhythmEvent.h"
#include "processor/SnapshotPublisher.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace veldmoran
{
// A hit placed on a whole frame of the file.
struct ScheduledHit
{
    std::int64_t frame = 0;
    const RhythmEvent* event = nullptr; // into the state's own events
};

// Renders one export file (the mix or one role's stem) chunk by chunk on the export thread,
// with the live engine's voice model driven by a precomputed schedule instead of a transport.
// Built once per file and thrown away after: every file starts with free voices and silent
// effect lines. Large; keep it on the heap.
class OfflineRenderState
{
public:
    // Receives each chunk in order: the 2-channel mix buffer, its frame count, the frames done
    // including it and the file length. False when the chunk could not be stored.
    using Sink = std::function<bool (const juce::AudioBuffer<float>& chunk, int frames, std::int64_t framesDone,
                                     std::int64_t totalFrames)>;
    using CancelCheck = std::function<bool()>;

    // Prepares everything and builds the schedule; the only allocations of the state happen here.
    OfflineRenderState (const ExportSnapshot& snapshot, const ExportSettings& settings, ExportAudioPart part,
                        std::int64_t totalFrames, std::vector<RhythmEvent> events);
    OfflineRenderState (const OfflineRenderState&) = delete;
    OfflineRenderState& operator= (const OfflineRenderState&) = delete;

    // Renders the whole file into the sink; "Export cancelled" when shouldCancel answers true
    // before a chunk, "Could not write rendered audio" when the sink refuses one.
    bool render (const Sink& sink, const CancelCheck& shouldCancel, juce::String* error = nullptr);

    int getChunkSize() const noexcept { return chunkSize; }
    std::int64_t getTotalFrames() const noexcept { return totalFrames; }
    const std::vector<ScheduledHit>& getSchedule() const noexcept { return schedule; }
    const std::vector<RoleCandidate>& getRoleCandidates (RhythmRole role) const noexcept
    {
        return ranked.roleCandidates[rhythmRoleIndex (role)];
    }
    std::optional<RhythmRole> getStemRole() const noexcept { return stemRole; }
    const VoiceEngine& voiceEngine() const noexcept { return engine; }

    // The sound a hit plays: its locked sound, the role's chosen rank, a seeded pick among the
    // role's best in a long form, else its own sample id.
    const PreparedSample* chooseHitSample (const RhythmEvent& hit) const noexcept;

    // Snaps a fractional frame to a whole one inside its own chunk and appends it to the schedule.
    void scheduleHit (const RhythmEvent& event, double fractionalFrame);

private:
    void buildRoleCandidates();
    void buildSchedule();
    bool passesPartFilter (const RhythmEvent& event) const noexcept;
    void considerHit (const RhythmEvent& event, double position, double q, double span);
    void startVoice (const PreparedSample* sample, const RhythmEvent& hit, int offset) noexcept;
    void renderChunk (int frames) noexcept;

    const ExportSnapshot* snapshot;
    const ExportSettings* settings;
    std::int64_t totalFrames;
    std::vector<RhythmEvent> events;
    std::vector<ScheduledHit> schedule;
    PublishedLibrary ranked; // the snapshot's library with its six role candidate lists
    std::size_t nextHit = 0;
    int chunkSize = 1;
    juce::AudioBuffer<float> mixBuffer;
    // The two voice banks of 64, the voice scratch buffer, the texture shaper with its bus state,
    // the effects bus and the voice serials: the live engine's own building blocks.
    VoiceEngine engine;
    std::optional<RhythmRole> stemRole;
};
} // namespace veldmoran
