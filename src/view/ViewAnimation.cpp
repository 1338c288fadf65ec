/*
 * Runs the view's short-lived animations from a timer. Trigger notices read from the processor
 * become pulses scheduled on the UI clock. A due pulse starts glow marks on its sound and hit,
 * trigger ribbons and particle bursts, and each tick ages everything and repaints only the regions
 * that were or are animating. Audio block times map to UI milliseconds through one anchor pair,
 * set from the earliest finite block of the first batch and moved when a block lands too far after
 * now. Pulses, marks, ribbons and particles sit in pools indexed modulo their size, and the active
 * glow counters are adjusted whenever a mark starts, is overwritten or expires.
 */
#include "view/VeldmoranView.h"

#include "model/SeededRandom.h"
#include "processor/VeldmoranAudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace veldmoran
{
namespace
{
// Packs the eight characters into one 64-bit word, first character highest; the ninth array slot
// holds the terminator and is skipped. Each tag below salts its own draw, so particle properties
// vary independently.
constexpr std::uint64_t tagOf (const char (&text)[9]) noexcept
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | (std::uint8_t) text[i];
    return v;
}

constexpr std::uint64_t sampleTag = tagOf ("PARTSAMP");
constexpr std::uint64_t lifetimeTag = tagOf ("PARTLIFE");
constexpr std::uint64_t wobbleTag = tagOf ("PARTWOBL");
constexpr std::uint64_t radiusTag = tagOf ("PARTRADI");
constexpr std::uint64_t speedTag = tagOf ("PARTSPED");
constexpr std::uint64_t frequencyTag = tagOf ("PARTFREQ");
constexpr std::uint64_t phaseTag = tagOf ("PARTPHAS");

// How far past the intake a notice's own block may map before the audio clock is
// taken to have jumped: the window in which a pulse may still fire at all.
constexpr double jumpBoundMs = 150.0;

// Takes the top 24 bits and scales them to 0..1 inclusive; the largest value, 16777215, maps to
// exactly 1.0.
float unitOf (std::uint64_t w) noexcept
{
    return (float) (w >> 40) / 16777215.0f;
}

bool finite (double v) noexcept
{
    return std::isfinite (v);
}

// Grows the rectangle by 2 px on each side before conversion, so a small margin around it is
// repainted too; a negative size is clamped to zero.
juce::Rectangle<int> grownPixels (juce::Rectangle<float> r)
{
    return toChildBounds ({ r.getX() - 2.0f, r.getY() - 2.0f, std::max (r.getWidth() + 4.0f, 0.0f), std::max (r.getHeight() + 4.0f, 0.0f) });
}
} // namespace

// Per-role multipliers; any role above 6 uses the last row. Columns, as spawnHitParticles reads
// them: 0 speed, 1 horizontal velocity, 2 vertical sine term, 3 vertical offset added before the
// speed scale, 4 lifetime, 5 wobble amplitude.
std::array<float, 6> particleRoleShape (std::uint8_t role) noexcept
{
    static constexpr std::array<std::array<float, 6>, 7> shapes { {
        { 0.78f, 0.78f, 0.78f, 0.08f, 1.08f, 0.48f },
        { 1.02f, 1.28f, 0.68f, -0.08f, 0.88f, 0.58f },
        { 1.24f, 0.62f, 1.16f, -0.28f, 0.74f, 0.74f },
        { 0.62f, 0.92f, 0.76f, 0.14f, 1.12f, 0.82f },
        { 1.1f, 1.0f, 1.0f, -0.04f, 0.9f, 0.76f },
        { 0.56f, 0.88f, 0.58f, -0.12f, 1.34f, 1.0f },
        { 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f },
    } };
    return shapes[std::min<std::size_t> (role, 6)];
}

