/*
 * Turns plain inputs and a display snapshot into what the editor shows: the status line, the
 * progress strip's value and visibility, the enabled state of four buttons, and the accessibility
 * texts of the LOAD DNA and TEXTURE TARGET buttons. Each function only reads its arguments and
 * returns a value, so none depends on another's call order.
 */
#include "editor/EditorStatus.h"

#include "platform/AsciiCase.h"
#include "processor/DisplaySnapshot.h"

namespace veldmoran
{
bool isProblemText (const juce::String& text)
{
    // Each word is tested on its own, so "Loading failed" matches on "failed" alone.
    return containsIgnoringAsciiCase (text, "error") || containsIgnoringAsciiCase (text, "failed")
        || containsIgnoringAsciiCase (text, "could not");
}

juce::String composeStatusLine (const StatusInputs& in)
{
    // A busy worker wins even over the window's own message, and its text is returned even when
    // empty.
    if (in.workerBusy)
        return in.processorText;
    if (in.exportMessage.isNotEmpty())
        return in.exportMessage;
    // A problem report outranks the missing-sound count: with processorText "Import failed" and
    // three missing sounds, the line reads "Import failed", not "3 missing samples".
    if (isProblemText (in.processorText))
        return in.processorText;
    if (in.missingSoundCount > 0)
        return juce::String (in.missingSoundCount) + " missing samples";
    return {};
}

ProgressState progressOf (const DisplaySnapshot& s, bool exportBusy, float exportProgress)
{
    ProgressState p;
    // The value follows the first busy job in the order export, sample analysis, training. When
    // none of these runs it is the texture analysis progress, which shows only if that analysis is
    // busy.
    if (exportBusy)
        p.value = exportProgress;
    else if (s.sampleAnalysisBusy)
        p.value = s.sampleAnalysisProgress;
    else if (s.trainingBusy)
        p.value = s.trainingProgress;
    else
        p.value = s.textureAnalysisProgress;
    p.visible = exportBusy || s.sampleAnalysisBusy || s.trainingBusy || s.textureAnalysisBusy;
    return p;
}

// The braces fill clearSounds, clearTextureTarget, learnMidi and textureTarget in that order, so
// LEARN MIDI is off while training runs and TEXTURE TARGET is off during texture analysis.
EnabledStates enabledStatesOf (const DisplaySnapshot& s)
{
    // CLEAR also removes sounds that are only referenced or still being imported.
    return { s.soundCount > 0 || s.missingSoundCount > 0 || s.sampleAnalysisBusy, s.textureTargetActive, ! s.trainingBusy,
             ! s.textureAnalysisBusy };
}

TrayButtonTexts rhythmDnaButtonTexts (const juce::String& rhythmDnaName)
{
    // An empty name is shown as "House" in all three texts.
    const auto name = rhythmDnaName.isEmpty() ? juce::String ("House") : rhythmDnaName;
    return { "Load rhythm DNA, current " + name,
             "Current rhythm DNA is " + name + ". Press to load a portable preset.",
             "DNA: " + name + " / load preset" };
}

TrayButtonTexts textureTargetButtonTexts (bool hasTextureTarget, const juce::String& textureTargetName)
{
    // Without a target the name passed in is ignored and "none" is shown.
    const auto target = hasTextureTarget ? textureTargetName : juce::String ("none");
    if (hasTextureTarget)
        return { "Choose texture target, current " + target,
                 "Current texture target is " + target + ". Press to analyse a different reference loop locally.",
                 "TGT: " + target + " / replace" };
    return { "Choose texture target, current " + target,
             "No texture target is loaded. Press to analyse one reference loop locally.",
             "TGT: none / choose reference" };
}
} // namespace veldmoran
