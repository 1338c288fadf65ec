/*
 * Keeps index tables beside the snapshot's events and sounds, so that a lookup by identity or
 * sample key is a binary search, and decides which hits and sounds are shown. rebuildSoundOrder
 * sorts the sound indices, builds the inverse position table and the first-sound-per-key table,
 * and must run after the sounds change. The finders return nullopt whenever a table's size no
 * longer matches its vector. Sound scrolling is an offset into that sorted order, clamped so the
 * window never runs past the end.
 */
#include "view/VeldmoranView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace veldmoran
{
bool isSampleKeyEmpty (const SampleKey& key) noexcept
{
    return std::all_of (key.begin(), key.end(), [] (char c) { return c == 0; });
}

namespace
{
// Orders two keys byte by byte, reading each byte as signed char. rebuildSoundOrder sorts with
// this and findSoundByKey searches with it, so both must keep the same order.
int compareKeys (const SampleKey& a, const SampleKey& b) noexcept
{
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return (int) (signed char) a[i] - (int) (signed char) b[i];
    return 0;
}
} // namespace

std::optional<std::size_t> VeldmoranView::findEventByIdentity (std::uint64_t hitId, std::uint64_t absoluteBar) const noexcept
{
    const auto& events = snapshot.events;
    // A size mismatch means the order table is stale, so no search is tried.
    if (eventOrder.size() != events.size())
        return std::nullopt;
    // eventOrder is expected to be sorted by (bar, id). lower_bound finds the first entry not
    // below the wanted pair, and then the exact match is checked.
    const auto found = std::lower_bound (eventOrder.begin(), eventOrder.end(), HitIdentity { hitId, absoluteBar },
                                         [&] (std::size_t index, const HitIdentity& wanted) {
                                             const auto& e = events[index];
                                             return std::tie (e.bar, e.id) < std::tie (wanted.absoluteBar, wanted.hitId);
                                         });
    if (found == eventOrder.end() || events[*found].id != hitId || events[*found].bar != absoluteBar)
        return std::nullopt;
    return *found;
}

std::optional<std::size_t> VeldmoranView::selectedHitIndex() const noexcept
{
    return hasSelectedHit ? findEventByIdentity (selectedHitId, selectedHitBar) : std::nullopt;
}

std::optional<std::size_t> VeldmoranView::findSoundByKey (const SampleKey& key) const noexcept
{
    const auto& sounds = snapshot.sounds;
    if (soundOrder.size() != sounds.size() || firstSoundOfKey.size() != sounds.size())
        return std::nullopt;
    const auto found = std::lower_bound (soundOrder.begin(), soundOrder.end(), key,
                                         [&] (std::size_t index, const SampleKey& wanted)
                                         { return compareKeys (sounds[index].sampleId, wanted) < 0; });
    if (found == soundOrder.end() || sounds[*found].sampleId != key)
        return std::nullopt;
    // The result is the lowest library index among sounds with this key, read at the first place
    // of the key's run in soundOrder.
    return firstSoundOfKey[(std::size_t) (found - soundOrder.begin())];
}

std::optional<std::size_t> VeldmoranView::hitInDrawerCell (unsigned row, unsigned step) const noexcept
{
    // The drawer has six rows and sixteen steps for each visible bar.
    if (row >= 6 || step >= 16u * visibleBarCount())
        return std::nullopt;
    const DrawerCell wanted { row, step };
    const auto selected = selectedHitIndex();
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < snapshot.events.size(); ++i)
    {
        const auto& hit = snapshot.events[i];
        if (drawerCellOfHit (hit) != wanted)
            continue;
        // The selected hit wins its cell outright. Otherwise the loudest hit wins, and near-equal
        // velocities go to the smaller id.
        if (selected == i)
            return i;
        if (! best)
        {
            best = i;
            continue;
        }
        const auto& current = snapshot.events[*best];
        const float difference = hit.velocity - current.velocity;
        // Example: two hits at velocity 0.6 tie within the tiny tolerance, so between ids 7 and 4,
        // id 4 is kept as best.
        if (difference > 1.1920929e-7f || (std::abs (difference) <= 1.1920929e-7f && hit.id < current.id))
            best = i;
    }
    return best;
}