void VeldmoranView::timerCallback()
{
    const double now = uiClock();
    // Converts to seconds and clamps to 0..0.05, so a stalled timer advances animations at most 50
    // ms, and a clock that went backwards advances nothing.
    const float dt = std::clamp ((float) ((now - lastTickMs) * 0.001), 0.0f, 0.05f);
    lastTickMs = now;

    const auto soundsAnimating = [this] {
        return activeSoundGlowMarks > 0 || std::any_of (particles.begin(), particles.end(), [] (const auto& p) { return p.active; });
    };
    // State is sampled before and after the update, so the frame in which an animation ends is
    // still repainted.
    const bool soundsBefore = soundsAnimating();
    const bool organismBefore = organismIsAnimating();

    auto* focused = deriveFocusedChild();
    const bool focusChanged = focused != focusedChild;
    focusedChild = focused;

    // Notices are drained before the due check, so a pulse due now fires on this same tick.
    drainTriggerNotices (now);

    bool started = false;
    for (auto& pulse : pulses)
    {
        if (! pulse.active || pulse.dueMs > now)
            continue;
        // Each half fires once. The sound half needs the sound found by key, and the hit half
        // needs the event found by id and bar; a target not found yet is retried on later ticks
        // until expiry.
        if (! pulse.soundDone)
            if (const auto s = findSoundByKey (pulse.notice.sampleIdPrefix))
            {
                startGlowMark (pulse, ViewGlowMark::sound);
                spawnHitParticles (soundCentre (*s), pulse);
                pulse.soundDone = true;
                started = true;
            }
        if (! pulse.hitDone && findEventByIdentity (pulse.notice.hitId, pulse.notice.bar))
        {
            startGlowMark (pulse, ViewGlowMark::hit);
            pulse.hitDone = true;
            started = true;
        }
        // A pulse retires when both halves have fired or its expiry passes; a half still unfired
        // is then dropped.
        if ((pulse.soundDone && pulse.hitDone) || now >= pulse.expiryMs)
            pulse.active = false;
    }

    const bool moved = advanceAnimations (dt);
    if (focusChanged)
        repaint();
    // With nothing started or moving, only a focus change repaints.
    if (! started && ! moved)
        return;
    if (viewMode == ViewMode::sounds && (soundsBefore || soundsAnimating()))
        repaint (grownPixels (getDrawerBounds()));
    if (organismBefore || organismIsAnimating())
    {
        repaint (grownPixels (getOrganismBounds()));
        // In edit mode the drawer region is repainted along with the organism.
        if (viewMode == ViewMode::edit)
            repaint (grownPixels (getDrawerBounds()));
    }
}

