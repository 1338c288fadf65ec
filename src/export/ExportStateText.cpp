/*
 * Writes the rebuild text. The header comes first, then key=value lines in a fixed order. The
 * species and long_form lines appear only when a recipe is present, and rhythm_dna only when the
 * cleaned name is not empty. The base64 processor state always comes last.
 */
#include "export/ExportStateText.h"

#include "platform/NumberText.h"

#include <algorithm>

namespace veldmoran
{
juce::String makeExportStateText (const ExportSnapshot& snapshot, const ExportSettings& settings)
{
    // A name must stay on its one line.
    const auto name = snapshot.rhythmDnaName.replaceCharacter ('\r', ' ').replaceCharacter ('\n', ' ').trim();
    const auto* recipe = snapshot.longFormRecipe.get();

    // Numbers through our own texts: the framework's take the process's C++ locale.
    juce::String text = "VELDMORAN_DRUMS_STATE_V1\n";
    // exportSeed and exportBars give the recipe's seed and length for a long form, with endless
    // written as 256 bars.
    text << "seed=" << juce::String (snapshot.exportSeed()) << "\n";
    text << "bars=" << juce::String (snapshot.exportBars()) << "\n";
    text << "bpm=" << fixedDecimalText (settings.bpm, 6) << "\n";
    text << "sample_rate=" << fixedDecimalText (settings.sampleRate, 2) << "\n";
    text << "time_signature=" << juce::String (settings.numerator) << "/" << juce::String (settings.denominator) << "\n";
    // Unify is clamped to 0..1 before writing; species is written as it stands.
    text << "unify=" << fixedDecimalText ((double) std::clamp (snapshot.unify, 0.0f, 1.0f), 6) << "\n";
    if (recipe != nullptr)
    {
        text << "species=" << fixedDecimalText ((double) snapshot.species, 6) << "\n";
        text << "long_form=" << (recipe->settings().length == 0 ? "endless-capture" : "finite") << "\n";
    }
    if (name.isNotEmpty())
        text << "rhythm_dna=" << name << "\n";
    text << "processor_state_base64=" << snapshot.processorState.toBase64Encoding();
    return text;
}
} // namespace veldmoran
