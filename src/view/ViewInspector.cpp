/*
 * Drives the hit and sound inspector buttons: which are shown and enabled in each mode, what
 * glyphs, titles and tooltips they carry, where they sit, and which processor commands they send.
 * In edit or groove mode a selected hit pulls its sound into the sound selection through
 * selectSoundOfSelectedHit, so replace and remove act on that hit's sound; in sounds mode the
 * selection comes from selectSound. The sound selection is held as an index plus a sample key, and
 * soundSelectedInView accepts it only while the index is in range and in the scrolled window and
 * the key is non-empty. Processor requests leave the snapshot alone, except keep, which is flipped
 * locally at once.
 */
#include "view/VeldmoranView.h"

#include "platform/AsciiCase.h"
#include "processor/VeldmoranAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veldmoran
{
namespace
{
// ● · ≡ ⌁ + — ≈ ◆
const juce::juce_wchar choiceGlyphs[] = { 0x25cf, 0x00b7, 0x2261, 0x2301, '+', 0x2014, 0x2248, 0x25c6 };

// Sets the text and repaints only when it differs, so calling this on every update costs no
// repaint when nothing changed.
void setTextIfChanged (juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() != text)
    {
        button.setButtonText (text);
        button.repaint();
    }
}

// Stops at the first zero byte or after 16 bytes, so an unterminated key still yields at most 16
// characters.
std::string sampleIdOf (const SampleKey& key)
{
    std::string id;
    for (std::size_t i = 0; i < 16 && key[i] != 0; ++i)
        id.push_back (key[i]);
    return id;
}

// Zero or negative counts add nothing; 1 takes the singular wording, and 3 gives " / 3 referenced
// sounds are missing".
juce::String missingSuffix (std::int32_t missing)
{
    if (missing <= 0)
        return {};
    return " / " + juce::String (missing) + (missing == 1 ? " referenced sound is missing" : " referenced sounds are missing");
}
} // namespace

// Busy wins over everything, then a missing selection (each hint gets the missing-sounds suffix),
// then texts that name the sound. The six strings are read back by updateSoundEditControls as
// replace title, description and tooltip, then remove title, description and tooltip.
SoundEditTexts soundEditTextsFor (bool busy, bool ok, const juce::String& name, std::size_t index, bool used, std::int32_t missing)
{
    if (busy)
        return { "Replacing selected sound", "A selected sound is being analysed and replaced. Wait for it to finish.",
                 "Replacing sound / local analysis in progress", "Remove selected sound unavailable",
                 "Removal is unavailable while a selected sound replacement is in progress.", "Wait for sound replacement to finish" };
    if (! ok)
    {
        const auto m = missingSuffix (missing);
        return { "Replace selected sound", "Select one sound circle before choosing a replacement file." + m,
                 "Select a sound circle to replace" + m, "Remove selected sound",
                 "Select one sound circle before removing it from this plugin. Source files stay on disk." + m,
                 "Select a sound circle to remove / source files stay on disk" + m };
    }
    // An unnamed sound is labelled by its 1-based position, so index 0 becomes "Sample 1"; the
    // cast widens before the add.
    const auto n = name.isEmpty() ? "Sample " + juce::String ((juce::uint64) index + 1) : name;
    return { "Replace " + n, "Choose one audio file for " + n + ". Its cell identity and groove assignments are retained.",
             "Replace " + n + " / choose one audio file", "Remove " + n,
             "Remove only " + n + " from this plugin. The source file remains on disk."
                 + (used ? " Groove hits using it become unavailable until the sound is relinked." : ""),
             "Remove " + n + (used ? " / used in groove" : "") + " / source file stays on disk" };
}

bool VeldmoranView::soundSelectedInView() const noexcept
{
    // The index must still fit the current snapshot and lie in the scrolled window, and a
    // non-empty key must be stored; a smaller snapshot or a scroll hides the selection without
    // clearing it.
    return selectedSoundIndex && *selectedSoundIndex < snapshot.sounds.size() && hasSelectedSoundKey
           && ! isSampleKeyEmpty (selectedSoundKey) && isSoundInWindow (*selectedSoundIndex);
}