void VeldmoranView::drainTriggerNotices (double now)
{
    const int n = processor.readTriggerNotices (noticeBuffer.data(), noticeBuffer.size());
    if (n <= 0)
        return;

    // The first anchor uses the smallest finite block start in the batch, so every other notice in
    // it maps to now or later. With no finite value the view stays unanchored and pulses are due
    // at once.
    if (! hasClockAnchor)
    {
        double smallest = 0.0;
        bool any = false;
        for (int i = 0; i < n; ++i)
            if (finite (noticeBuffer[(std::size_t) i].blockStartSeconds) && (! any || noticeBuffer[(std::size_t) i].blockStartSeconds < smallest))
            {
                smallest = noticeBuffer[(std::size_t) i].blockStartSeconds;
                any = true;
            }
        if (any)
        {
            audioClockAnchor = smallest;
            uiClockAnchor = now;
            hasClockAnchor = true;
            ++clockAnchorCount;
        }
    }

    for (int i = 0; i < n; ++i)
    {
        const auto& notice = noticeBuffer[(std::size_t) i];

        // A block is read only after it was rendered, so it cannot lie far after now. When it
        // does, the audio clock ran ahead (an offline bounce, a restart): follow it again
        // rather than hold every later glow back.
        if (hasClockAnchor && finite (notice.blockStartSeconds)
            && uiClockAnchor + (notice.blockStartSeconds - audioClockAnchor) * 1000.0 > now + jumpBoundMs)
        {
            // Example: anchor at audio 10.0 s and UI 5000 ms, with now 5000; a block at 10.2 s
            // maps to 5200, beyond 5150, so the anchor moves to 10.2 s and 5000 ms.
            audioClockAnchor = notice.blockStartSeconds;
            uiClockAnchor = now;
            ++clockAnchorCount;
        }

        // Takes the first inactive slot from nextPulse onward; if all slots are active, the slot
        // at nextPulse is reused and its pending pulse is lost.
        std::size_t slot = nextPulse % pulses.size();
        for (std::size_t k = 0; k < pulses.size(); ++k)
        {
            const auto candidate = (nextPulse + k) % pulses.size();
            if (! pulses[candidate].active)
            {
                slot = candidate;
                break;
            }
        }
        nextPulse = (slot + 1) % pulses.size();

        auto& pulse = pulses[slot];
        pulse.notice = notice;
        pulse.dueMs = now;
        // With the anchor above, startSeconds 10.05 is due at 5050 ms; a start before the anchor
        // is clamped to the anchor's UI time.
        if (hasClockAnchor && finite (notice.startSeconds))
            pulse.dueMs = uiClockAnchor + std::max (notice.startSeconds - audioClockAnchor, 0.0) * 1000.0;
        // Expires 150 ms after it is due, or after now if that time has already passed.
        pulse.expiryMs = std::max (now, pulse.dueMs) + 150.0;
        // A half with nothing to find is marked done at once, so the pulse waits only for the
        // other half.
        pulse.soundDone = isSampleKeyEmpty (notice.sampleIdPrefix);
        pulse.hitDone = notice.hasHit == 0;
        pulse.active = true;
    }
}

void VeldmoranView::startGlowMark (const ViewPulse& pulse, ViewGlowMark::Kind kind)
{
    const auto& notice = pulse.notice;
    // An active mark of the same kind and target is restarted rather than a second one stacked.
    const auto same = [&] (const ViewGlowMark& m) {
        if (! m.active || m.kind != kind)
            return false;
        return kind == ViewGlowMark::hit ? (m.hitId == notice.hitId && m.absoluteBar == notice.bar) : m.sampleKey == notice.sampleIdPrefix;
    };
    auto found = std::find_if (glowMarks.begin(), glowMarks.end(), same);
    ViewGlowMark* mark = found != glowMarks.end() ? &*found : nullptr;
    if (mark == nullptr)
    {
        mark = &glowMarks[nextGlowMark % glowMarks.size()];
        nextGlowMark = (nextGlowMark + 1) % glowMarks.size();
    }
    // The count for the reused mark's old kind is lowered, because the increment below counts it
    // again; the count never goes below zero.
    if (mark->active)
    {
        auto& count = mark->kind == ViewGlowMark::hit ? activeHitGlowMarks : activeSoundGlowMarks;
        count = count > 0 ? count - 1 : 0;
    }

    // Gain 0.5 gives strength 0.58 + 0.21 = 0.79.
    const float v = std::clamp (notice.gain, 0.0f, 1.0f);
    mark->age = 0.0f;
    mark->attack = 0.02f;
    mark->strength = 0.58f + 0.42f * v;
    mark->length = kind == ViewGlowMark::sound ? 0.5f : 0.24f;
    // Hit glows take their shape from the event texture: transient 1 gives attack 0.012 and
    // transient 0 gives 0.09; decay 0 gives length 0.08 and decay 1 gives 0.6.
    if (kind == ViewGlowMark::hit)
        if (const auto i = findEventByIdentity (notice.hitId, notice.bar))
        {
            const auto& texture = snapshot.events[*i].texture; // brightness, transient, decay, saturation
            mark->attack = std::clamp (0.09f - 0.078f * std::clamp (texture[1], 0.0f, 1.0f), 0.012f, 0.09f);
            mark->length = std::clamp (0.08f + 0.52f * std::clamp (texture[2], 0.0f, 1.0f), 0.08f, 0.6f);
        }
    mark->hitId = notice.hitId;
    mark->absoluteBar = notice.bar;
    mark->sampleKey = notice.sampleIdPrefix;
    mark->kind = kind;
    mark->active = true;
    ++(kind == ViewGlowMark::hit ? activeHitGlowMarks : activeSoundGlowMarks);

    // Only audible triggers start a ribbon. A sound glow starts one only when the notice has no
    // hit, so a trigger with both yields one ribbon.
    if (v > 0.0f && (kind == ViewGlowMark::hit || notice.hasHit == 0))
    {
        auto& ribbon = triggerRibbons[nextTriggerRibbon % triggerRibbons.size()];
        nextTriggerRibbon = (nextTriggerRibbon + 1) % triggerRibbons.size();
        ++triggerRibbonsStarted;
        // A role out of range becomes 0 in the seed only; ribbon.role keeps the raw value.
        const std::uint64_t role = notice.role < 6 ? notice.role : 0;
        ribbon.seed = splitMix64Finalise ((std::uint64_t) processor.getSeed() ^ (reshapeCount * 0x94D049BB133111EBull) ^ (role << 48)
                                          ^ (triggerRibbonsStarted * 0x9E3779B97F4A7C15ull) ^ (notice.bar * 0xBF58476D1CE4E5B9ull) ^ notice.hitId);
        ribbon.age = 0.0f;
        // A sound mark of length 0.5 gives life 0.745 s; growth takes 0.12 s at full gain and 0.24
        // s at zero.
        ribbon.life = 0.65f * mark->length + 0.42f;
        ribbon.growthTime = 0.12f + 0.12f * (1.0f - v);
        ribbon.strength = v;
        ribbon.role = notice.role;
        ribbon.active = true;
    }
}

