/*
 * Runs the processor's audio-thread work. Each block opens by clearing the output, reclaiming the
 * MIDI storage and starting the block clock. It then adopts any newly published library or texture
 * target, reads and repairs the host transport, captures mute, solo and sample choices, and serves
 * auditions. While playing, the block is cut into chunks. For each chunk, hits are taken either
 * from a long-form recipe (through a small least-recently-used cache of rendered bars) or from a
 * looped pattern, and the engine renders that chunk. Declick, grid and anchor state carry across
 * blocks; the bypass path advances that state the same way but stays silent.
 */
#include "processor/VeldmoranAudioProcessor.h"

#include "engine/SoundChoice.h"
#include "library/PreparedSample.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veldmoran
{
namespace
{
// Caps how many bars one chunk may scan, so a very short bar or a wide reach still bounds the
// loop.
constexpr int kMaxBarsPerChunk = 64;

// A missing parameter pointer reads as 0; relaxed ordering is enough because only the value is
// used, not any ordering with other memory.
float rawValue (const std::atomic<float>* value) noexcept
{
    return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f;
}

bool isPowerOfTwo (int v) noexcept
{
    // Subtracting one flips the lowest set bit and everything below it, so the AND is zero only
    // for a single set bit: 8 & 7 = 0, but 6 & 5 = 4.
    return v > 0 && (v & (v - 1)) == 0;
}

bool validTimeSignature (int numerator, int denominator) noexcept
{
    // Numerator 1..64 and a power-of-two denominator up to 64, so 7/8 passes and 3/6 fails.
    return numerator >= 1 && numerator <= 64 && denominator >= 1 && denominator <= 64 && isPowerOfTwo (denominator);
}

// floor(x) as an unsigned bar number: 0 for x ≤ 0, saturating at the largest value.
std::uint64_t saturatingBar (double x) noexcept
{
    // Written as a negated comparison so NaN also yields bar 0.
    if (! (x > 0.0))
        return 0;
    const double f = std::floor (x);
    // 2^64 and above cannot be converted to uint64_t without undefined behaviour, so those values
    // saturate.
    if (f >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t> (f);
}

// floor(x) as a signed integer, saturating; only called with small finite values.
std::int64_t floorToInt (double x) noexcept
{
    const double f = std::floor (x);
    // Saturates at half of the int64 extremes, so the ±1 steps in positionInLoop and the small
    // products callers form from the result cannot overflow.
    if (f >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max() / 2;
    if (f <= -9.2e18)
        return std::numeric_limits<std::int64_t>::min() / 2;
    return static_cast<std::int64_t> (f);
}

// p brought into 0..span, with the whole repetitions taken off.
double positionInLoop (double p, double span, std::int64_t& repetition) noexcept
{
    // Division and floor can land one repetition off through rounding, so the remainder is checked
    // against [0, span) and corrected. Example: p = -1, span = 4 gives repetition -1 and s = 3.
    repetition = floorToInt (p / span);
    double s = p - (double) repetition * span;
    if (s < 0.0)
    {
        --repetition;
        s += span;
    }
    else if (s >= span)
    {
        ++repetition;
        s -= span;
    }
    return s;
}

double placedTime (const RhythmEvent& event, double barStart, double barQ) noexcept
{
    // Beats are counted on a four-unit bar stretched to the real bar length. In 6/8 (barQ 3), beat
    // 2 lands 1.5 quarters after the bar start; the microtiming shift is then added in quarters.
    return barStart + event.beat * barQ / 4.0 + playedMicrotiming (event.microtiming);
}

TextureQuad textureOf (const RhythmEvent& e) noexcept
{
    return { e.textureBrightness, e.textureTransient, e.textureDecay, e.textureSaturation };
}

FxQuad fxOf (const RhythmEvent& e) noexcept
{
    return { e.fxFilterCutoff, e.fxDelaySend, e.fxReverbSend, e.fxModulationDepth };
}

// Events of one pattern bar: [first, last) by binary search on the sorted bars.
std::pair<std::size_t, std::size_t> patternBarRange (const Pattern& pattern, std::uint64_t bar) noexcept
{
    // Requires events sorted by bar. With bars [0,0,1,1,1,3], bar 1 gives [2,5) and bar 2 gives
    // the empty [5,5).
    const auto& ev = pattern.events;
    const auto lower = std::partition_point (ev.begin(), ev.end(), [bar] (const RhythmEvent& e) { return e.bar < bar; });
    const auto upper = std::partition_point (lower, ev.end(), [bar] (const RhythmEvent& e) { return e.bar < bar + 1; });
    return { (std::size_t) (lower - ev.begin()), (std::size_t) (upper - ev.begin()) };
}
} // namespace

int midiNoteForRole (std::uint8_t role) noexcept
{
    // Roles index the table in role order; any role past the table gets 39.
    static constexpr int notes[6] { 36, 38, 42, 37, 39, 70 };
    return role < 6 ? notes[role] : 39;
}

std::uint8_t midiVelocityByte (double velocity) noexcept
{
    // Velocity is on a 0..1 scale. Infinity maps to 127, while minus infinity and NaN map to 1.
    // Finite values are clamped before llrint so the conversion stays in range, and the result is
    // always 1..127, because a note-on with velocity 0 would read as a note-off. Example: 0.5
    // becomes 63.5, which rounds to 64.
    const double scaled = velocity * 127.0;
    if (! std::isfinite (scaled))
        return scaled > 0.0 ? 127 : 1;
    return (std::uint8_t) std::clamp<long long> (std::llrint (std::clamp (scaled, -1.0e6, 1.0e6)), 1, 127);
}

// ---------------------------------------------------------------- rendered bar cache

const RenderedBarCache::Entry& RenderedBarCache::find (const LongFormRhythmRecipe& recipe, const Pattern* pattern,
                                                       std::uint64_t generation, std::uint64_t bar) noexcept
{
    // useClock only grows, so lastUse orders entries by recency. The scan does not stop at the
    // first free slot: any invalid slot wins over valid ones, and among valid ones the smallest
    // lastUse is evicted.
    ++useClock;
    Entry* oldest = &entries[0];
    for (auto& entry : entries)
    {
        // A hit needs the same recipe object, pattern pointer, rhythm generation and loop bar, so
        // a newly published rhythm never reuses bars rendered from an older one.
        if (entry.valid && entry.recipe == &recipe && entry.pattern == pattern && entry.generation == generation
            && entry.bar == bar)
        {
            entry.lastUse = useClock;
            return entry;
        }
        if (! entry.valid || (oldest->valid && entry.lastUse < oldest->lastUse))
            oldest = &entry;
    }

    Entry& e = *oldest;
    e.valid = true;
    e.recipe = &recipe;
    e.pattern = pattern;
    e.generation = generation;
    e.bar = bar;
    e.lastUse = useClock;
    ++renderCount;
    // When the bar does not render, the replacement table is left as it was; the sequencer skips
    // entries whose rendered flag is false.
    e.rendered = recipe.renderBar (bar, e.buffer);
    if (e.rendered)
    {
        // With no pattern, first and last stay 0, so the inner search never dereferences the null
        // pattern.
        std::size_t first = 0, last = 0;
        if (pattern != nullptr)
            std::tie (first, last) = patternBarRange (*pattern, bar);
        for (std::size_t i = 0; i < e.buffer.count(); ++i)
        {
            // replacement[i] holds the index of the pattern event in the same bar with the same
            // id, or -1. The sequencer then plays that pattern event in place of the rendered one.
            // The search costs rendered count times bar events, paid once per cache miss.
            e.replacement[i] = -1;
            for (std::size_t k = first; k < last; ++k)
                if (pattern->events[k].id == e.buffer[i].id)
                {
                    e.replacement[i] = (std::int32_t) k;
                    break;
                }
        }
    }
    return e;
}

void RenderedBarCache::clear() noexcept
{
    // Pointers are dropped along with the valid flag, so a later recipe at the same address cannot
    // match a stale entry.
    for (auto& entry : entries)
    {
        entry.valid = false;
        entry.recipe = nullptr;
        entry.pattern = nullptr;
    }
}

// ---------------------------------------------------------------- per-role controls and auditions

void VeldmoranAudioProcessor::writeRoleParameter (const juce::String& id, float value)
{
    // The value is snapped to the parameter's legal range before being normalised. The begin/end
    // gesture pair makes the host record the write as one user edit. An unknown id or a non-ranged
    // parameter is ignored.
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters.getParameter (id));
    if (parameter == nullptr)
        return;
    const auto& range = parameter->getNormalisableRange();
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (range.snapToLegalValue (value)));
    parameter->endChangeGesture();
}

void VeldmoranAudioProcessor::setRoleMuted (std::uint8_t role, bool muted)
{
    // Role indices at or past rhythmRoleCount are ignored here and in the other per-role setters.
    if (role < rhythmRoleCount)
        writeRoleParameter (roleMuteId (role), muted ? 1.0f : 0.0f);
}

void VeldmoranAudioProcessor::setRoleSoloed (std::uint8_t role, bool soloed)
{
    if (role < rhythmRoleCount)
        writeRoleParameter (roleSoloId (role), soloed ? 1.0f : 0.0f);
}

void VeldmoranAudioProcessor::resetRoleSample (std::uint8_t role)
{
    if (role < rhythmRoleCount)
        writeRoleParameter (roleSampleId (role), 0.0f);
}

void VeldmoranAudioProcessor::stepRoleSample (std::uint8_t role, std::int32_t step)
{
    if (role >= rhythmRoleCount)
        return;
    // The choice cycles through n + 1 states: 0 for no specific candidate and 1..n for candidate k
    // - 1, with n capped at 64. With no library or no candidates, the choice falls back to 0.
    std::int64_t n = 0;
    if (const auto library = snapshots.getPublishedLibrary())
        n = (std::int64_t) std::min<std::size_t> (library->roleCandidates[role].size(), 64);
    if (n == 0)
    {
        resetRoleSample (role);
        return;
    }

    const float raw = rawValue (roleSampleValues[role]);
    // Clamping to -1..65 before llround keeps the conversion finite; a NaN or infinite value
    // counts as 0.
    std::int64_t current = std::isfinite (raw) ? (std::int64_t) std::llround (std::clamp (raw, -1.0f, 65.0f)) : 0;
    current = std::clamp<std::int64_t> (current, 0, 64);
    // A stored choice above n, left from a larger library, is pulled down to n before stepping.
    const std::int64_t p = std::min (n, current);
    // C++ % keeps the sign of the step, so a negative result is wrapped up. Example: n = 3,
    // current 2, step -3 gives (-3 + 2) % 4 = -1, then 3. Step +2 gives 4 % 4 = 0.
    std::int64_t next = ((step % (n + 1)) + p) % (n + 1);
    if (next < 0)
        next += n + 1;
    writeRoleParameter (roleSampleId (role), (float) next);
    // An audition is queued only when the step lands on a real candidate, not on 0.
    if (next > 0)
        pendingRoleAudition.store ((std::int32_t) role);
}

void VeldmoranAudioProcessor::requestHitAudition (std::uint64_t hitId, std::uint64_t absoluteBar)
{
    // The request is stamped with the published rhythm's generation; auditionHit drops it if the
    // audio side has moved to another rhythm.
    const auto rhythm = snapshots.getPublishedRhythm();
    if (rhythm == nullptr)
        return;
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    // If the FIFO is full, size1 is 0 and the request is dropped; finishedWrite then commits
    // nothing.
    auditionQueue.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 > 0)
        auditionSlots[(std::size_t) start1] = HitAuditionRequest { hitId, absoluteBar, rhythm->generation };
    auditionQueue.finishedWrite (size1 + size2);
}