void VeldmoranView::updateChildVisibility()
{
    const bool edit = viewMode == ViewMode::edit;
    const bool groove = viewMode == ViewMode::groove;
    const auto i = selectedHitIndex();
    // Hit controls show for any selected hit in edit mode, only for a visible one in groove mode,
    // and never in sounds mode.
    const bool hitShown = i && (edit || (groove && isHitVisible (*i)));

    drawToolButton.setVisible (edit);
    eraseToolButton.setVisible (edit);
    for (auto& tab : barPairTabs)
        tab.setVisible (edit);
    for (auto& choice : variationChoiceButtons)
        choice.setVisible (groove);
    moreVariationsButton.setVisible (groove);
    for (auto* button : { &hitPrevSoundButton, &hitNextSoundButton, &hitAutoSoundButton, &keepHitButton })
        button->setVisible (hitShown);
    // The replace/remove pair also serves a selected hit's sound, so it shows with the hit
    // controls or, in sounds mode, for a sound selected in view.
    const bool pairShown = hitShown || (viewMode == ViewMode::sounds && soundSelectedInView());
    replaceSoundButton.setVisible (pairShown);
    removeSoundButton.setVisible (pairShown);
}

void VeldmoranView::updateKeepButton()
{
    // Glyphs go by position, so variationChoiceButtons may hold no more buttons than choiceGlyphs
    // has entries.
    for (std::size_t j = 0; j < variationChoiceButtons.size(); ++j)
        setTextIfChanged (variationChoiceButtons[j], juce::String::charToString (choiceGlyphs[j]));
    setTextIfChanged (moreVariationsButton, juce::String::fromUTF8 ("\xe2\x80\xa6"));     // …
    setTextIfChanged (hitPrevSoundButton, juce::String::fromUTF8 ("\xe2\x80\xb9"));       // ‹
    setTextIfChanged (hitNextSoundButton, juce::String::fromUTF8 ("\xe2\x80\xba"));       // ›
    setTextIfChanged (hitAutoSoundButton, juce::String::fromUTF8 ("\xe2\x97\x8b"));       // ○
    setTextIfChanged (replaceSoundButton, juce::String::fromUTF8 ("\xe2\x86\xbb"));       // ↻
    setTextIfChanged (removeSoundButton, juce::String::fromUTF8 ("\xe2\x88\x92"));        // − (minus sign)

    const auto i = selectedHitIndex();
    // With no selected hit the button shows the unkept glyph and the "Keep" wording.
    const bool kept = i && snapshot.events[*i].kept;
    setTextIfChanged (keepHitButton, juce::String::fromUTF8 (kept ? "\xe2\x97\x88" : "\xe2\x97\x87")); // ◈ / ◇
    const juce::String title = kept ? "Release selected hit" : "Keep selected hit";
    keepHitButton.setTitle (title);
    keepHitButton.setDescription (kept ? "Allows the selected hit to change during later variations."
                                       : "Protects the selected hit during later variations.");
    keepHitButton.setTooltip (title);
}

void VeldmoranView::styleSoundEditButtons()
{
    for (auto* button : { &replaceSoundButton, &removeSoundButton })
        applyButtonStyle (*button, true);
}

void VeldmoranView::updateHitInspector()
{
    // Uses the same visibility rule as updateChildVisibility, but enables the hit buttons whenever
    // a hit is selected, even while they are hidden.
    const auto i = selectedHitIndex();
    const bool edit = viewMode == ViewMode::edit;
    const bool groove = viewMode == ViewMode::groove;
    const bool shown = i && (edit || (groove && isHitVisible (*i)));

    for (auto* button : { &hitPrevSoundButton, &hitNextSoundButton, &hitAutoSoundButton, &keepHitButton })
    {
        button->setEnabled (i.has_value());
        button->setVisible (shown);
    }
    // The pair's visibility is set here only in hit modes; in sounds mode updateSoundEditControls
    // decides it.
    if (edit || groove)
    {
        replaceSoundButton.setVisible (shown);
        removeSoundButton.setVisible (shown);
    }

    // With no hit the keep toggle is cleared and the row relaid, while the sound selection is left
    // as it was.
    if (! i)
    {
        keepHitButton.setToggleState (false, juce::dontSendNotification);
        updateKeepButton();
        layoutHitControls();
        return;
    }
    if (edit || groove)
    {
        // Pulling in the hit's sound refreshes the pair's texts and enabled state before all six
        // buttons are restyled.
        selectSoundOfSelectedHit();
        for (auto* button : { &hitPrevSoundButton, &hitNextSoundButton, &hitAutoSoundButton, &keepHitButton, &replaceSoundButton,
                              &removeSoundButton })
            applyButtonStyle (*button, false);
    }
    keepHitButton.setToggleState (snapshot.events[*i].kept, juce::dontSendNotification);
    updateKeepButton();
    layoutHitControls();
}

