/*
 * Writes one export bundle. writeBundle builds a Bundle over the caller's inputs and its report.
 * Bundle::write validates, checks every target name, then renders the audio files and the MIDI
 * file in order while feeding progress. Each written file is pushed into report.files at once, so
 * fail, cancelled and rollBack delete exactly what this bundle made. Exceptions are caught in
 * writeBundle and turned into a failed report.
 */
#include "export/OfflineExportRenderer.h"

#include "export/ExportFiles.h"
#include "export/ExportRules.h"
#include "export/ExportStateText.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <exception>

namespace veldmoran
{
void deleteWrittenExportFiles (std::vector<juce::File>& files)
{
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        if (it->existsAsFile())
            it->deleteFile();
    // Cleared even when a delete fails, so the report lists no file afterwards.
    files.clear();
}

float mapFileProgress (int filesDone, float fileProgress, int totalFiles) noexcept
{
    // NaN or infinite progress counts as 0 and other values are clamped, so one file never moves
    // the total outside its own slice: 2 files done of 7, at 0.5, gives 2.5 / 7 ≈ 0.357.
    const float p = std::isfinite (fileProgress) ? std::clamp (fileProgress, 0.0f, 1.0f) : 0.0f;
    // The max with 1 keeps an empty bundle from dividing by zero.
    return ((float) filesDone + p) / (float) std::max (totalFiles, 1);
}

namespace
{
struct Bundle
{
    // References only: a Bundle lives inside writeBundle's call and must not outlive its
    // arguments.
    const ExportSnapshot& snapshot;
    const ExportSettings& settings;
    const juce::File& destination;
    const std::function<bool()>& shouldCancel;
    const std::function<void (float)>& progress;
    ExportReport& report;

    bool cancelNow() const { return shouldCancel && shouldCancel(); }
    void tell (float value) const
    {
        if (progress)
            progress (value);
    }
    void fail (const juce::String& message) const
    {
        deleteWrittenExportFiles (report.files);
        report.success = false;
        report.message = message;
    }
    void cancelled() const
    {
        report.cancelled = true;
        fail ("Export cancelled");
    }

    void write()
    {
        juce::String error;
        const auto frames = computeExportFrameCount (snapshot, settings, &error);
        // Returns before any write set only the message; there is nothing to delete yet.
        if (! frames)
        {
            report.message = error;
            return;
        }
        report.totalFrames = *frames;

        if (! settings.exportLoop && ! settings.exportStems && ! settings.exportMidi)
        {
            report.message = "No export outputs were selected";
            return;
        }
        if (! destination.exists())
        {
            const auto created = destination.createDirectory();
            if (created.failed())
            {
                report.message = "Could not create export directory: " + created.getErrorMessage();
                return;
            }
        }
        if (! destination.isDirectory())
        {
            report.message = "Export destination is not a directory";
            return;
        }

        const auto base = makeExportBaseName (snapshot, settings);
        std::vector<ExportTarget> targets;
        if (settings.exportLoop)
            targets.push_back ({ ExportAudioPart::Mix, destination.getChildFile (base + "-loop.wav") });
        if (settings.exportStems)
            for (int p = 1; p <= 6; ++p)
                targets.push_back ({ (ExportAudioPart) p,
                                     destination.getChildFile (base + "-stem-" + exportPartFileWord ((ExportAudioPart) p) + ".wav") });
        const auto midiFile = destination.getChildFile (base + ".mid");

        // Every name is checked before the first write, so a taken name stops the bundle before
        // any file exists.
        for (const auto& target : targets)
            if (target.file.exists())
            {
                report.message = "Export target already exists: " + target.file.getFileName();
                return;
            }
        if (settings.exportMidi && midiFile.exists())
        {
            report.message = "Export target already exists: " + midiFile.getFileName();
            return;
        }

        const int totalFiles = (int) targets.size() + (settings.exportMidi ? 1 : 0);
        int filesDone = 0;
        tell (0.0f);

        for (const auto& target : targets)
        {
            if (cancelNow())
                return cancelled();
            // filesDone is copied into the lambda, so each file's progress maps into its own slice
            // of the whole.
            const auto fileProgress = [this, filesDone, totalFiles] (float p) { tell (mapFileProgress (filesDone, p, totalFiles)); };
            if (! writeAudioFile (snapshot, settings, target.part, target.file, shouldCancel, fileProgress, &error))
            {
                // A write that fails after a cancel is reported as a cancel, not with the writer's
                // error.
                if (cancelNow())
                    return cancelled();
                return fail (error);
            }
            // Recorded only after a successful write, so a rollback deletes only files this bundle
            // made.
            report.files.push_back (target.file);
            ++filesDone;
            tell ((float) filesDone / (float) std::max (totalFiles, 1));
        }

        if (settings.exportMidi)
        {
            if (cancelNow())
                return cancelled();
            const auto midi = buildExportMidiFile (snapshot, settings, &error);
            if (! midi || ! writeMidiFileAtomically (*midi, midiFile, &error))
                return fail (error);
            report.files.push_back (midiFile);
        }

        tell (1.0f);
        report.success = true;
        report.message = juce::String ((int) report.files.size()) + " export files ready";
    }
};
// After an exception: the bundle's files go and the report says why. Nothing may escape here.
void rollBack (ExportReport& report, const char* reason) noexcept
{
    // Set first, so the report reads as failed even if the cleanup below throws.
    report.success = false;
    try
    {
        deleteWrittenExportFiles (report.files);
        report.message = reason != nullptr ? "Export failed: " + textFromUtf8OrBytes (reason) : juce::String ("Export failed unexpectedly");
    }
    catch (...)
    {
        // A throwing cleanup drops the list and the message, so no exception leaves this noexcept
        // function.
        report.files.clear();
        report.message = juce::String();
    }
}
} // namespace

ExportReport OfflineExportRenderer::writeBundle (const ExportSnapshot& snapshot, const ExportSettings& settings,
                                                 const juce::File& destination, const std::function<bool()>& shouldCancel,
                                                 const std::function<void (float)>& progress)
{
    ExportReport report;
    try
    {
        // Built inside the try, so a throwing state text also yields a failed report.
        report.stateText = makeExportStateText (snapshot, settings);
        Bundle { snapshot, settings, destination, shouldCancel, progress, report }.write();
    }
    catch (const std::exception& e)
    {
        rollBack (report, e.what());
    }
    catch (...)
    {
        rollBack (report, nullptr);
    }
    return report;
}
} // namespace veldmoran