void VeldmoranAudioProcessor::requestSoundAudition (std::uint64_t libraryIndex)
{
    // The index must fit the int32 atomic, where -1 means none pending. A later request overwrites
    // an earlier one, so only the latest request between two blocks sounds.
    if (libraryIndex > 2147483647u)
        return;
    pendingSoundAudition.store ((std::int32_t) libraryIndex);
}

RoleGating VeldmoranAudioProcessor::captureRoleGating() const noexcept
{
    RoleGating gating;
    bool anySolo = false;
    std::array<bool, rhythmRoleCount> muted {}, soloed {};
    for (std::size_t r = 0; r < rhythmRoleCount; ++r)
    {
        // Boolean parameters count as on from 0.5 upward.
        muted[r] = rawValue (roleMuteValues[r]) >= 0.5f;
        soloed[r] = rawValue (roleSoloValues[r]) >= 0.5f;
        anySolo = anySolo || soloed[r];
        const float sample = rawValue (roleSampleValues[r]);
        // The sample choice is rounded into 0..64 the same way stepRoleSample reads it.
        gating.roleSample[r] =
            std::isfinite (sample) ? (std::uint8_t) std::clamp<long long> (std::llrint (std::clamp (sample, -1.0f, 65.0f)), 0, 64)
                                   : 0;
    }
    gating.audibleMask = 0;
    // Mute always wins. When any role is soloed, only soloed roles sound. Example: role 1 muted
    // and roles 0 and 1 soloed gives mask 0b1.
    for (std::size_t r = 0; r < rhythmRoleCount; ++r)
        if (! muted[r] && (! anySolo || soloed[r]))
            gating.audibleMask |= 1u << r;
    return gating;
}