// Lays the six buttons in one centred row of squares with side s, the height capped at 28, and
// 4-pixel gaps; rowWidth = 6s + 20 covers six squares and five gaps. A height of 40 gives s = 28
// and rowWidth 188, with buttons at offsets 0, 32, 64, 96, 128 and 160.
void VeldmoranView::layoutHitControls()
{
    // In sounds mode the pair is placed by layoutSoundEditControls instead.
    if (viewMode == ViewMode::sounds)
        return;
    const auto r = viewMode == ViewMode::edit ? getDrawerInspectorBounds() : getOrganismHeaderBounds();
    const float s = std::min (r.getHeight(), 28.0f);
    float rowWidth = 6.0f * s + 20.0f;
    float x = r.getX() + r.getWidth() / 2.0f - rowWidth / 2.0f;
    const float y = r.getY() + r.getHeight() / 2.0f - s / 2.0f;
    for (auto* button : { &hitPrevSoundButton, &hitNextSoundButton, &hitAutoSoundButton, &keepHitButton, &replaceSoundButton,
                          &removeSoundButton })
    {
        const float w = std::min (rowWidth, s);
        button->setBounds (toChildBounds ({ x, y, w, s }));
        // Widths and gaps are taken from what remains, so the row never overruns: after the last
        // button rowWidth reaches exactly 0.
        const float g = std::min (rowWidth - w, 4.0f);
        x += w + g;
        rowWidth -= w + g;
    }
}

// Centres the draw and erase squares and the bar-pair tabs in the header width u left of the
// inspector. Tab width t shares u, less two squares and 25 pixels, among four tabs and is clamped
// to 28..44; rest = 4t + 2s + 21 is squares, gaps of 3 and 9, and three 3-pixel tab gaps. With u =
// 300 and s = 28, t clamps to 44 and rest is 253.
void VeldmoranView::layoutDrawerHeader()
{
    const auto h = getDrawerHeaderBounds();
    const auto inspector = getDrawerInspectorBounds();
    const float s = std::min (h.getHeight(), 28.0f);
    // u is the header width up to 4 pixels short of the inspector, never negative.
    const float u = std::max (inspector.getX() - 4.0f, h.getX()) - h.getX();
    const float t = std::clamp ((u - 2.0f * s - 25.0f) / 4.0f, 28.0f, 44.0f);
    float rest = 4.0f * t + 2.0f * s + 21.0f;
    float x = h.getX() + u / 2.0f - rest / 2.0f;
    const float y = h.getY() + h.getHeight() / 2.0f - s / 2.0f;

    // Each item takes min(rest, width) and then min(rest, gap), so a crowded header shrinks the
    // trailing items toward zero instead of overflowing; the last tab's gap is cut to nothing.
    const auto place = [&] (juce::Component& c, float width, float gap) {
        const float w = std::min (rest, width);
        c.setBounds (toChildBounds ({ x, y, w, s }));
        x += w;
        rest -= w;
        const float g = std::min (rest, gap);
        x += g;
        rest -= g;
    };
    place (drawToolButton, s, 3.0f);
    place (eraseToolButton, s, 9.0f);
    for (auto& tab : barPairTabs)
        place (tab, t, 3.0f);
}

