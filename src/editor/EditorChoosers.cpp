/*
 * Opens the editor's file choosers and hands their answers to the processor. Each choose method
 * gives launchChooser a title, patterns, flags and a callback. The callback turns the results into
 * paths, or into one checked file, before calling the matching processor command. Only one chooser
 * exists at a time, held in fileChooser.
 */
#include "editor/VeldmoranAudioProcessorEditor.h"

#include "editor/DropRouting.h"
#include "platform/AsciiCase.h"
#include "processor/VeldmoranAudioProcessor.h"

namespace veldmoran
{
namespace
{
// Multiple files and folders in one pick, used for samples and MIDI; on Linux and BSD this forces
// JUCE's own chooser.
constexpr int severalFilesAndFolders = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                     | juce::FileBrowserComponent::canSelectDirectories
                                     | juce::FileBrowserComponent::canSelectMultipleItems;
// A single file, which the native dialog can serve on every platform.
constexpr int oneFile = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
// The native Linux dialogs pick files or folders, never both at once; JUCE's own chooser can.
bool useNativeChooser (int chooserFlags)
{
#if JUCE_LINUX || JUCE_BSD
    const int both = juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::canSelectDirectories;
    // Only the combination of both flags turns the native dialog off; oneFile keeps it.
    return (chooserFlags & both) != both;
#else
    juce::ignoreUnused (chooserFlags);
    return true;
#endif
}

std::vector<juce::String> chosenPaths (const juce::FileChooser& chooser)
{
    // Empty when the user cancels, so callers skip the processor call.
    std::vector<juce::String> paths;
    for (const auto& file : chooser.getResults())
        paths.push_back (file.getFullPathName());
    return paths;
}

// A single-file choice counts only when it names an existing regular file.
std::optional<juce::File> chosenFile (const juce::FileChooser& chooser)
{
    const auto results = chooser.getResults();
    // Only the first result counts; an empty path, a folder or a missing file yields nothing.
    if (results.isEmpty() || results[0].getFullPathName().isEmpty() || ! results[0].existsAsFile())
        return std::nullopt;
    return results[0];
}
} // namespace

juce::String audioChooserPatterns()
{
    return withCapitalPatterns ("*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3");
}

juce::String midiChooserPatterns()
{
    return withCapitalPatterns ("*.mid;*.midi");
}

juce::String presetChooserPatterns()
{
    return withCapitalPatterns ("*.rhythmdna");
}

void VeldmoranAudioProcessorEditor::launchChooser (const juce::String& title, const juce::String& patterns, int chooserFlags,
                                                   std::function<void (const juce::FileChooser&)> chosen)
{
    // Replacing the chooser closes the one still open, so only the newest answers.
    fileChooser = std::make_unique<juce::FileChooser> (title, juce::File(), patterns, useNativeChooser (chooserFlags));
    fileChooser->launchAsync (chooserFlags, [this, chosen = std::move (chosen)] (const juce::FileChooser& chooser) {
        // The callback runs inside runGuarded with a message naming the failed step; chooser is
        // captured by reference and is valid only during this call.
        runGuarded ("Could not take the chosen files", [&] { chosen (chooser); });
    });
}

void VeldmoranAudioProcessorEditor::chooseSamples()
{
    launchChooser ("Import samples or folders", audioChooserPatterns(), severalFilesAndFolders, [this] (const juce::FileChooser& c) {
        if (auto paths = chosenPaths (c); ! paths.empty())
            processor.importSamples (std::move (paths));
    });
}

void VeldmoranAudioProcessorEditor::chooseMidiPatterns()
{
    launchChooser ("Learn Vodozu RER from MIDI files or a folder", midiChooserPatterns(), severalFilesAndFolders,
                   [this] (const juce::FileChooser& c) {
                       if (auto paths = chosenPaths (c); ! paths.empty())
                           processor.learnRhythmDnaFromMidi (std::move (paths));
                   });
}

void VeldmoranAudioProcessorEditor::chooseRhythmDnaPreset()
{
    launchChooser ("Load a portable Vodozu RER preset", presetChooserPatterns(), oneFile, [this] (const juce::FileChooser& c) {
        // The processor is called only with a file that existed when the answer came.
        if (const auto file = chosenFile (c))
            processor.loadRhythmDnaPreset (*file);
    });
}

void VeldmoranAudioProcessorEditor::chooseTextureTarget()
{
    launchChooser ("Choose one audio loop as the Texture Target", audioChooserPatterns(), oneFile, [this] (const juce::FileChooser& c) {
        if (const auto file = chosenFile (c))
            processor.analyseTextureTarget (*file);
    });
}
} // namespace veldmoran
