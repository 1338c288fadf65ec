/*
 * Sends files dropped onto the editor window to one of four processor actions. droppedExtension
 * gives a lower-cased extension, and routeDroppedFiles picks a DropCommand from where the drop
 * landed and what the paths are. filesDropped first removes the window's own outgoing drag files
 * and tests which tray button lies under the point. It then calls the matching processor method
 * and refreshes the display at once.
 */
#include "editor/DropRouting.h"
#include "editor/VeldmoranAudioProcessorEditor.h"

#include "platform/AsciiCase.h"
#include "processor/VeldmoranAudioProcessor.h"

#include <algorithm>

namespace veldmoran
{
juce::String droppedExtension (const juce::String& path)
{
    // The extension counts only when the last dot comes after the last slash or backslash. For
    // "C:\dir.v\file" the dot sits at 6 and the separator at 8, so the result is empty. "/a/b.MID"
    // gives ".mid", dot included.
    const int dot = path.lastIndexOfChar ('.');
    const int separator = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    if (dot < 0 || dot < separator)
        return {};
    return asciiLower (path.substring (dot));
}

DropCommand routeDroppedFiles (const juce::StringArray& paths, DropPlace place)
{
    // An empty list starts false, so it is never "all MIDI"; one non-MIDI file turns it false.
    bool allMidi = ! paths.isEmpty();
    for (const auto& path : paths)
    {
        const auto extension = droppedExtension (path);
        allMidi = allMidi && (extension == ".mid" || extension == ".midi");
    }

    // The order decides ties: the learn-MIDI button wins whatever was dropped. Only the first path
    // feeds the texture and preset checks. Dropping "a.mid" and "b.wav" away from the buttons
    // falls through to importSounds.
    if (place.overLearnMidi)
        return DropCommand::learnMidi;
    if (! paths.isEmpty() && place.overTextureTarget && paths[0].isNotEmpty()
        && juce::File::isAbsolutePath (paths[0]) && juce::File (paths[0]).existsAsFile())
        return DropCommand::analyseTextureTarget;
    if (! paths.isEmpty() && (place.overLoadDna || droppedExtension (paths[0]) == ".rhythmdna"))
        return DropCommand::loadPreset;
    if (allMidi)
        return DropCommand::learnMidi;
    return DropCommand::importSounds;
}

bool VeldmoranAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Our own drag passing over the window is not offered a drop.
    return std::any_of (files.begin(), files.end(), [this] (const juce::String& f) { return ! isOutgoingDragFile (f); });
}

// A visible control still cannot be hit while the tray is closed.
bool VeldmoranAudioProcessorEditor::isDropOverControl (const juce::Component& control, juce::Point<int> point) const
{
    // Rectangle::contains keeps the right and bottom edges outside.
    return controlTrayOpen && control.isVisible() && control.getBounds().contains (point);
}

void VeldmoranAudioProcessorEditor::filesDropped (const juce::StringArray& dropped, int x, int y)
{
    runGuarded ("Could not take the dropped files", [&] {
        // The files of a drag started here, dropped back onto the window, are not ours to take in.
        juce::StringArray files;
        for (const auto& path : dropped)
            if (! isOutgoingDragFile (path))
                files.add (path);
        if (files.isEmpty())
            return;
        const juce::Point<int> point { x, y };
        const DropPlace place { isDropOverControl (learnMidiButton, point), isDropOverControl (textureTargetButton, point),
                                isDropOverControl (loadDnaButton, point) };
        std::vector<juce::String> paths (files.begin(), files.end());
        // A relative path would name a file beside wherever the host was started.
        const auto first = [&] { return files.isEmpty() || ! juce::File::isAbsolutePath (files[0]) ? juce::File() : juce::File (files[0]); };

        switch (routeDroppedFiles (files, place))
        {
            // The MIDI and sample imports get every remaining path; the other two get only the
            // first.
            case DropCommand::learnMidi: processor.learnRhythmDnaFromMidi (std::move (paths)); break;
            case DropCommand::analyseTextureTarget: processor.analyseTextureTarget (first()); break;
            case DropCommand::loadPreset: processor.loadRhythmDnaPreset (first()); break;
            case DropCommand::importSounds: processor.importSamples (std::move (paths)); break;
        }
        // Refreshes straight away so the status shows the result without waiting for the next
        // tick.
        timerCallback();
    });
}
} // namespace veldmoran
