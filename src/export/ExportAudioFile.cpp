#include "export/ExportEvents.h"
#include "export/ExportFiles.h"
#include "export/ExportRules.h"
#include "export/ExportTemporaryFile.h"
#include "export/OfflineRenderState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

namespace veldmoran
{
namespace
{
bool refuse (juce::String* error, const juce::String& text)
{
    if (error != nullptr)
        *error = text;
    return false;
}
} // namespace

bool writeAudioFile (const ExportSnapshot& snapshot, const ExportSettings& settings, ExportAudioPart part,
                     const juce::File& target, const std::function<bool()>& shouldCancel,
                     const std::function<void (float)>& progress, juce::String* error)
{
    const auto frames = computeExportFrameCount (snapshot, settings, error);
    if (! frames)
        return false;
    auto events = buildExportEvents (snapshot, error);
    if (! events)
        return false;

    // A cancel also ends the syncing of the file: it is going to be rolled back.
    ExportTemporaryFile temporary (target, shouldCancel);
    auto* stream = temporary.stream();
    if (stream == nullptr)
        return refuse (error, "Could not create temporary WAV file");

    juce::StringPairArray metadata;
    metadata.set (juce::WavAudioFormat::riffInfoSoftware, "KESTRAVOL");
    metadata.set (juce::WavAudioFormat::riffInfoTitle, target.getFileNameWithoutExtension());

    // JUCE 7 has no writer options record: rate, two channels, 32 bits (written as IEEE float) and
    // the INFO values go to createWriterFor directly.
    auto borrowed = std::make_unique<BorrowedOutputStream> (*stream);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (borrowed.get(), settings.sampleRate, 2, 32, metadata, 0));
    if (writer == nullptr)
        return refuse (error, "Could not initialize 32-bit float WAV writer");
    borrowed.release(); // the writer owns it now

    juce::String renderError;
    bool rendered = false;
    {
        auto state = std::make_unique<OfflineRenderState> (snapshot, settings, part, *frames, std::move (*events));
        const auto total = *frames;
        rendered = state->render (
            [&writer, &progress, total] (const juce::AudioBuffer<float>& chunk, int n, std::int64_t done, std::int64_t) {
                if (! writer->writeFromFloatArrays (chunk.getArrayOfReadPointers(), 2, n))
                    return false;
                if (progress)
                    progress ((float) ((double) done / (double) std::max<std::int64_t> (total, 1)));
                return true;
            },
            shouldCancel, &renderError);
    }

    writer.reset(); // completes the header
    const bool stored = temporary.finishWriting();

    if (! rendered)
        return refuse (error, renderError);
    // The last buffered bytes, the sync or the close failed, or a cancel stopped the sync: the
    // file is not complete (the bundle tells a cancel by asking shouldCancel again).
    if (! stored)
        return refuse (error, "Could not write rendered audio");
    return temporary.commit ("Could not commit WAV file atomically", error);
}
} // namespace veldmoran