// In edit mode the hit must map to a drawer cell, in groove mode it must be visible, and sounds
// mode never edits hits.
bool VeldmoranView::canEditSelectedHit() const noexcept
{
    const auto i = selectedHitIndex();
    if (! i)
        return false;
    if (viewMode == ViewMode::edit)
        return drawerCellOfHit (snapshot.events[*i]).has_value();
    if (viewMode == ViewMode::groove)
        return isHitVisible (*i);
    return false;
}

bool VeldmoranView::canEditSelectedSound() const noexcept
{
    return viewMode == ViewMode::sounds ? soundSelectedInView() : canEditSelectedHit();
}

// An empty or out-of-range index clears the selection; a valid one scrolls into view and stores
// its key, with hasSelectedSoundKey false when that key is empty. The pair is refreshed in both
// cases.
void VeldmoranView::selectSound (std::optional<std::size_t> index)
{
    if (index && *index < snapshot.sounds.size())
    {
        selectedSoundIndex = *index;
        scrollSoundIntoView (*index);
        selectedSoundKey = snapshot.sounds[*index].sampleId;
        hasSelectedSoundKey = ! isSampleKeyEmpty (selectedSoundKey);
    }
    else
    {
        selectedSoundIndex.reset();
        hasSelectedSoundKey = false;
    }
    updateSoundEditControls();
}

// Outside sounds mode the sound follows the selected hit by key; findSoundByKey may return no
// index when the sound is not listed, while the key stays set. A hit without a sample clears the
// selection.
void VeldmoranView::selectSoundOfSelectedHit()
{
    if (viewMode == ViewMode::sounds)
        return;
    const auto selected = selectedHitIndex();
    if (selected && ! isSampleKeyEmpty (snapshot.events[*selected].sampleId))
    {
        selectedSoundKey = snapshot.events[*selected].sampleId;
        hasSelectedSoundKey = true;
        selectedSoundIndex = findSoundByKey (selectedSoundKey);
        updateSoundEditControls();
        return;
    }
    selectSound (std::nullopt);
}

// Lays out first, then enables the pair only for a selection in view with no replacement pending.
void VeldmoranView::updateSoundEditControls()
{
    layoutSoundEditControls();
    const bool ok = soundSelectedInView();
    const bool busy = snapshot.soundEditPending;
    replaceSoundButton.setEnabled (ok && ! busy);
    removeSoundButton.setEnabled (ok && ! busy);
    if (viewMode == ViewMode::sounds)
    {
        replaceSoundButton.setVisible (ok);
        removeSoundButton.setVisible (ok);
    }

    // Index 0 is only a fallback for the texts; known guards the read so an absent selection never
    // indexes sounds.
    const auto index = selectedSoundIndex.value_or (0);
    const bool known = ok && index < snapshot.sounds.size();
    const auto texts = soundEditTextsFor (busy, ok, known ? snapshot.sounds[index].name : juce::String(), index,
                                          known && snapshot.sounds[index].used, snapshot.missingSoundCount);
    replaceSoundButton.setTitle (texts.replaceTitle);
    replaceSoundButton.setDescription (texts.replaceDescription);
    replaceSoundButton.setTooltip (texts.replaceTooltip);
    removeSoundButton.setTitle (texts.removeTitle);
    removeSoundButton.setDescription (texts.removeDescription);
    removeSoundButton.setTooltip (texts.removeTooltip);
}