// ---------------------------------------------------------------- declick, gating, voices

void VeldmoranAudioProcessor::armDeclick() noexcept
{
    // Arms at most once per block, and only after some output exists. A second trigger in the same
    // block would restart the ramp from the held value rather than from mid-ramp.
    if (! hasOutput || declickArmedThisBlock)
        return;
    declickArmedThisBlock = true;
    declickHeld = lastOutput;
    declickLength = declickRemaining = fadeOutSamples (sampleRate);
}

// Crossfades from the held last sample into the new signal with the smoothstep 3t² - 2t³,
// continuing across blocks through declickRemaining. With declickLength 5 the span is 4, so t = 0,
// .25, .5, .75, 1 gives weights 0, .156, .5, .844, 1. Only the first two channels are faded.
void VeldmoranAudioProcessor::applyDeclick (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    if (declickRemaining <= 0 || declickLength <= 0 || n <= 0)
        return;
    const int count = std::min (declickRemaining, n);
    const int channels = std::min (buffer.getNumChannels(), 2);
    const double span = (double) std::max (declickLength - 1, 1);
    for (int c = 0; c < channels; ++c)
    {
        float* data = buffer.getWritePointer (c);
        for (int i = 0; i < count; ++i)
        {
            const double t = std::clamp ((double) (declickLength - declickRemaining + i) / span, 0.0, 1.0);
            const float s = (float) ((3.0 - 2.0 * t) * t * t);
            data[i] = (1.0f - s) * declickHeld[(std::size_t) c] + s * data[i];
        }
    }
    declickRemaining -= count;
    if (declickRemaining <= 0)
        declickLength = declickRemaining = 0;
}

// Stores the block's final sample per channel as the starting level for a later declick.
void VeldmoranAudioProcessor::rememberLastOutput (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    if (n < 1)
        return;
    const int channels = buffer.getNumChannels();
    lastOutput[0] = channels > 0 ? buffer.getSample (0, n - 1) : 0.0f;
    lastOutput[1] = channels > 1 ? buffer.getSample (1, n - 1) : 0.0f;
    hasOutput = true;
}

void VeldmoranAudioProcessor::applyRoleGating (std::uint32_t mask) noexcept
{
    // A change of audible roles declicks, clears the effect and shaping bus state, and hands one
    // fade length to setBusSkipSamples. Silenced voices are asked to fade on every block, not just
    // on the change.
    if (mask != audibleRoleMask)
    {
        armDeclick();
        engine.fxBus().reset();
        engine.shaper().resetBusState (engine.busState());
        engine.setBusSkipSamples ((std::uint64_t) fadeOutSamples (sampleRate));
        audibleRoleMask = (std::uint8_t) mask;
    }
    engine.fadeSilencedVoices (mask);
}

void VeldmoranAudioProcessor::killAllVoices() noexcept
{
    engine.killAllVoices();
}

