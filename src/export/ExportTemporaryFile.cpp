/*
 * Builds and commits the temporary file of one export. The constructor opens a checked output
 * stream on a juce::TemporaryFile beside the target, finishWriting closes it, and commit moves it
 * to the target name. Commit refuses when the target already exists. An EEXIST failure from the
 * no-overwrite commit gets the same "appeared" text, so both races report alike.
 */
#include "export/ExportTemporaryFile.h"

#include "platform/NoOverwriteCommit.h"

#include <cerrno>

namespace veldmoran
{
namespace
{
std::filesystem::path pathOf (const juce::File& file)
{
    return std::filesystem::path (file.getFullPathName().toStdString());
}

juce::String appearedText (const juce::File& target)
{
    return "Export target appeared while rendering: " + target.getFileName();
}
} // namespace

ExportTemporaryFile::ExportTemporaryFile (const juce::File& targetFile, std::function<bool()> shouldStop)
    : target (targetFile),
      temporary (targetFile),
      output (std::make_unique<CheckedFileOutputStream> (pathOf (temporary.getFile()), 32768, std::move (shouldStop)))
{
}

bool ExportTemporaryFile::finishWriting()
{
    // False when the stream was never made, otherwise whatever finish reports.
    return output != nullptr && output->finish();
}

bool ExportTemporaryFile::commit (const char* commitFailure, juce::String* error)
{
    if (target.exists())
    {
        if (error != nullptr)
            *error = appearedText (target);
        return false;
    }
    AtomicWriteError failure;
    if (! commitFileWithoutOverwrite (pathOf (temporary.getFile()), pathOf (target), &failure))
    {
        // A file that appeared after the check above is refused by the commit itself.
        if (error != nullptr)
            *error = failure.errorNumber == EEXIST ? appearedText (target) : juce::String (commitFailure);
        return false;
    }
    if (error != nullptr)
        error->clear();
    return true;
}
} // namespace veldmoran
