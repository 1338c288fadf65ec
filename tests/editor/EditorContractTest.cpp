#include <gtest/gtest.h>

#include "editor/VeldmoranAudioProcessorEditor.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/TempFolder.h"

using namespace veldmoran;

TEST (EditorContract, PollsOnceAtOnceThenEvery33MsAndOnChangeMessages)
{
    test::TempFolder folder;
    VeldmoranAudioProcessor processor (folder.get().getFullPathName());
    std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditor());
    auto* editor = dynamic_cast<VeldmoranAudioProcessorEditor*> (created.get());
    ASSERT_NE (editor, nullptr);

    EXPECT_EQ (editor->getRefreshCount(), 1);
    EXPECT_EQ (editor->getShownStatus(), "64-bar groove ready / synced to the DAW");
    EXPECT_TRUE (editor->isTimerRunning());
    EXPECT_EQ (editor->getTimerInterval(), 33);
    EXPECT_EQ (editor->getWidth(), 1040);
    EXPECT_EQ (editor->getHeight(), 680);

    processor.setStatusText ("Sounds cleared / groove and locks preserved");
    processor.sendSynchronousChangeMessage();
    EXPECT_EQ (editor->getRefreshCount(), 2);
    EXPECT_EQ (editor->getShownStatus(), "Sounds cleared / groove and locks preserved");

    // Once closed, the editor no longer listens.
    created.reset();
    processor.sendSynchronousChangeMessage();
    processor.handleAsyncUpdate();
}
