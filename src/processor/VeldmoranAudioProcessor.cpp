/*
 * Constructs and tears down the plug-in object and keeps its seed, regeneration and status text in
 * step. Parameter changes only set atomic flags; a 33 ms timer turns a pending regeneration into
 * an asynchronous update, and on the message thread handleAsyncUpdate takes processorMutex,
 * rebuilds the long form and notifies the host and change listeners. regenerateLongForm reads the
 * current model, parameters and seed and carries edits over from the published recipe and pattern.
 * It then publishes a new recipe and preview pattern through the snapshot publisher. The
 * destructor first silences timer and update callbacks, then stops the workers, then drops what is
 * left queued.
 */
#include "processor/VeldmoranAudioProcessor.h"

#include "editor/VeldmoranAudioProcessorEditor.h"
#include "model/BuiltInStyles.h"
#include "model/SeededRandom.h"
#include "processor/Regeneration.h"

#include <cmath>
#include <limits>

namespace veldmoran
{
namespace
{
// About 30 ticks a second: the longest a flagged regeneration waits before an update is triggered.
constexpr int kTimerIntervalMs = 33;
// The constructor adds and the destructor removes listeners for exactly this list, so the two stay
// paired.
const char* const kListenedParameters[] = { parameterIds::seed, parameterIds::density, parameterIds::chaos,
                                            parameterIds::bars };

// notify wakes a worker blocked on its event so it sees the exit flag; the wait has no timeout
// (-1), so this blocks until the thread has ended.
void stopWorker (juce::Thread& worker)
{
    worker.signalThreadShouldExit();
    worker.notify();
    if (worker.isThreadRunning())
        worker.waitForThreadToExit (-1);
}
} // namespace

// With kMaxSeed as M, subtracting 1 before the modulo keeps the result in 1..M: M maps to M, M+1
// maps to 1, and 2M+1 maps to 1.
std::uint64_t wrapSeed (std::uint64_t value) noexcept
{
    if (value == 0)
        return kMaxSeed;
    return ((value - 1) % kMaxSeed) + 1;
}

juce::AudioProcessorValueTreeState::ParameterLayout VeldmoranAudioProcessor::createParameterLayout()
{
    return veldmoran::createParameterLayout();
}

VeldmoranAudioProcessor::VeldmoranAudioProcessor (juce::String presetFolder)
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, parameterTreeType, createParameterLayout()),
      sampleImportService (this, juce::String()),
      rhythmTrainingService (*this, std::move (presetFolder)),
      textureTargetImportService (this),
      currentRhythmDna (makeBuiltInRhythmDna (RhythmStyle::House))
{
    // Raw value pointers are cached once; a missing one is read through parameterValue, which
    // falls back to a default.
    densityValue = parameters.getRawParameterValue (parameterIds::density);
    chaosValue = parameters.getRawParameterValue (parameterIds::chaos);
    speciesValue = parameters.getRawParameterValue (parameterIds::species);
    unifyValue = parameters.getRawParameterValue (parameterIds::unify);
    mutationValue = parameters.getRawParameterValue (parameterIds::mutation);
    barsValue = parameters.getRawParameterValue (parameterIds::bars);
    for (int role = 0; role < (int) rhythmRoleCount; ++role)
    {
        roleMuteValues[(size_t) role] = parameters.getRawParameterValue (roleMuteId (role));
        roleSoloValues[(size_t) role] = parameters.getRawParameterValue (roleSoloId (role));
        roleSampleValues[(size_t) role] = parameters.getRawParameterValue (roleSampleId (role));
    }

    // The engine writes trigger notices into the queue that readTriggerNotices and
    // discardTriggerNotices drain.
    engine.setNoticeQueue (&triggerNoticeQueue);

    for (const auto* id : kListenedParameters)
        parameters.addParameterListener (id, this);

    // The starting seed is the seed parameter's current value, rounded to the nearest whole
    // number.
    if (const auto* seedValue = parameters.getRawParameterValue (parameterIds::seed))
        currentSeed.store ((std::uint64_t) std::nearbyint (seedValue->load()), std::memory_order_relaxed);

    // A default texture target is in place before the first groove is built.
    snapshots.publishTextureTarget (makeDefaultTextureTarget());

    {
        // regenerateLongForm expects processorMutex held; with no published recipe yet, it builds
        // in Dna mode with the Balanced family and sets the status text.
        const std::lock_guard<std::mutex> lock (processorMutex);
        regeneratePending.store (false);
        regenerateLongForm (true, LongFormMode::Dna, std::nullopt);
        hostNotifyPending.store (true);
        triggerAsyncUpdate();
    }
    // A new instance has nothing the host needs to save yet.
    hostNotifyPending.store (false);
    // Drops the update triggered inside the block, so no handleAsyncUpdate runs for the initial
    // build.
    cancelPendingUpdate();

    // Started last, so the first tick finds the initial groove already published.
    startTimer (kTimerIntervalMs);
}