bool VeldmoranView::isHitVisible (std::size_t index) const noexcept
{
    if (index >= snapshot.events.size())
        return false;
    const auto& hit = snapshot.events[index];
    if (viewMode == ViewMode::edit)
        return drawerCellOfHit (hit).has_value();
    const auto first = snapshot.firstVisibleBarAbsolute;
    // Outside edit mode a hit counts only if its bar lies within the visible bars and is the one
    // bar being displayed, and its position falls half-open inside the groove field.
    if (! (hit.bar >= first && hit.bar - first < clampVisibleBars (snapshot.visibleBars) && hit.bar - first == displayedBarIndex()))
        return false;
    const auto field = getGrooveFieldBounds();
    const auto p = hitPositionForMode (hit);
    return p.x >= field.getX() && p.x < field.getRight() && p.y >= field.getY() && p.y < field.getBottom();
}

bool VeldmoranView::isSoundInWindow (std::size_t index) const noexcept
{
    if (index >= snapshot.sounds.size())
        return false;
    // Only the sounds view windows the list; other modes treat every existing sound as in view.
    if (viewMode != ViewMode::sounds)
        return true;
    if (index >= soundPosition.size())
        return false;
    const auto p = soundPosition[index];
    return p >= soundScrollOffset && p < soundScrollOffset + soundWindowSize;
}

void VeldmoranView::scrollSoundIntoView (std::size_t index) noexcept
{
    if (viewMode != ViewMode::sounds || index >= soundPosition.size())
        return;
    const auto p = soundPosition[index];
    // Example with window 8 and offset 0: position 10 sets the offset to 3, which puts that sound
    // in the window's last place.
    if (p < soundScrollOffset)
        soundScrollOffset = p;
    else if (p >= soundScrollOffset + soundWindowSize)
        soundScrollOffset = p - (soundWindowSize - 1);
    const auto largest = soundOrder.size() > soundWindowSize ? soundOrder.size() - soundWindowSize : 0;
    soundScrollOffset = std::min<std::uint64_t> (soundScrollOffset, largest);
}

void VeldmoranView::rebuildSoundOrder()
{
    const auto& sounds = snapshot.sounds;
    soundOrder.resize (sounds.size());
    std::iota (soundOrder.begin(), soundOrder.end(), std::size_t { 0 });

    // Ties after the key fall to name, x, y, high ratio, unused before used, and then library
    // index, so the order is total and repeatable.
    std::stable_sort (soundOrder.begin(), soundOrder.end(), [&] (std::size_t ia, std::size_t ib) {
        const auto& a = sounds[ia];
        const auto& b = sounds[ib];
        if (const int keys = compareKeys (a.sampleId, b.sampleId); keys != 0)
            return keys < 0;
        if (const int names = std::strcmp (a.name.toRawUTF8(), b.name.toRawUTF8()); names != 0)
            return names < 0;
        if (a.x != b.x)
            return a.x < b.x;
        if (a.y != b.y)
            return a.y < b.y;
        if (a.highRatio != b.highRatio)
            return a.highRatio < b.highRatio;
        if (a.used != b.used)
            return ! a.used;
        return ia < ib;
    });

    soundPosition.assign (sounds.size(), 0);
    // soundPosition is the inverse of soundOrder: it gives the place of each library index in the
    // sorted order.
    for (std::size_t p = 0; p < soundOrder.size(); ++p)
        soundPosition[soundOrder[p]] = p;

    // Each run of equal ids in that order notes, at its first place, its first sound in library
    // order: a lookup by id is then a binary search, not a walk over every sound for every hit.
    firstSoundOfKey.assign (sounds.size(), 0);
    // Example: if soundOrder is 5, 2, 9 and all three share an id, firstSoundOfKey[0] becomes 2.
    // The other two places stay 0, and the search reads only the first place of a run.
    for (std::size_t start = 0; start < soundOrder.size();)
    {
        auto first = soundOrder[start];
        auto end = start + 1;
        for (; end < soundOrder.size() && sounds[soundOrder[end]].sampleId == sounds[soundOrder[start]].sampleId; ++end)
            first = std::min (first, soundOrder[end]);
        firstSoundOfKey[start] = first;
        start = end;
    }
    // The clamp keeps the offset valid when the list shrinks.
    const auto largest = sounds.size() > soundWindowSize ? sounds.size() - soundWindowSize : 0;
    soundScrollOffset = std::min<std::uint64_t> (soundScrollOffset, largest);
}
} // namespace veldmoran
