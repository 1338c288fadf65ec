#pragma once

#include "processor/VeldmoranAudioProcessor.h"

namespace veldmoran
{
// A command gave up before changing the groove: say so. Never throws.
inline void reportCommandFailure (VeldmoranAudioProcessor& processor, const char* text) noexcept
{
    try
    {
        processor.setStatusText (text);
    }
    catch (...)
    {
    }
    processor.triggerAsyncUpdate();
}

// The change is published but what follows it failed: the host must still hear of it.
inline void reportLateFailure (VeldmoranAudioProcessor& processor) noexcept
{
    try
    {
        processor.markStateChanged();
    }
    catch (...)
    {
    }
}
} // namespace veldmoran
