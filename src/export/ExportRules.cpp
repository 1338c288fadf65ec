/*
 * Holds the export arithmetic that the audio and MIDI files share: a snapshot's bar count and
 * seed, quarters per bar and per loop, where each hit falls, which roles sound, part words and
 * roles, and the base file name. Positions are in quarter notes from the loop start. A finite loop
 * folds them into [0, L), while an endless long form leaves them as they are.
 */
#include "export/ExportRules.h"

#include "processor/AudioBlock.h"

#include <cmath>

namespace veldmoran
{
int ExportSnapshot::exportBars() const noexcept
{
    if (longFormRecipe != nullptr)
    {
        const auto length = longFormRecipe->settings().length;
        // An endless recipe counts as 256 bars.
        return length == 0 ? 256 : (int) length;
    }
    return (int) pattern.barCount;
}

std::uint64_t ExportSnapshot::exportSeed() const noexcept
{
    return longFormRecipe != nullptr ? longFormRecipe->seed() : seed;
}

double ExportSnapshot::loopLengthQuarters (const ExportSettings& settings) const noexcept
{
    return barQuarters (settings) * (double) exportBars();
}

double barQuarters (const ExportSettings& settings) noexcept
{
    // In 6/8 a bar is 6 * 4 / 8 = 3 quarters; in 4/4 it is 4.
    return (double) settings.numerator * 4.0 / (double) settings.denominator;
}

double exportEventPosition (const RhythmEvent& event, const ExportSnapshot& snapshot,
                            const ExportSettings& settings) noexcept
{
    const double barQ = barQuarters (settings);
    // Bar 1, beat 2 in 4/4 lies at 4 * (0.5 + 1) = 6 quarters, and microtiming is added in
    // quarters.
    const double p = barQ * (0.25 * event.beat + (double) event.bar) + event.microtiming;
    if (snapshot.longFormRecipe != nullptr && snapshot.longFormRecipe->settings().length == 0)
        return p;

    const double L = barQ * (double) snapshot.exportBars();
    // fmod keeps the sign of p: p = -0.1 with L = 8 gives -0.1, and adding L gives 7.9.
    double wrapped = std::fmod (p, L);
    if (wrapped < 0.0)
        wrapped += L;
    // Adding L to a tiny negative can round up to exactly L; mapping that to 0 keeps the result
    // below L.
    if (wrapped >= L)
        wrapped = 0.0;
    return wrapped;
}

bool isRoleAudibleForExport (const ExportSnapshot& snapshot, RhythmRole role) noexcept
{
    if (! isValidRhythmRole (role))
        return false;
    const auto r = static_cast<std::size_t> (role);
    if (snapshot.roleMute[r])
        return false;
    // A single soloed role anywhere is enough to silence every role not soloed.
    bool anySolo = false;
    for (const bool solo : snapshot.roleSolo)
        anySolo = anySolo || solo;
    return ! anySolo || snapshot.roleSolo[r];
}

juce::String exportPartFileWord (ExportAudioPart part)
{
    switch (part)
    {
        case ExportAudioPart::Mix: return "mix";
        case ExportAudioPart::Anchor: return "anchor";
        case ExportAudioPart::Backbeat: return "backbeat";
        case ExportAudioPart::Subdivision: return "subdivisions";
        case ExportAudioPart::Ghost: return "ghosts";
        case ExportAudioPart::Percussion: return "percussion";
        case ExportAudioPart::Texture: return "texture";
    }
    return "unknown";
}

std::optional<RhythmRole> exportPartRole (ExportAudioPart part) noexcept
{
    const auto value = static_cast<int> (part);
    // Parts 1..6 map to roles 0..5; the mix and values out of range give none.
    if (value < 1 || value > 6)
        return std::nullopt;
    return static_cast<RhythmRole> (value - 1);
}

int midiNoteForRole (RhythmRole role) noexcept
{
    return midiNoteForRole (static_cast<std::uint8_t> (role));
}

juce::String makeExportBaseName (const ExportSnapshot& snapshot, const ExportSettings& settings)
{
    // Removing illegal characters can bare blanks at either end: trimmed once more.
    auto name = juce::File::createLegalFileName (settings.baseName.trim()).trim();
    if (name.isEmpty())
        name = "KESTRAVOL-" + juce::String (snapshot.exportSeed());
    // This cuts to 96 characters, not bytes; the loop below then trims by UTF-8 size.
    name = name.substring (0, 96);

    // A file name holds at most 255 bytes. The longest one beside the base is a stem's temporary
    // file: "-stem-subdivisions", then "_temp" and up to eight hex digits, then ".wav".
    constexpr std::size_t maxFileNameBytes = 255;
    // 18 + 5 + 8 + 4 = 35 bytes, which leaves 220 bytes for the base.
    constexpr std::size_t longestNameAfterBase = 18 + 5 + 8 + 4;
    while (name.getNumBytesAsUTF8() > maxFileNameBytes - longestNameAfterBase)
        name = name.dropLastCharacters (1); // whole characters only
    return name;
}
} // namespace veldmoran
