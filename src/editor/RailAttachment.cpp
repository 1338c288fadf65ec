#include "editor/RailAttachment.h"

#include <utility>

namespace veldmoran
{
RailAttachment::RailAttachment (juce::RangedAudioParameter& p, juce::Slider& r, juce::UndoManager* undoManager)
    : parameter (p), rail (r), attachment (p, r, undoManager)
{
    rail.addListener (this);
}

RailAttachment::~RailAttachment()
{
    rail.removeListener (this);
    // The framework's attachment goes right after this and hears nothing more, so the drag's own
    // end, should the rail still see one, reaches the host no second time.
    if (std::exchange (gestureOpen, false))
        parameter.endChangeGesture();
}
} // namespace veldmoran