VeldmoranAudioProcessor::~VeldmoranAudioProcessor()
{
    // A host may destroy us on another thread. Holding the message manager lock, no timer tick
    // and no asynchronous update is running, and none that arrives later does anything.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    // Without a message manager, this is false and quiesce runs without any lock.
    const bool offMessageThread = messageManager != nullptr && ! messageManager->isThisTheMessageThread();
    // shuttingDown is set first, so a tick or update that is already queued returns at once.
    const auto quiesce = [this]
    {
        shuttingDown.store (true);
        stopTimer();
        cancelPendingUpdate();
    };
    if (offMessageThread)
    {
        // Blocks until the message thread is paused, so no callback runs during quiesce.
        const juce::MessageManagerLock lock;
        quiesce();
    }
    else
    {
        quiesce();
    }

    // Without the lock: a result delivered while its worker stops may still trigger an update,
    // and the message thread must be free to run it (it returns at once). No worker needs the
    // message thread, so destroying on it cannot deadlock here.
    stopWorkers();

    // Nothing can trigger an update any more: drop the last one and the change message that an
    // earlier update may have left. Off the message thread the lock stays held until the last
    // member is gone.
    if (offMessageThread)
        teardownLock.emplace();
    cancelPendingUpdate();
    removeAllChangeListeners();
    // No listeners remain, so flushing the broadcaster's pending change message delivers it to no
    // one.
    dispatchPendingMessages();
    for (const auto* id : kListenedParameters)
        parameters.removeParameterListener (id, this);
}

// Released first, so a render waiting on a restore import stops waiting before the workers are
// stopped.
void VeldmoranAudioProcessor::stopWorkers() noexcept
{
    // A stopped worker delivers nothing more: nobody may wait for it.
    restoreImportWait.release();
    // Each call returns only once that worker's thread has exited.
    stopWorker (textureTargetImportService);
    stopWorker (rhythmTrainingService);
    stopWorker (sampleImportService);
}

// ---------------------------------------------------------------- host-facing

bool VeldmoranAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // The plug-in takes no audio input and supports only a mono or stereo output.
    if (layouts.getMainInputChannels() != 0)
        return false;
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

// Values above 0.5 count as on, and a missing pointer counts as off. Example with six roles: no
// solos and role 0 muted gives 62; role 2 soloed alone gives 4; role 2 both soloed and muted gives
// 0.
std::uint8_t VeldmoranAudioProcessor::captureAudibleRoleMask() const noexcept
{
    bool anySolo = false;
    for (const auto* solo : roleSoloValues)
        anySolo = anySolo || parameterValue (solo, 0.0f) > 0.5f;
    std::uint8_t mask = 0;
    for (std::size_t r = 0; r < rhythmRoleCount; ++r)
    {
        const bool muted = parameterValue (roleMuteValues[r], 0.0f) > 0.5f;
        const bool soloed = parameterValue (roleSoloValues[r], 0.0f) > 0.5f;
        if (! muted && (! anySolo || soloed))
            mask = (std::uint8_t) (mask | (1u << r));
    }
    return mask;
}

void VeldmoranAudioProcessor::prepareToPlay (double rate, int maximumBlock)
{
    // NaN, infinite and implausibly low rates (below 1000) fall back to 48000.
    const double preparedRate = (std::isfinite (rate) && rate >= 1000.0) ? rate : 48000.0;
    sampleRate = preparedRate;
    exportSampleRate.store (preparedRate);

    // Clamped into 1..65536; for example, a reported 0 becomes 1.
    const int preparedBlock = juce::jlimit (1, 65536, maximumBlock);
    maxBlockSize = preparedBlock;
    exportBlockSize.store (preparedBlock);


    // Gating starts from the mute and solo state at prepare time.
    audibleRoleMask = captureAudibleRoleMask();
    lastOutput = {};
    declickHeld = {};
    declickLength = declickRemaining = 0;
    hasOutput = declickArmedThisBlock = false;

    midiOut.clear();
    // Reserved here, before any block runs, so that notes fitting in that many bytes need no
    // allocation during processBlock.
    midiOut.ensureSize (196616); // no-op once the storage is that large

    // Transport tracking restarts: no anchor is latched, and the time signature reads 4/4 until
    // one is latched.
    wasPlaying = midiSwapped = false;
    hostPositionQuarters = 0.0;
    longFormAnchorQuarters = 0.0;
    anchorLatched = false;
    latchedNumerator = latchedDenominator = 4;

    // The engine is prepared for at least one channel, even if the host reports none.
    engine.prepare (preparedRate, preparedBlock, (std::uint64_t) std::max (1, getTotalNumOutputChannels()));
    engine.setBusSkipSamples (0);
    // Invalidated so that the next playing block rebuilds the sample grid from the host position.
    gridValid = false;
    gridSamples = 0;
    killAllVoices();
}

