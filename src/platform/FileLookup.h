#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace veldmoran
{
// True when the full path names something that is not a folder, as juce::File::existsAsFile
// answers, in one query of the file system; false without a query for an empty or relative
// path. A share that is waking up or behind a VPN may take seconds to answer: only a worker
// thread asks.
bool namesExistingFile (const juce::String& fullPath);

// Tests only: while a hook is installed every query above is answered by it instead, on the
// thread that asks. The hook must outlive its installation; pass null to remove it.
using FileLookupHook = std::function<bool (const juce::String& fullPath)>;
void setFileLookupHookForTesting (const FileLookupHook* hook) noexcept;
} // namespace veldmoran
