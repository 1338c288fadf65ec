#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace veldmoran::test
{
// Runs this thread's pending messages until the condition holds or none are left.
template <typename Condition>
bool dispatchUntil (Condition condition)
{
    for (int i = 0; i < 10000 && ! condition(); ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
    return condition();
}
} // namespace veldmoran::test
