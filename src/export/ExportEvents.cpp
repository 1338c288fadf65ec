/*
 * Gathers the hits an export renders. A plain pattern is copied and sorted. A long form is
 * generated bar by bar through a bar source and checked against a per-bar limit and a total cap,
 * and its first four bars take the pattern's edited hits by id. Every long-form hit is stamped
 * with its bar index and must pass the validity checks. Any refusal returns nullopt with a
 * message, and success clears the error text.
 */
#include "export/ExportEvents.h"

#include <cmath>

namespace veldmoran
{
namespace
{
// 259 bars of 128 hits: the three extra bars of an endless export fit under the cap too.
constexpr std::uint64_t workingEventCap = 33152;

std::optional<std::vector<RhythmEvent>> refuse (juce::String* error, const char* text)
{
    if (error != nullptr)
        *error = text;
    return std::nullopt;
}

// A hit passes only with a nonzero id, a finite beat in [0, 4), a finite velocity in [0, 1],
// finite microtiming, a valid role and both unit blocks; four beats span one bar in
// exportEventPosition's 0.25 * beat.
bool isExportableHit (const RhythmEvent& e) noexcept
{
    return e.id != 0 && std::isfinite (e.beat) && e.beat >= 0.0 && e.beat < 4.0 && std::isfinite (e.velocity)
           && e.velocity >= 0.0 && e.velocity <= 1.0 && std::isfinite (e.microtiming) && isValidRhythmRole (e.role)
           && hasUnitTextureBlock (e) && hasUnitFxBlock (e);
}
} // namespace

std::optional<std::vector<RhythmEvent>> collectLongFormExportEvents (const Pattern& pattern, std::uint64_t bars,
                                                                     std::uint64_t maxEventsPerBar,
                                                                     const ExportBarSource& renderBar,
                                                                     juce::String* error)
{
    // Dividing the cap cannot overflow where bars * maxEventsPerBar could: with 128 per bar, more
    // than 33152 / 128 = 259 bars is refused before any bar renders. A per-bar limit of 0 skips
    // this check, and the per-bar test then refuses any bar that yields a hit.
    if (maxEventsPerBar != 0 && bars > workingEventCap / maxEventsPerBar)
        return refuse (error, "Long-form export exceeds the 32768-event limit");

    std::vector<RhythmEvent> events;
    // The check above bounds this product by the cap.
    events.reserve ((std::size_t) (bars * maxEventsPerBar));
    BarEventBuffer buffer;
    for (std::uint64_t i = 0; i < bars; ++i)
    {
        if (! renderBar || ! renderBar (i, buffer))
            return refuse (error, "Long-form generator ended before the export boundary");
        if (buffer.count() > maxEventsPerBar)
            return refuse (error, "Long-form generator exceeded its per-bar event limit");
        // Checked per bar as well, since bars may yield fewer hits than their limit.
        if (events.size() + buffer.count() > workingEventCap)
            return refuse (error, "Long-form export exceeds the 32768-event limit");

        for (const auto& hit : buffer)
        {
            RhythmEvent copy = hit;
            // A generated hit whose id the pattern lacks stays as generated; an edited one
            // replaces it whole, and its bar is then overwritten with i.
            if (i < 4)
                if (const auto* edited = pattern.findEvent (hit.id))
                    copy = *edited;
            copy.bar = (std::uint32_t) i;
            if (! isExportableHit (copy))
                return refuse (error, "Long-form generator produced an invalid event");
            events.push_back (std::move (copy));
        }
    }
    if (error != nullptr)
        error->clear();
    return events;
}

std::optional<std::vector<RhythmEvent>> buildExportEvents (const ExportSnapshot& snapshot, juce::String* error)
{
    if (snapshot.longFormRecipe == nullptr)
    {
        Pattern copy = snapshot.pattern;
        copy.sortEvents();
        if (error != nullptr)
            error->clear();
        return std::move (copy.events);
    }

    const auto& recipe = *snapshot.longFormRecipe;
    const auto& settings = recipe.settings();
    // A length of 0 is endless: 259 bars are gathered, three more than the 256 that exportBars
    // counts.
    const std::uint64_t bars = settings.length == 0 ? 259 : settings.length;
    return collectLongFormExportEvents (snapshot.pattern, bars, settings.maxEventsPerBar,
                                        [&recipe] (std::uint64_t bar, BarEventBuffer& buffer) {
                                            return recipe.renderBar (bar, buffer);
                                        },
                                        error);
}
} // namespace veldmoran