void VeldmoranAudioProcessor::startVoice (const PreparedSample* sound, float velocity, int offset,
                                          const TextureQuad& texture, const FxQuad& fx, std::uint64_t hitId,
                                          std::uint8_t role, bool sequenced, std::uint64_t bar, bool hasHit) noexcept
{
    engine.startVoice (sound, velocity, offset, texture, fx, hitId, role, sequenced, bar, hasHit);
}

// ---------------------------------------------------------------- block

void VeldmoranAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockInner (buffer, midi);
}

// The host's bypass silences the instrument, but its groove keeps time: the position moves on
// by every bypassed block exactly as it would have played, so every later hit lands where it
// would have landed without the bypass. Nothing sounds and no MIDI or trigger notice goes out.
void VeldmoranAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBypassedInner (buffer, midi);
}

// Advances the grid and long-form anchor exactly as a played block would. It never calls
// sequenceHits, so no voice starts and currentBar is not updated.
void VeldmoranAudioProcessor::processBypassedInner (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    const int n = openBlock (buffer, midi);

    // What was asked to sound while bypassed is dropped, not played once the bypass ends.
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    auditionQueue.prepareToRead (kAuditionsPerBlock, start1, size1, start2, size2);
    auditionQueue.finishedRead (size1 + size2);
    pendingSoundAudition.exchange (-1);
    pendingRoleAudition.exchange (-1);

    // Sounding voices and effect tails end unheard, so nothing resumes mid-sound afterwards; a
    // declick still running would ramp the first samples after the bypass from a sound long gone.
    if (! bypassedLastBlock)
    {
        killAllVoices();
        engine.fxBus().reset();
        engine.shaper().resetBusState (engine.busState());
        declickLength = declickRemaining = 0;
    }
    bypassedLastBlock = true;

    const PublishedRhythm* rhythm = snapshots.currentRhythm();
    const bool hasRecipe = rhythm != nullptr && rhythm->recipe != nullptr;
    auto transport = readTransport();
    const double blockHostPosition = hostPositionQuarters;
    currentTempo.store (transport.tempo);
    if (isStopped (transport))
    {
        settleStoppedBlock (transport);
    }
    else
    {
        const double qps = transport.tempo / (sampleRate * 60.0);
        placePlayingBlock (transport, hasRecipe, blockHostPosition, qps);
        playingRhythmGeneration = rhythm != nullptr ? rhythm->generation : 0;
        finishPlayingBlock (hasRecipe, blockHostPosition, qps, n);
    }

    // The buffer was cleared in openBlock, so the held level becomes silence and a declick after
    // the bypass starts from zero.
    rememberLastOutput (buffer);
    closeBlock (n);
}

// Clears the output, takes back the MIDI storage lent to the host and starts the block's clock;
// returns the block's sample count.
int VeldmoranAudioProcessor::openBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    // Clearing declickArmedThisBlock allows one declick arming in this block. The engine takes its
    // block start time from the accumulated audio clock.
    snapshots.beginAudioCallback();
    declickArmedThisBlock = false;
    blockStartSeconds = audioClockSeconds;
    engine.setBlockStartSeconds (blockStartSeconds);

    buffer.clear();
    // Both MIDI buffers end up cleared, so any MIDI the host sends in is discarded; swapping
    // rather than copying keeps the storage and its capacity.
    if (midiSwapped)
    {
        midi.swapWith (midiOut);
        midiSwapped = false;
    }
    midi.clear();
    midiOut.clear();
    return std::max (0, buffer.getNumSamples());
}

void VeldmoranAudioProcessor::closeBlock (int n) noexcept
{
    // A zero or invalid sample rate would make blockSeconds infinite or NaN, so the clock advances
    // only by a finite positive amount.
    const double blockSeconds = (double) n / sampleRate;
    if (std::isfinite (blockSeconds) && blockSeconds > 0.0)
        audioClockSeconds += blockSeconds;
    snapshots.endAudioCallback();
}

// Transport, repaired: the host's tempo, position and time signature where they are usable.
VeldmoranAudioProcessor::BlockTransport VeldmoranAudioProcessor::readTransport() noexcept
{
    BlockTransport t;
    // Standalone has no host transport, so it plays unless a play head reports otherwise.
    t.playing = wrapperType == wrapperType_Standalone;
    if (auto* head = getPlayHead())
    {
        try
        {
            if (const auto position = head->getPosition())
            {
                // Tempo is taken only within (0, 1000] BPM. Otherwise the default BlockTransport
                // tempo stays, and isStopped treats an unusable one as stopped.
                if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite (*bpm) && *bpm > 0.0 && *bpm <= 1000.0)
                    t.tempo = *bpm;
                if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && std::isfinite (*ppq))
                {
                    // Without a valid PPQ value, hostPositionQuarters keeps the value
                    // finishPlayingBlock extrapolated, so position still advances block by block.
                    hostPositionQuarters = *ppq;
                    t.positionValid = true;
                }
                t.playing = position->getIsPlaying();
                if (const auto sig = position->getTimeSignature();
                    sig.hasValue() && validTimeSignature (sig->numerator, sig->denominator))
                {
                    t.numerator = sig->numerator;
                    t.denominator = sig->denominator;
                }
            }
        }
        catch (...)
        {
            // A play head that fails counts as a host without one.
        }
    }
    if (! std::isfinite (hostPositionQuarters))
        hostPositionQuarters = 0.0;
    return t;
}