// Places the pair beside the selected circle in sounds mode. It tries right, left, above and
// below, keeping the clear spot whose top-left is nearest the right-hand anchor; failing those, it
// scans the inset area on a 4-pixel grid, first horizontal and then vertical, and otherwise
// centres the pair.
void VeldmoranView::layoutSoundEditControls()
{
    if (viewMode != ViewMode::sounds)
        return;
    const auto d = getDrawerBounds();
    const juce::Rectangle<float> a { d.getX() + 4.0f, d.getY() + 4.0f, std::max (d.getWidth() - 8.0f, 0.0f),
                                     std::max (d.getHeight() - 8.0f, 0.0f) };
    const float e = std::min (a.getHeight(), 28.0f);
    const float pairWidth = 2.0f * e + 4.0f;

    std::optional<juce::Rectangle<int>> best;
    bool vertical = false;

    if (selectedSoundIndex && *selectedSoundIndex < snapshot.sounds.size())
    {
        const auto c = soundCentre (*selectedSoundIndex);
        const juce::Point<float> anchor { c.x + 24.0f, c.y - e / 2.0f };
        float bestDistance = std::numeric_limits<float>::max();

        std::array<juce::Point<float>, soundWindowSize> window {};
        std::size_t windowCount = 0;
        for (auto p = soundScrollOffset; p < soundScrollOffset + soundWindowSize && p < soundOrder.size(); ++p)
            window[windowCount++] = soundCentre (soundOrder[p]);

        // Rounds first so the tested box is the one later set. A spot is rejected if it leaves the
        // area or overlaps the 40-pixel square around any windowed circle, the selected one
        // included; otherwise it is kept when nearer the anchor by squared distance.
        const auto tryAt = [&] (float px, float py, float w, float h) {
            const auto rx = juce::roundToInt (px), ry = juce::roundToInt (py), rw = juce::roundToInt (w), rh = juce::roundToInt (h);
            if (! ((float) rx >= a.getX() && (float) ry >= a.getY() && (float) (rx + rw) <= a.getRight() && (float) (ry + rh) <= a.getBottom()))
                return false;
            for (std::size_t k = 0; k < windowCount; ++k)
            {
                const float cx = window[k].x, cy = window[k].y;
                if ((float) (rx + rw) > cx - 20.0f && (float) (ry + rh) > cy - 20.0f && (float) rx < cx + 20.0f
                    && (float) ry < cy + 20.0f && rw > 0 && rh > 0)
                    return false;
            }
            const float dx = (float) rx - anchor.x, dy = (float) ry - anchor.y;
            const float distance = dy * dy + dx * dx;
            if (distance < bestDistance)
            {
                bestDistance = distance;
                best = juce::Rectangle<int> (rx, ry, rw, rh);
            }
            return true;
        };

        tryAt (c.x + 24.0f, c.y - e / 2.0f, pairWidth, e);
        tryAt (c.x - 24.0f - pairWidth, c.y - e / 2.0f, pairWidth, e);
        tryAt (c.x - pairWidth / 2.0f, c.y - 22.0f - e, pairWidth, e);
        tryAt (c.x - pairWidth / 2.0f, c.y + 22.0f, pairWidth, e);
        if (! best)
            for (float y = std::ceil (a.getY()); y + e <= a.getBottom(); y += 4.0f)
                for (float x = std::ceil (a.getX()); x + pairWidth <= a.getRight(); x += 4.0f)
                    tryAt (x, y, pairWidth, e);
        if (! best)
        {
            for (float y = std::ceil (a.getY()); y + pairWidth <= a.getBottom(); y += 4.0f)
                for (float x = std::ceil (a.getX()); x + e <= a.getRight(); x += 4.0f)
                    tryAt (x, y, e, pairWidth);
            // Set only when the vertical scan found a spot, so the buttons are then stacked.
            vertical = best.has_value();
        }
    }

    // With no selection or no clear spot, the pair is centred in the area and laid out
    // horizontally.
    const auto box = best ? *best
                          : toChildBounds ({ a.getX() + a.getWidth() / 2.0f - pairWidth / 2.0f, a.getY() + a.getHeight() / 2.0f - e / 2.0f,
                                             pairWidth, e });
    const int side = juce::roundToInt (e);
    // Splits the box along its long side: the first button takes up to one square, then a gap of
    // up to 4, then the second the rest up to a square. With e = 28 the box is 60 wide and the
    // buttons sit at 0 and 32.
    if (! vertical)
    {
        const int w = std::min (box.getWidth(), side);
        replaceSoundButton.setBounds (box.getX(), box.getY(), w, box.getHeight());
        int rest = box.getWidth() - w;
        const int g = std::min (rest, 4);
        rest -= g;
        removeSoundButton.setBounds (box.getX() + w + g, box.getY(), std::min (rest, side), box.getHeight());
    }
    else
    {
        const int h = std::min (box.getHeight(), side);
        replaceSoundButton.setBounds (box.getX(), box.getY(), box.getWidth(), h);
        int rest = box.getHeight() - h;
        const int g = std::min (rest, 4);
        rest -= g;
        removeSoundButton.setBounds (box.getX(), box.getY() + h + g, box.getWidth(), std::min (rest, side));
    }
}