void VeldmoranAudioProcessor::releaseResources()
{
    declickLength = declickRemaining = 0;
    hasOutput = declickArmedThisBlock = false;
    // Frees the engine's scratch buffers and clears the bus shaper and effect tails, so nothing of
    // the old signal sounds after the next prepare.
    engine.releaseScratch();
    midiOut.clear();
    midiSwapped = false;
    killAllVoices();
    engine.setBusSkipSamples (0);
    engine.shaper().resetBus (engine.busState());
    engine.fxBus().reset();
    // Last, so a render woken here finds the engine already reset.
    restoreImportWait.interrupt();
}

// processBlock lives with the sequencer in ProcessorAudio.cpp.

juce::AudioProcessorEditor* VeldmoranAudioProcessor::createEditor()
{
    return new VeldmoranAudioProcessorEditor (*this);
}

// ---------------------------------------------------------------- seed and regeneration

float VeldmoranAudioProcessor::parameterValue (const std::atomic<float>* value, float fallback) const noexcept
{
    // Lets every reader tolerate a parameter pointer that was never found.
    return value != nullptr ? value->load() : fallback;
}

void VeldmoranAudioProcessor::setSeed (std::uint64_t value, bool notifyHost)
{
    // The seed is wrapped first and then snapped to the parameter's legal range before
    // normalising.
    const auto seed = wrapSeed (value);
    if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters.getParameter (parameterIds::seed)))
    {
        const auto& range = parameter->getNormalisableRange();
        const float normalised = parameter->convertTo0to1 (range.snapToLegalValue ((float) seed));
        if (notifyHost)
            parameter->setValueNotifyingHost (normalised);
        else
            parameter->setValue (normalised);
    }
    // Stored directly, so getSeed returns the new value at once, whatever the parameter path does.
    currentSeed.store (seed, std::memory_order_relaxed);
    if (notifyHost)
        hostNotifyPending.store (true);
    // The update sends a change message and, when hostNotifyPending is set, updates the host
    // display.
    triggerAsyncUpdate();
}

void VeldmoranAudioProcessor::randomiseSeed()
{
    // The stream is seeded from the current seed, so the same seed always reseeds to the same next
    // value; setSeed wraps the 64-bit draw.
    auto stream = makeSeededRandom (getSeed(), RandomSalt::seedChange, RandomTag::reseed);
    setSeed (stream.nextU64(), true);
}

void VeldmoranAudioProcessor::previousSeed()
{
    const auto seed = getSeed();
    // Steps down, wrapping 1 to kMaxSeed.
    setSeed (seed > 1 ? seed - 1 : kMaxSeed, true);
}

void VeldmoranAudioProcessor::nextSeed()
{
    const auto seed = getSeed();
    // Steps up, wrapping kMaxSeed to 1.
    setSeed (seed < kMaxSeed ? seed + 1 : 1, true);
}

void VeldmoranAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Any thread, the audio thread included: atomics only.
    if (parameterID == parameterIds::seed)
    {
        // NaN fails the >= test, so it becomes 1 like every value below 1.
        double rounded = std::round ((double) newValue);
        if (! (rounded >= 1.0))
            rounded = 1.0;
        // Values at or above this threshold saturate to the uint64 maximum rather than being
        // converted, which keeps the cast in range; wrapSeed then folds the result into the seed
        // range.
        const auto whole = rounded >= 18446744073709549568.0 ? std::numeric_limits<std::uint64_t>::max()
                                                               : (std::uint64_t) rounded;
        currentSeed.store (wrapSeed (whole), std::memory_order_relaxed);
        // Only the flag is set here; the timer and handleAsyncUpdate perform the rebuild on the
        // message thread.
        regeneratePending.store (true);
    }
    else if (parameterID == parameterIds::density || parameterID == parameterIds::chaos
             || parameterID == parameterIds::bars)
    {
        regeneratePending.store (true);
    }
}

void VeldmoranAudioProcessor::timerCallback()
{
    if (shuttingDown.load())
        return;
    // parameterChanged never triggers an update itself, so this poll is what turns the flag into
    // one.
    if (regeneratePending.load())
        triggerAsyncUpdate();
}

void VeldmoranAudioProcessor::handleAsyncUpdate()
{
    if (shuttingDown.load())
        return;
    try
    {
        // Snapshots retired by earlier publishes are freed here, on the message thread.
        snapshots.releaseRetiredSnapshots();
        if (regeneratePending.load())
        {
            const std::lock_guard<std::mutex> lock (processorMutex);
            // Re-checked under the lock because consumePendingRegeneration may have consumed the
            // flag meanwhile, and a rebuild must not run twice.
            if (regeneratePending.exchange (false))
                regenerateLongForm (false);
        }
    }
    catch (...)
    {
        // Out of memory while rebuilding: the published groove stays as it was.
    }
    // The host display changes only when flagged, but every update sends a change message so views
    // refresh.
    if (hostNotifyPending.exchange (false))
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    sendChangeMessage();
}