bool VeldmoranAudioProcessor::isStopped (const BlockTransport& t) const noexcept
{
    // An unusable tempo or sample rate also counts as stopped, so quarters-per-sample is finite
    // and positive on the playing path.
    return ! t.playing || ! (std::isfinite (t.tempo) && t.tempo > 0.0) || ! (std::isfinite (sampleRate) && sampleRate > 0.0);
}

void VeldmoranAudioProcessor::settleStoppedBlock (const BlockTransport& t) noexcept
{
    wasPlaying = false;
    anchorLatched = false;
    gridValid = false;
    loopProgress.store (-1.0);
    // Numerator in the high 16 bits, denominator in the low: 7/8 packs to 7 * 65536 + 8 = 458760.
    timeSignatureCode.store ((std::uint32_t) (t.numerator * 65536 + t.denominator));
}

// Latches the long form's anchor and time signature and keeps a block that continues the last
// one on its sample grid; t takes the time signature the block plays in.
void VeldmoranAudioProcessor::placePlayingBlock (BlockTransport& t, bool hasRecipe, double blockHostPosition,
                                                 double qps) noexcept
{
    double start = blockHostPosition;
    if (hasRecipe)
    {
        // The first playing block with a recipe latches the anchor at the host position (or 0
        // without one) and the time signature. Later blocks start from the anchor
        // finishPlayingBlock advanced, so host jumps and signature changes are ignored until stop
        // or loss of the recipe releases the latch.
        if (! anchorLatched)
        {
            longFormAnchorQuarters = t.positionValid ? blockHostPosition : 0.0;
            latchedNumerator = t.numerator;
            latchedDenominator = t.denominator;
            gridValid = false;
        }
        start = longFormAnchorQuarters;
        t.numerator = latchedNumerator;
        t.denominator = latchedDenominator;
    }
    else
    {
        anchorLatched = false;
    }

    // A block that continues the last one (within half a sample) stays on its sample grid.
    const double expected = gridOriginQuarters + (double) gridSamples * gridQuartersPerSample;
    // At 120 BPM and 48 kHz, qps is 1/24000 quarter, so a start more than 1/48000 quarter off, any
    // tempo change, or an invalid grid re-origins the grid. Continuing blocks keep measuring from
    // one origin, so sample offsets do not drift.
    if (! gridValid || qps != gridQuartersPerSample || ! (std::abs (start - expected) <= 0.5 * qps))
    {
        gridOriginQuarters = start;
        gridSamples = 0;
        gridQuartersPerSample = qps;
        gridValid = true;
    }

    timeSignatureCode.store ((std::uint32_t) (t.numerator * 65536 + t.denominator));
    wasPlaying = true;
}

void VeldmoranAudioProcessor::finishPlayingBlock (bool hasRecipe, double blockHostPosition, double qps, int n) noexcept
{
    // The anchor becomes exactly the next expected grid start, so the following recipe block
    // always passes the continuity test.
    gridSamples += n;
    if (hasRecipe)
    {
        longFormAnchorQuarters = gridOriginQuarters + (double) gridSamples * qps;
        anchorLatched = true;
    }
    // Extrapolated so a host that stops reporting PPQ still sees the position move on.
    hostPositionQuarters = blockHostPosition + qps * n;
}