// Sends only the hit's id, bar and step; the local snapshot is left unchanged.
void VeldmoranView::stepSelectedHitSound (std::int32_t step)
{
    const auto i = selectedHitIndex();
    if (! i || ! canEditSelectedHit())
        return;
    const auto& hit = snapshot.events[*i];
    processor.assignHitSample (hit.id, hit.bar, step);
}

void VeldmoranView::returnSelectedHitToAutomatic()
{
    const auto i = selectedHitIndex();
    if (! i || ! canEditSelectedHit())
        return;
    const auto& hit = snapshot.events[*i];
    // The built command takes a mode rather than a preferred sample id: mode 1 is automatic choice.
    processor.setHitSample (hit.id, hit.bar, 1, 0);
}

void VeldmoranView::toggleSelectedHitKeep()
{
    const auto i = selectedHitIndex();
    if (! i || ! canEditSelectedHit())
        return;
    auto& hit = snapshot.events[*i];
    processor.toggleKeepHit (hit.id, hit.bar);
    // Shown at once; the next snapshot carries the processor's own answer.
    hit.kept = ! hit.kept;
    keepHitButton.setToggleState (hit.kept, juce::dontSendNotification);
    updateKeepButton();
    repaint();
    notifyValueChanged();
}

// Needs an editable selection, no pending edit and a stored non-empty key.
void VeldmoranView::chooseReplacementSample()
{
    if (! canEditSelectedSound() || snapshot.soundEditPending || ! hasSelectedSoundKey || isSampleKeyEmpty (selectedSoundKey))
        return;
    // Replacing the chooser closes any dialog the previous one still shows.
    replacementChooser = std::make_unique<juce::FileChooser> (
        "Replace selected sound", juce::File(), withCapitalPatterns ("*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3"));
    // The callback holds a SafePointer and a copy of the key, so a view destroyed while the dialog
    // is open ignores the answer, and a selection changed meanwhile still replaces the sound
    // chosen at launch.
    const juce::Component::SafePointer<VeldmoranView> safe (this);
    const auto key = selectedSoundKey;
    auto answered = [safe, key] (const juce::File& chosen) {
        if (auto* view = safe.getComponent())
            view->replacementFileChosen (chosen, key);
    };
    // An injected chooserLauncher, when set, runs instead of the asynchronous dialog and gets the
    // same callback.
    if (chooserLauncher)
    {
        chooserLauncher (*replacementChooser, std::move (answered));
        return;
    }
    replacementChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                     [answered] (const juce::FileChooser& chooser) { answered (chooser.getResult()); });
}

// A cancelled dialog gives an empty path and is ignored, as are directories, missing files and
// keys with no id; the pair is disabled only once the processor accepts the request.
void VeldmoranView::replacementFileChosen (const juce::File& chosen, const SampleKey& key)
{
    const auto id = sampleIdOf (key);
    if (chosen.getFullPathName().isEmpty() || chosen.isDirectory() || ! chosen.existsAsFile() || id.empty())
        return;
    if (! processor.replaceSound (id, chosen))
        return;
    replaceSoundButton.setEnabled (false);
    removeSoundButton.setEnabled (false);
    setTooltip ("Replacing selected sound / analysing locally");
}

// Returns true only when the processor removed the sound, which keyPressed reports as the key
// being used. Success clears the hover and the selection, and in sounds mode only the drawer area
// is repainted.
bool VeldmoranView::removeSelectedSound()
{
    if (! canEditSelectedSound() || snapshot.soundEditPending)
        return false;
    const auto id = hasSelectedSoundKey ? sampleIdOf (selectedSoundKey) : std::string();
    if (id.empty() || ! processor.removeSound (id))
        return false;
    hoveredSoundIndex.reset();
    selectSound (std::nullopt);
    setTooltip ("Selected sound removed from plugin / source file remains on disk");
    if (viewMode == ViewMode::sounds)
        repaint (toChildBounds (getSoundDrawerOrViewBounds()));
    else
        repaint();
    notifyValueChanged();
    return true;
}
} // namespace veldmoran