void VeldmoranView::spawnHitParticles (juce::Point<float> point, const ViewPulse& pulse)
{
    const auto& notice = pulse.notice;
    // In sounds mode a burst spawns only for a sound inside the scrolled window.
    if (viewMode == ViewMode::sounds)
    {
        const auto s = findSoundByKey (notice.sampleIdPrefix);
        if (! s || ! isSoundInWindow (*s))
            return;
    }
    const float v = std::clamp (notice.gain, 0.0f, 1.0f);
    // Gives 1 particle at gain 0, 2 at gain 0.5 and 3 at gain 1.
    const int count = std::min (1 + (int) std::nearbyint (2.0f * v), 3);
    const auto shape = particleRoleShape (notice.role);

    // The burst counter makes each burst's seed differ, even for the same hit and sample.
    ++particlesSpawned;
    // Folds each byte of the sample key into a running hash that enters the seed.
    std::uint64_t h = 0x14650FB0739D0383ull;
    for (const char c : notice.sampleIdPrefix)
    {
        h ^= (std::uint8_t) c;
        h *= 0x100000001B3ull;
    }
    const auto seed = splitMix64Finalise (particlesSpawned ^ notice.hitId ^ h ^ sampleTag);
    constexpr float fullTurn = (float) twoPi;

    for (int k = 1; k <= count; ++k)
    {
        // Each particle gets its own word: the direction comes from w directly, the other
        // properties from w mixed with a tag.
        const auto w = splitMix64Finalise (seed + (std::uint64_t) k * 0x9E3779B97F4A7C15ull);
        const auto draw = [w] (std::uint64_t tag) { return unitOf (splitMix64Finalise (w ^ tag)); };
        auto& p = particles[nextParticle % particles.size()];
        nextParticle = (nextParticle + 1) % particles.size();

        const float theta = fullTurn * unitOf (w);
        const float speed = (8.0f + 16.0f * draw (speedTag)) * shape[0] * (0.78f + 0.38f * v);
        p.x = point.x;
        p.y = point.y;
        p.velocityX = std::cos (theta) * speed * shape[1];
        p.velocityY = (std::sin (theta) * shape[2] + shape[3]) * speed;
        p.age = 0.0f;
        p.lifetime = std::clamp ((0.34f + 0.52f * draw (lifetimeTag)) * shape[4], 0.15f, 0.9f);
        p.size = 0.36f * draw (radiusTag) + 0.62f + 0.92f * v;
        p.alpha = (0.34f + 0.42f * v) * (notice.role == 3 ? 0.68f : 1.0f);
        p.wobbleAmplitude = (0.18f + 0.72f * draw (wobbleTag)) * shape[5];
        p.wobblePhase = fullTurn * draw (phaseTag);
        p.wobbleFrequency = 3.4f + 5.2f * draw (frequencyTag);
        p.sampleKey = notice.sampleIdPrefix;
        p.colour = 0xfff5db44;
        p.active = true;
    }
}