void VeldmoranAudioProcessor::processBlockInner (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    // A bounce right after a project opens must not render before the project's sounds are in;
    // live playback goes on with what is loaded.
    if (isNonRealtime())
        restoreImportWait.waitForImport();

    const juce::ScopedNoDenormals noDenormals;
    const int n = openBlock (buffer, midi);
    // Marks this block as played, so the next bypassed block kills voices again.
    bypassedLastBlock = false;

    // Slots are read here but released only at the end of the block, so the writer cannot reuse
    // them while they are served.
    BlockInputs in;
    auditionQueue.prepareToRead (kAuditionsPerBlock, in.auditionStart1, in.auditionSize1, in.auditionStart2,
                                 in.auditionSize2);

    const PublishedLibrary* library = snapshots.currentLibrary();
    const std::uint64_t libraryGeneration = library != nullptr ? library->generation : 0;
    const PublishedTextureTarget* textureTarget = snapshots.currentTextureTarget();
    const PublishedRhythm* rhythm = snapshots.currentRhythm();

    // A changed generation, including a library going away (generation 0), kills every voice,
    // since voices may still point at samples the new library does not hold. The declick is armed
    // first, from the previous block's held output.
    if (libraryGeneration != appliedLibraryGeneration)
    {
        armDeclick();
        killAllVoices();
        engine.fxBus().reset();
        engine.shaper().resetBusState (engine.busState());
        engine.setBusSkipSamples (0);
        if (library != nullptr)
            engine.shaper().setCollectionProfile (library->collectionProfile);
        // Resetting to 0 makes the texture target below be reapplied on top of the new collection
        // profile.
        appliedTextureGeneration = 0;
        appliedLibraryGeneration = libraryGeneration;
        audioLibraryGeneration = libraryGeneration;
        snapshots.noteLibraryAdopted (libraryGeneration);
    }
    // A new texture target is applied once per generation, with a declick against the jump.
    if (textureTarget != nullptr && textureTarget->generation != appliedTextureGeneration)
    {
        armDeclick();
        engine.shaper().setTextureTarget (textureTarget->target);
        appliedTextureGeneration = textureTarget->generation;
    }

    auto transport = readTransport();

    // exchange(-1) consumes each pending audition exactly once.
    in.soundAudition = pendingSoundAudition.exchange (-1);
    in.roleAudition = pendingRoleAudition.exchange (-1);
    in.species = rawValue (speciesValue);
    // vozedad holds the raw unify value, which every renderChunk call in this block receives.
    const float vozedad = rawValue (unifyValue);

    in.gating = captureRoleGating();
    in.library = library;
    in.snapshot = library != nullptr ? library->snapshot.get() : nullptr;
    in.rhythm = rhythm;
    in.pattern = rhythm != nullptr ? rhythm->pattern.get() : nullptr;
    in.recipe = rhythm != nullptr ? rhythm->recipe.get() : nullptr;
    const double blockHostPosition = hostPositionQuarters;
    currentTempo.store (transport.tempo);
    // Gating is applied before the stopped/playing split, so mute and solo changes also declick
    // while stopped.
    applyRoleGating (in.gating.audibleMask);

    if (isStopped (transport))
    {
        // Runs only on the first stopped block after playing.
        if (wasPlaying)
        {
            // Stop leaves nothing but the declick: the voices and the effect and shaping tails end.
            armDeclick();
            killAllVoices();
            engine.fxBus().reset();
            engine.shaper().resetBusState (engine.busState());
        }
        settleStoppedBlock (transport);
        handleAuditionRequests (in);
        // Even when stopped, auditions and fading voices keep rendering, in slices of at most
        // maxBlockSize samples.
        for (int h = 0; h < n;)
        {
            const int length = std::min (n - h, maxBlockSize);
            engine.renderChunk (buffer, vozedad, h, length);
            h += length;
        }
    }
    else
    {
        // Auditions are started before sequencing and land at offset 0 of the block.
        handleAuditionRequests (in);
        const double qps = transport.tempo / (sampleRate * 60.0);
        placePlayingBlock (transport, in.recipe != nullptr, blockHostPosition, qps);
        const int numerator = transport.numerator, denominator = transport.denominator;
        const double tempo = transport.tempo;
        playingRhythmGeneration = rhythm != nullptr ? rhythm->generation : 0;

        // The note budget is shared by all chunks of this block, limiting MIDI note pairs per
        // block; sounding voices are not limited by it.
        const int chunkCap = std::max (1, maxRenderChunkSamples (sampleRate, tempo, numerator, denominator, maxBlockSize));
        int budget = kMidiNoteBudget;
        for (int h = 0; h < n;)
        {
            const int length = std::min (n - h, chunkCap);
            // Each chunk's position is recomputed from the grid origin rather than accumulated, so
            // rounding cannot build up across chunks.
            ChunkGrid grid { gridOriginQuarters, gridSamples + h };
            const double position = gridOriginQuarters + (double) grid.startSample * qps;
            sequenceHits (position, tempo, numerator, denominator, length, h, in.pattern, in.recipe, in.library,
                          in.species, in.gating, midiOut, budget, grid);
            engine.renderChunk (buffer, vozedad, h, length);
            h += length;
        }
        finishPlayingBlock (in.recipe != nullptr, blockHostPosition, qps, n);
    }

    // The declick ramps over the fully rendered block, and the held level is taken after it.
    applyDeclick (buffer);
    rememberLastOutput (buffer);
    // midiOut goes to the host, and midiSwapped tells the next openBlock to swap the storage back.
    midi.swapWith (midiOut);
    midiSwapped = true;

    auditionQueue.finishedRead (in.auditionSize1 + in.auditionSize2);
    closeBlock (n);
}

// ---------------------------------------------------------------- sequencer