void VeldmoranAudioProcessor::markStateChanged()
{
    hostNotifyPending.store (true);
    triggerAsyncUpdate();
}

void VeldmoranAudioProcessor::consumePendingRegeneration()
{
    if (regeneratePending.exchange (false))
        regenerateLongForm (false);
}

void VeldmoranAudioProcessor::regenerateLongForm (bool announce, std::optional<LongFormMode> mode,
                                                  std::optional<GrooveFamily> family)
{
    // Cleared at the start, so a parameter change arriving during the rebuild sets the flag again
    // and causes another pass.
    regeneratePending.store (false);

    RhythmDna dna = getCurrentRhythmDna();
    // Holding the shared pointer keeps oldRecipe and oldPattern alive until this function returns.
    const auto old = snapshots.getPublishedRhythm();
    const LongFormRhythmRecipe* oldRecipe = old != nullptr ? old->recipe.get() : nullptr;
    const Pattern* oldPattern = old != nullptr ? old->pattern.get() : nullptr;

    LongFormSettings settings;
    settings.length = barsFromChoiceParameter (barsValue);
    settings.activity = (double) parameterValue (densityValue, 0.48f);
    settings.evolution = (double) parameterValue (chaosValue, 0.2f);
    settings.maxEventsPerBar = maxLongFormEventsPerBar;
    // Mode and family come from the arguments, then from the old recipe, and finally default to
    // Dna and Balanced.
    settings.mode = mode.value_or (oldRecipe != nullptr ? oldRecipe->settings().mode : LongFormMode::Dna);
    settings.family = family.value_or (oldRecipe != nullptr ? oldRecipe->settings().family : GrooveFamily::Balanced);

    const auto library = snapshots.getSampleLibrary();
    const auto seed = getSeed();

    // The override-free recipe is only the reference that carryOverOverrides measures against; the
    // published recipe is built again with the carried overrides.
    const LongFormRhythmRecipe fresh (dna, seed, settings, {});
    auto carried = carryOverOverrides (oldRecipe, oldPattern, fresh);
    auto recipe = std::make_shared<const LongFormRhythmRecipe> (std::move (dna), seed, settings, std::move (carried));

    // The preview is built against the current sample library and the species spread.
    auto preview = buildPreviewPattern (*recipe, library.get(), parameterValue (speciesValue, 0.0f));
    snapshots.publishRhythm (std::move (preview), std::move (recipe));

    // A length of 0 means an endless groove; otherwise, for example, 8 gives "8-bar groove ready /
    // synced to the DAW".
    if (announce)
        setStatusText (settings.length == 0 ? juce::String ("New endless groove ready / synced to the DAW")
                                            : juce::String (settings.length) + "-bar groove ready / synced to the DAW");
}

// ---------------------------------------------------------------- texts and snapshots

juce::String VeldmoranAudioProcessor::getStatusText() const
{
    // statusText is shared with worker results and commands, so reads and writes both go through
    // stateLock.
    const juce::ScopedLock lock (stateLock);
    return statusText;
}

void VeldmoranAudioProcessor::setStatusText (const juce::String& text)
{
    const juce::ScopedLock lock (stateLock);
    statusText = text;
}

RhythmDna VeldmoranAudioProcessor::getCurrentRhythmDna() const
{
    const juce::ScopedLock lock (stateLock);
    // Returned by copy under stateLock, so the caller's model stays consistent if installRhythmDna
    // replaces it afterwards.
    return currentRhythmDna;
}

void VeldmoranAudioProcessor::publishRhythm (std::unique_ptr<Pattern> pattern,
                                             std::shared_ptr<const LongFormRhythmRecipe> recipe)
{
    snapshots.publishRhythm (std::move (pattern), std::move (recipe));
}

bool VeldmoranAudioProcessor::replacePublishedPattern (const Pattern* expected, std::unique_ptr<Pattern> pattern)
{
    return snapshots.replacePublishedPattern (expected, std::move (pattern));
}

void VeldmoranAudioProcessor::publishTextureTarget (const TextureTarget& target)
{
    snapshots.publishTextureTarget (target);
}

void VeldmoranAudioProcessor::publishLibrary (std::shared_ptr<const SampleLibrarySnapshot> snapshot)
{
    snapshots.publishLibrary (std::move (snapshot));
}

std::shared_ptr<const TextureTarget> VeldmoranAudioProcessor::getPublishedTextureTarget() const
{
    return snapshots.getPublishedTextureTarget();
}
} // namespace veldmoran
