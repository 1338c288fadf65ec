/*
 * Paints the whole view in layers and computes the shared opacity and glow values the painters
 * use. Each layer is painted only when its bounds are non-empty and meet the clip, and the drawer
 * layers follow the view mode. The focus ring always goes on last. A glow level is the strongest
 * envelope among the active marks that match a hit or a sample key.
 */
#include "view/VeldmoranView.h"

#include "editor/VeldmoranLookAndFeel.h"

#include <algorithm>

namespace veldmoran
{
void VeldmoranView::paint (juce::Graphics& g)
{
    // Until the editor switches the overlay layout on, the view is never shown.
    if (! overlayDrawers)
        return;

    g.fillAll (juce::Colour (palette::lightGrey));
    const auto clip = g.getClipBounds().toFloat();
    const auto shows = [&] (juce::Rectangle<float> r) { return ! r.isEmpty() && r.intersects (clip); };

    if (shows (getOrganismBounds()))
        paintGrooveOrganism (g);
    const auto drawer = getDrawerBounds();
    if (viewMode == ViewMode::edit && shows (drawer))
        paintRhythmDrawer (g);
    if (viewMode == ViewMode::sounds && shows (drawer))
    {
        paintSoundField (g);
        paintSoundParticles (g, getSoundFieldBounds());
    }
    paintFocusRing (g);
}

float roleOpacityOf (const std::array<LaneDisplay, rhythmRoleCount>& lanes, std::uint8_t role) noexcept
{
    // Roles outside 0-5 read lane 0's state. Mute beats solo; when any lane is soloed, soloed
    // lanes are at full opacity and the rest are dimmed.
    const auto r = role < 6 ? role : 0;
    if (lanes[r].muted)
        return 0.14f;
    if (std::any_of (lanes.begin(), lanes.end(), [] (const LaneDisplay& lane) { return lane.soloed; }))
        return lanes[r].soloed ? 1.0f : 0.22f;
    return 0.92f;
}

float VeldmoranView::roleOpacity (std::uint8_t role) const noexcept
{
    return roleOpacityOf (snapshot.lanes, role);
}

float glowEnvelope (float age, float attack, float length) noexcept
{
    if (age < 0.0f || length <= 0.0f || age >= length)
        return 0.0f;
    // An attack under 0.006 is raised to 0.006; a longer one is capped at 45 percent of the
    // length.
    const float a = attack < 0.006f ? 0.006f : std::min (attack, 0.45f * length);
    if (age < a)
    {
        const float e = std::clamp (age / a, 0.0f, 1.0f);
        return (3.0f - 2.0f * e) * e * e;
    }
    const float t = std::clamp ((age - a) / std::max (length - a, 0.001f), 0.0f, 1.0f);
    const float u = 1.0f - t;
    // The rise is a smoothstep to 1, and the fall decays to 0 at length. Example: length 1, attack
    // 0.1 and age 0.55 give t 0.5 and (0.78 + 0.11) times 0.25 = 0.2225.
    return (0.78f + 0.22f * u) * u * u;
}

float VeldmoranView::hitGlowLevel (HitIdentity hit) const noexcept
{
    // The active-mark counter lets the common no-glow case skip the scan.
    if (activeHitGlowMarks == 0)
        return 0.0f;
    float level = 0.0f;
    for (const auto& mark : glowMarks)
        if (mark.active && mark.kind == ViewGlowMark::hit && mark.hitId == hit.hitId && mark.absoluteBar == hit.absoluteBar)
            level = std::max (level, glowEnvelope (mark.age, mark.attack, mark.length) * mark.strength);
    return std::clamp (level, 0.0f, 1.0f);
}

float VeldmoranView::soundGlowLevel (const SampleKey& key) const noexcept
{
    if (activeSoundGlowMarks == 0)
        return 0.0f;
    float level = 0.0f;
    for (const auto& mark : glowMarks)
        if (mark.active && mark.kind == ViewGlowMark::sound && mark.sampleKey == key)
            level = std::max (level, glowEnvelope (mark.age, mark.attack, mark.length) * mark.strength);
    return std::clamp (level, 0.0f, 1.0f);
}
} // namespace veldmoran