void VeldmoranAudioProcessor::sequenceHits (double p, double tempo, int numerator, int denominator, int chunkLength,
                                            int chunkOffset, const Pattern* pattern,
                                            const LongFormRhythmRecipe* recipe, const PublishedLibrary* library,
                                            float species, const RoleGating& gating, juce::MidiBuffer& midi,
                                            int& noteBudget, const ChunkGrid& grid) noexcept
{
    // Invalid input skips sequencing only; the caller still renders the chunk.
    const int N = chunkLength;
    if (! std::isfinite (p) || ! std::isfinite (tempo) || tempo <= 0.0 || ! validTimeSignature (numerator, denominator)
        || N < 1 || ! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return;
    // Quarters per bar: 4/4 gives 4, 7/8 gives 3.5.
    const double barQ = numerator * 4.0 / denominator;
    const double qps = tempo / (sampleRate * 60.0);
    const double chunkQ = N * qps;
    if (! (std::isfinite (barQ) && barQ > 0.0) || ! (std::isfinite (qps) && qps > 0.0)
        || ! (std::isfinite (chunkQ) && chunkQ >= 0.0))
        return;

    const MidiEmitter emitter { &midi, &noteBudget, chunkOffset, N };
    // Bars reach half a quarter note (the microtiming reach) and one sample beyond the chunk.
    const double reach = kMicrotimingReach + qps;

    // A hit at absolute time T plays at the grid sample nearest to it; it belongs to the chunk
    // holding that sample.
    const auto offsetOf = [&] (double T) noexcept -> std::int64_t {
        // Rounds T to the nearest grid sample relative to the chunk. Example: with qps = 1/24000
        // and T = origin + 100.4 samples, x = 100, so startSample 96 gives offset 4. Chunks cover
        // disjoint sample ranges, so a hit scanned by overlapping bar windows still plays in
        // exactly one chunk. Non-finite or huge values give -1 and are rejected.
        const double x = std::floor ((T - grid.originQuarters) / qps + 0.5);
        if (! (std::abs (x) < 9.0e18))
            return -1;
        return (std::int64_t) x - grid.startSample;
    };
    const auto play = [&] (const RhythmEvent& event, double T, std::uint64_t voiceBar, bool longForm,
                           std::uint64_t seed) noexcept {
        const std::int64_t offset = offsetOf (T);
        if (offset < 0 || offset >= N)
            return;
        const auto role = static_cast<std::uint8_t> (event.role);
        // A gated role gets neither a voice nor MIDI. An ungated hit whose sample choice fails
        // still emits MIDI.
        if (role >= 6 || (gating.audibleMask & (1u << role)) == 0)
            return;
        const PreparedSample* sound = nullptr;
        if (longForm || (library != nullptr && library->snapshot != nullptr))
            sound = chooseHitSample (event, library, species, seed, longForm, gating.roleSample[role]);
        if (sound != nullptr)
            startVoice (sound, (float) event.velocity, (int) offset, textureOf (event), fxOf (event), event.id, role,
                        true, voiceBar, true);
        emitHitMidi (emitter, event, (int) offset);
    };

    if (recipe != nullptr)
    {
        // A length of 0 is endless; its progress display wraps every 256 bars. Example: L = 8 in
        // 4/4 gives Q = 32, so p = 40 shows progress 0.25.
        const std::uint64_t L = recipe->settings().length;
        const double Q = std::max ((L > 0 ? (double) L : 256.0) * barQ, 0.25);
        double progress = std::fmod (p, Q);
        if (progress < 0.0)
            progress += Q;
        loopProgress.store (std::clamp (progress / Q, 0.0, 1.0));
        currentBar.store (saturatingBar (p / barQ));
        const std::uint64_t seed = recipe->seed();

        if (L > 0)
        {
            const double LQ = (double) L * barQ;
            std::int64_t repetition = 0;
            // Scanned bars may run before 0 or past L - 1. o wraps them into the loop, and
            // absoluteBarStart keeps them in the neighbouring repetition. Example: L = 4 near the
            // loop start, b = -1 plays loop bar 3 at (repetition * 4 - 1) bars, so that bar's late
            // hits still reach this chunk.
            const double s = positionInLoop (p, LQ, repetition);
            const double e = s + chunkQ;
            const std::int64_t f = floorToInt ((s - reach) / barQ);
            const std::int64_t g = floorToInt ((e + reach) / barQ);
            const auto length = (std::int64_t) L;
            for (std::int64_t b = f, visited = 0; b <= g && visited < kMaxBarsPerChunk; ++b, ++visited)
            {
                std::int64_t o = b % length;
                if (o < 0)
                    o += length;
                const auto& bar = sequencerBars.find (*recipe, pattern, playingRhythmGeneration, (std::uint64_t) o);
                if (! bar.rendered)
                    continue;
                // The same hit of the same repetition gets the same time, whichever chunk visits it.
                const double absoluteBarStart = (double) (repetition * length + b) * barQ;
                for (std::size_t i = 0; i < bar.buffer.count(); ++i)
                {
                    const RhythmEvent& event = bar.replacement[i] >= 0 ? pattern->events[(std::size_t) bar.replacement[i]]
                                                                      : bar.buffer[i];
                    play (event, placedTime (event, absoluteBarStart, barQ), (std::uint64_t) o, true, seed);
                }
            }
        }
        else
        {
            const double e = p + chunkQ;
            // Endless bars are absolute and never negative. The loop stops at g, or at the largest
            // bar so ++b cannot wrap.
            const std::uint64_t f = saturatingBar (std::max (p - reach, 0.0) / barQ);
            const std::uint64_t g = saturatingBar (std::max (e + reach, 0.0) / barQ);
            if (g < f)
                return;
            for (std::uint64_t b = f, visited = 0; visited < kMaxBarsPerChunk; ++b, ++visited)
            {
                const auto& bar = sequencerBars.find (*recipe, pattern, playingRhythmGeneration, b);
                if (bar.rendered)
                {
                    const double barStart = (double) b * barQ;
                    for (std::size_t i = 0; i < bar.buffer.count(); ++i)
                    {
                        const RhythmEvent& event = bar.replacement[i] >= 0
                                                       ? pattern->events[(std::size_t) bar.replacement[i]]
                                                       : bar.buffer[i];
                        play (event, placedTime (event, barStart, barQ), b, true, seed);
                    }
                }
                if (b >= g || b == std::numeric_limits<std::uint64_t>::max())
                    break;
            }
        }
        return;
    }

    if (pattern == nullptr || pattern->events.empty())
        return;

    // Pattern bars wrap with floor division. Example: P = 2, b = -1 gives k = -1 and o = 1, the
    // previous repetition's last bar. Pattern hits use the processor seed and their own bar number
    // as the voice bar.
    const auto P = (std::int64_t) std::max<std::uint32_t> (pattern->barCount, 1);
    const double LQ = std::max ((double) P * barQ, 0.25);
    std::int64_t repetition = 0;
    const double s = positionInLoop (p, LQ, repetition);
    loopProgress.store (std::clamp (s / LQ, 0.0, 1.0));
    const double e = s + chunkQ;
    const std::int64_t f = floorToInt ((s - reach) / barQ);
    const std::int64_t g = floorToInt ((e + reach) / barQ);
    for (std::int64_t b = f, visited = 0; b <= g && visited < kMaxBarsPerChunk; ++b, ++visited)
    {
        std::int64_t k = b / P;
        if (b % P != 0 && b < 0)
            --k;
        const std::int64_t o = b - k * P;
        const auto [first, last] = patternBarRange (*pattern, (std::uint64_t) o);
        const double loopStart = (double) (repetition + k) * LQ;
        for (std::size_t i = first; i < last; ++i)
        {
            const RhythmEvent& event = pattern->events[i];
            play (event, placedTime (event, loopStart + (double) o * barQ, barQ), event.bar, false, getSeed());
        }
    }
}

void VeldmoranAudioProcessor::emitHitMidi (const MidiEmitter& emitter, const RhythmEvent& event, int offset) noexcept
{
    // Each hit costs one note pair from the budget; once it is spent, MIDI stops for the block
    // while voices still play.
    if (emitter.budget == nullptr || *emitter.budget <= 0 || emitter.out == nullptr)
        return;
    const auto note = (std::uint8_t) midiNoteForRole (static_cast<std::uint8_t> (event.role));
    const std::uint8_t on[3] { 0x90, note, midiVelocityByte (event.velocity) };
    const std::uint8_t off[3] { 0x80, note, 0 };
    emitter.out->addEvent (on, 3, emitter.chunkOffset + offset);
    // Note-off follows one sample later but never leaves the chunk, so a hit on the chunk's last
    // sample has its on and off on the same sample.
    emitter.out->addEvent (off, 3, emitter.chunkOffset + std::min (offset + 1, emitter.chunkLength - 1));
    --*emitter.budget;
}

// ---------------------------------------------------------------- auditions

void VeldmoranAudioProcessor::handleAuditionRequests (const BlockInputs& in) noexcept
{
    // Sound auditions play the snapshot sample at velocity 0.8 with neutral texture and effects,
    // passing role 4 and no hit; an index outside the snapshot is ignored.
    if (in.soundAudition >= 0 && in.snapshot != nullptr && (std::size_t) in.soundAudition < in.snapshot->samples.size())
        startVoice (in.snapshot->samples[(std::size_t) in.soundAudition].get(), 0.8f, 0, neutralTextureQuad,
                    neutralFxQuad, 0, 4, false, 0, false);

    if (in.roleAudition >= 0 && in.roleAudition < 6 && in.library != nullptr)
    {
        const auto role = (std::size_t) in.roleAudition;
        const std::size_t choice = in.gating.roleSample[role];
        const auto& list = in.library->roleCandidates[role];
        if (choice > 0 && ! list.empty())
        {
            // The choice is clamped to the list size and to 64 before taking choice - 1. Example:
            // choice 5 with 3 candidates plays index 2.
            const std::size_t index = std::min (std::min<std::size_t> (list.size(), 64), choice) - 1;
            startVoice (list[index].sample, 0.8f, 0, neutralTextureQuad, neutralFxQuad, 0, (std::uint8_t) role, false,
                        0, false);
        }
    }

    // The FIFO may hand its readable slots back in two regions when the ring wraps, so both are
    // served.
    for (int i = 0; i < in.auditionSize1; ++i)
        auditionHit (in, auditionSlots[(std::size_t) (in.auditionStart1 + i)]);
    for (int i = 0; i < in.auditionSize2; ++i)
        auditionHit (in, auditionSlots[(std::size_t) (in.auditionStart2 + i)]);
}

void VeldmoranAudioProcessor::auditionHit (const BlockInputs& in, const HitAuditionRequest& request) noexcept
{
    // Requests from an older rhythm generation, or any request without a library, are dropped.
    if (in.library == nullptr || in.rhythm == nullptr || request.rhythmGeneration != in.rhythm->generation)
        return;

    const RhythmEvent* event = nullptr;
    const auto findInPattern = [&]() noexcept -> const RhythmEvent* {
        if (in.pattern == nullptr)
            return nullptr;
        for (const auto& e : in.pattern->events)
            if (e.id == request.hitId && (std::uint64_t) e.bar == request.absoluteBar)
                return &e;
        return nullptr;
    };

    const bool longForm = in.recipe != nullptr;
    if (longForm)
    {
        // The long-form bar is rendered into the reused auditionBars member, and a pattern event
        // with the same id and bar takes its place, as in the sequencer's replacement.
        if (! in.recipe->hasBar (request.absoluteBar) || ! in.recipe->renderBar (request.absoluteBar, auditionBars))
            return;
        for (const auto& e : auditionBars)
            if (e.id == request.hitId)
            {
                event = &e;
                break;
            }
        if (event == nullptr)
            return;
        if (const auto* replaced = findInPattern())
            event = replaced;
    }
    else
    {
        event = findInPattern();
        if (event == nullptr)
            return;
    }

    const auto role = static_cast<std::uint8_t> (event->role);
    // The seed and sample choice follow the same rules as sequenceHits, so the audition picks the
    // sample that hit plays in the groove.
    const std::uint64_t seed = longForm ? in.recipe->seed() : getSeed();
    const auto* sound = chooseHitSample (*event, in.library, in.species, seed, longForm,
                                         in.gating.roleSample[rhythmRoleIndex (event->role)]);
    if (sound != nullptr)
        startVoice (sound, (float) event->velocity, 0, textureOf (*event), fxOf (*event), event->id, role, false,
                    request.absoluteBar, true);
}
} // namespace veldmoran
