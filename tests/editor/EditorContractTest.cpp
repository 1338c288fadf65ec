/*
 * Checks the editor's contract with its processor. On creation it refreshes once, polls on a 33 ms
 * timer and is 1040 by 680. Each change message refreshes it again and copies the processor's
 * status text into its label. Once destroyed, it no longer listens.
 */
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
    // A ready groove is no news: the status line stays empty.
    EXPECT_EQ (editor->getStatusLabel().getText(), "");
    EXPECT_TRUE (editor->isTimerRunning());
    EXPECT_EQ (editor->getTimerInterval(), 33);
    EXPECT_EQ (editor->getWidth(), 1040);
    EXPECT_EQ (editor->getHeight(), 680);

    processor.setStatusText ("Sound import failed / library unchanged");
    processor.sendSynchronousChangeMessage();
    // Synchronous delivery means the second refresh has already happened when the call returns.
    EXPECT_EQ (editor->getRefreshCount(), 2);
    EXPECT_EQ (editor->getStatusLabel().getText(), "Sound import failed / library unchanged");

    // Once closed, the editor no longer listens.
    created.reset();
    // Both notifications arrive after the editor is gone, so the test passes only if neither one
    // reaches the destroyed window.
    processor.sendSynchronousChangeMessage();
    processor.handleAsyncUpdate();
}
