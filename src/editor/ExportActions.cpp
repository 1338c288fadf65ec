/*
 * Maps export menu items to the outputs they render, builds the export menu, and finds or creates
 * the folders that files prepared for a DAW drag are written into. createUniqueHarvestFolder tries
 * one name at a time with a single mkdir each, and it treats only EEXIST as a reason to try the
 * next name.
 */
#include "editor/ExportActions.h"

#include "platform/UserFolders.h"

#include <cerrno>
#include <sys/stat.h>
#if JUCE_WINDOWS
 #include <direct.h>
#endif

namespace veldmoran
{
ExportSwitches exportSwitchesFor (int kind) noexcept
{
    switch (kind)
    {
        // The order in the braces is loop, stems, midi, so each drag kind renders the same outputs
        // as the matching file export.
        case exportKind::all: return { true, true, true };
        case exportKind::fullAudio: return { true, false, false };
        case exportKind::stems: return { false, true, false };
        case exportKind::midi: return { false, false, true };
        case exportKind::dragAudio: return { true, false, false };
        case exportKind::dragMidi: return { false, false, true };
        // rebuildInfo and unknown ids render nothing.
        default: return {};
    }
}

juce::PopupMenu makeHarvestMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("EXPORT CURRENT ARRANGEMENT");
    menu.addItem (exportKind::all, "Export audio + 6 stems + MIDI...");
    menu.addItem (exportKind::fullAudio, "Export full audio...");
    menu.addItem (exportKind::stems, "Export 6 role stems...");
    menu.addItem (exportKind::midi, "Export MIDI...");
    menu.addSeparator();
    menu.addItem (exportKind::dragAudio, "Prepare audio for DAW drag");
    menu.addItem (exportKind::dragMidi, "Prepare MIDI for DAW drag");
    menu.addSeparator();
    menu.addItem (exportKind::rebuildInfo, "Copy complete rebuild info");
    return menu;
}

std::optional<juce::File> harvestDragFolder()
{
    const auto appData = userApplicationDataFolder();
    const auto path = appData.getFullPathName();
    // A missing home resolves to a relative or rootless path: refuse it rather than guess.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! appData.getParentDirectory().isDirectory()
        || appData.getParentDirectory() == appData)
        return std::nullopt;
    // Example: an application-data folder of /home/u/.config gives /home/u/.config/Veldmoran
    // Drums/Harvest Drag.
    return appData.getChildFile ("Veldmoran Drums").getChildFile ("Harvest Drag");
}

namespace
{
// True when this call made the folder; false with errno EEXIST when it already stood there.
bool makeFolderExclusively (const juce::File& folder)
{
#if JUCE_WINDOWS
    return _wmkdir (folder.getFullPathName().toWideCharPointer()) == 0;
#else
    // The permission bits given here are further reduced by the process umask.
    return ::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0;
#endif
}
} // namespace

std::optional<juce::File> createUniqueHarvestFolder (const juce::File& parent, const juce::String& name)
{
    if (! parent.isDirectory() && parent.createDirectory().failed())
        return std::nullopt;
    // Example: with "take" and "take" already present, the second try creates "take_2". After 9999
    // names are found taken, nothing is created.
    for (int suffix = 1; suffix < 10000; ++suffix)
    {
        // The name ends in a digit, so the counter stands apart after an underscore.
        const auto folder = parent.getChildFile (suffix == 1 ? name : name + "_" + juce::String (suffix));
        if (makeFolderExclusively (folder))
            return folder;
        // errno is read right after the failed mkdir. Any error other than an existing folder,
        // such as a refused permission, ends the search at once.
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}
} // namespace veldmoran
