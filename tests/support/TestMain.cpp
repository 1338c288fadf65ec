#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE needs its message manager for timers, async updates and the
// change broadcaster; tests that do not use them pay only the start-up.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
