#pragma once

#include <juce_core/juce_core.h>

namespace veldmoran::test
{
// Standard output of an independent tool (soxi, midicsv...), or empty when it cannot start.
inline juce::String runTool (const juce::StringArray& args)
{
    juce::ChildProcess process;
    if (! process.start (args, juce::ChildProcess::wantStdOut))
        return {};
    auto out = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return out;
}
} // namespace veldmoran::test
