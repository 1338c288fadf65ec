/*
 * Paints the groove view's organism. It draws faint resting ribbons for each role group, then
 * animated trigger ribbons, then a dot for each visible hit with selection, hover, kept and
 * unresolved marks. Ribbon shapes come from buildRibbonPath with the field bounds, reshapeCount
 * and the processor seed, so bumping reshapeCount reshapes every ribbon. Drawing is clipped to the
 * groove field, and lane mute and solo reach every layer through roleOpacity.
 */
#include "view/VeldmoranView.h"

#include "editor/VeldmoranLookAndFeel.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "view/OrganismRibbon.h"
#include "view/ViewHitLayout.h"

#include <algorithm>
#include <array>

namespace veldmoran
{
void VeldmoranView::paintGrooveOrganism (juce::Graphics& g)
{
    g.setColour (juce::Colour (palette::lightGrey));
    g.fillRect (getOrganismBounds());
    paintOrganismField (g);
}

juce::Path VeldmoranView::buildOrganismRibbon (std::size_t index, RibbonSeed seed, float progress) const
{
    return buildRibbonPath (getGrooveFieldBounds(), index, seed, progress, reshapeCount, processor.getSeed());
}

bool VeldmoranView::organismIsAnimating() const noexcept
{
    // Sound glow marks do not keep the organism animating; only trigger ribbons and hit glows do.
    if (std::any_of (triggerRibbons.begin(), triggerRibbons.end(), [] (const TriggerRibbon& r) { return r.active; }))
        return true;
    return std::any_of (glowMarks.begin(), glowMarks.end(),
                        [] (const ViewGlowMark& m) { return m.active && m.kind == ViewGlowMark::hit; });
}

void VeldmoranView::paintOrganismField (juce::Graphics& g)
{
    const auto field = getGrooveFieldBounds();
    if (field.isEmpty())
        return;
    // e is the field's shorter side. It scales every ribbon width, so the shapes keep their
    // proportions.
    const float e = std::min (field.getWidth(), field.getHeight());
    const auto& events = snapshot.events;

    std::array<float, 3> sum {}, maxOpacity {};
    std::array<int, 3> count {};
    for (const auto i : visibleHits)
    {
        const auto& hit = events[i];
        // Roles fold into three groups by halving the normalised role and capping at 2: roles 0-1,
        // roles 2-3, and roles 4 and up.
        const auto group = (std::size_t) std::min (normalRole (hit.role) >> 1, 2);
        sum[group] += std::clamp (hit.velocity, 0.0f, 1.0f);
        maxOpacity[group] = std::max (maxOpacity[group], roleOpacity (hit.role));
        ++count[group];
    }

    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (juce::Rectangle<int> (juce::roundToInt (field.getX()), juce::roundToInt (field.getY()),
                                              juce::roundToInt (field.getWidth()), juce::roundToInt (field.getHeight())));

    const juce::Colour ribbonColour (palette::yellow);
    const auto strokeRibbon = [&] (const juce::Path& path, float width, float alpha) {
        if (path.isEmpty() || alpha <= 0.0f)
            return;
        const auto start = path.getPointAlongPath (0.0f);
        auto end = path.getCurrentPosition();
        if (end == start)
            end += juce::Point<float> (0.001f, 0.0f); // a gradient needs two distinct points
        // Three widening halo passes at a small fraction of alpha are drawn before the full-alpha
        // core (n = 0). Each pass is filled with a gradient that brightens from the start of the
        // path to its end.
        for (int n = 3; n >= 0; --n)
        {
            const float p = n > 0 ? alpha * 0.035f : alpha;
            juce::Path outline;
            juce::PathStrokeType (width + (float) n * e * 0.009f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
                .createStrokedPath (outline, path);
            juce::ColourGradient gradient (paletteColour (palette::yellow, p * 0.12f), start, paletteColour (palette::yellow, p), end, false);
            gradient.addColour (0.52, paletteColour (palette::yellow, p * 0.76f));
            g.setGradientFill (gradient);
            g.fillPath (outline);
        }
    };

    for (std::size_t group = 0; group < 3; ++group)
        if (count[group] > 0)
            strokeRibbon (buildOrganismRibbon (group, {}, 1.0f),
                          (sum[group] / (float) count[group] * 0.025f + 0.11f) * e, maxOpacity[group] * 0.12f);

    for (std::size_t k = 0; k < triggerRibbons.size(); ++k)
    {
        // The walk starts at nextTriggerRibbon and wraps around, so pool slots are drawn in reuse
        // order rather than index order.
        const auto& ribbon = triggerRibbons[(nextTriggerRibbon + k) % triggerRibbons.size()];
        if (! ribbon.active)
            continue;
        const float growth = ribbon.growthTime > 0.0f ? std::clamp (ribbon.age / ribbon.growthTime, 0.0f, 1.0f) : 1.0f;
        const float fadeSpan = ribbon.life - ribbon.growthTime;
        // Example: growthTime 0.2, life 1.0 and age 0.6 give growth 1 and decay 0.5, and alpha
        // then scales by decay squared, 0.25. With no fade span the ribbon stays full until growth
        // ends and then vanishes.
        const float decay = 1.0f - (fadeSpan > 0.0f ? std::clamp ((ribbon.age - ribbon.growthTime) / fadeSpan, 0.0f, 1.0f)
                                                    : (ribbon.age >= ribbon.growthTime ? 1.0f : 0.0f));
        // fadeIn ramps alpha over the first 0.018 of age, so a new ribbon does not pop in.
        const float fadeIn = std::clamp (ribbon.age / 0.018f, 0.0f, 1.0f);
        const float u = unitOf (fmix64 (ribbon.seed ^ ribbonWidthTag));
        const float width = (u * 0.045f + 0.065f + ribbon.strength * 0.07f) * e * ribbonWidthFactor (ribbon.seed);
        const float alpha = (ribbon.strength * 0.55f + 0.32f) * fadeIn * decay * decay * roleOpacity (ribbon.role);
        strokeRibbon (buildOrganismRibbon (0, { ribbon.seed, true }, growth), width, alpha);
    }

    const auto selected = selectedHitIndex();
    for (const auto i : visibleHits)
    {
        const auto& hit = events[i];
        const auto [x, y] = grooveHitPosition (i);
        const float op = roleOpacity (hit.role);
        const float d = hitGlowLevel ({ hit.id, hit.bar });
        // A glowing hit swells by up to 1.8 from a base radius of 2.6 and turns yellow.
        const float r = d * 1.8f + 2.6f;
        g.setColour (d > 0.0f ? paletteColour (palette::yellow, 0.92f * op) : paletteColour (palette::dark, 0.42f * op));
        g.fillEllipse (x - r, y - r, 2.0f * r, 2.0f * r);

        // A selected hit gets a darker ring than a hovered one.
        if (selected == i || hoveredHitIndex == i)
        {
            g.setColour (paletteColour (palette::dark, selected == i ? 0.86f : 0.56f));
            g.drawEllipse (x - 9.0f, y - 9.0f, 18.0f, 18.0f, 1.2f);
        }
        if (hit.kept)
        {
            g.setColour (juce::Colour (palette::yellow));
            g.fillEllipse (x + 6.0f - 1.5f, y - 6.0f - 1.5f, 3.0f, 3.0f);
        }
        if (hit.soundUnresolved)
        {
            g.setColour (juce::Colour (0xcc515750));
            g.drawLine (x - 4.0f, y + 4.0f, x + 4.0f, y - 4.0f, 1.2f);
        }
    }
}
} // namespace veldmoran