// Returns true when anything was active at the start of the step, even if it expired during it, so
// the caller repaints once more to clear it.
bool VeldmoranView::advanceAnimations (float step)
{
    bool any = false;
    for (auto& ribbon : triggerRibbons)
        if (ribbon.active)
        {
            any = true;
            ribbon.age += step;
            if (ribbon.age >= ribbon.life)
                ribbon.active = false;
        }
    // Exponential drag that depends only on elapsed time: a 50 ms step scales velocity by about
    // 0.971.
    const float drag = std::exp (-0.58f * step);
    for (auto& p : particles)
        if (p.active)
        {
            any = true;
            p.age += step;
            // An expired particle is retired before it moves.
            if (p.age >= p.lifetime)
            {
                p.active = false;
                continue;
            }
            p.x += p.velocityX * step;
            p.y += p.velocityY * step;
            p.velocityX *= drag;
            p.velocityY *= drag;
        }
    for (auto& mark : glowMarks)
        if (mark.active)
        {
            any = true;
            mark.age += step;
            if (mark.age >= mark.length)
            {
                // Expiry lowers the matching active count, never below zero.
                auto& count = mark.kind == ViewGlowMark::hit ? activeHitGlowMarks : activeSoundGlowMarks;
                count = count > 0 ? count - 1 : 0;
                mark.active = false;
            }
        }
    return any;
}

void VeldmoranView::paintSoundParticles (juce::Graphics& g, juce::Rectangle<float> field)
{
    // The saved state restores the clip on return; particles drawn outside the field are cut off.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (toChildBounds (field));
    for (const auto& p : particles)
    {
        if (! p.active)
            continue;
        // The window check is repeated here, since scrolling can move a sound out after its burst
        // spawned.
        if (viewMode == ViewMode::sounds)
        {
            const auto s = findSoundByKey (p.sampleKey);
            if (! s || ! isSoundInWindow (*s))
                continue;
        }
        const float e = glowEnvelope (p.age, 0.025f, p.lifetime);
        if (e <= 0.0f)
            continue;
        // The sine on x and the cosine at 0.77 of the phase and 0.64 of the amplitude on y trace a
        // looping path around the drifting centre.
        const float phi = p.age * p.wobbleFrequency + p.wobblePhase;
        const float x = p.x + std::sin (phi) * p.wobbleAmplitude;
        const float y = p.y + 0.64f * p.wobbleAmplitude * std::cos (0.77f * phi);
        const float size = (0.78f + 0.22f * e) * p.size;
        const float a = std::clamp (e * p.alpha, 0.0f, 1.0f);
        const juce::Colour colour (p.colour);
        // A faint halo, 3.3 times the size at one tenth of the alpha, is drawn under a core twice
        // the size.
        const float halo = 3.3f * size, core = 2.0f * size;
        g.setColour (colour.withAlpha (std::clamp (0.1f * a, 0.0f, 1.0f)));
        g.fillEllipse (x - halo / 2.0f, y - halo / 2.0f, halo, halo);
        g.setColour (colour.withAlpha (a));
        g.fillEllipse (x - core / 2.0f, y - core / 2.0f, core, core);
    }
}
} // namespace veldmoran
