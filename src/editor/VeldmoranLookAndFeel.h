#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace veldmoran
{
// The three colours of the whole interface.
namespace palette
{
constexpr std::uint32_t lightGrey = 0xffa9aaa5;
constexpr std::uint32_t dark = 0xff515750;
constexpr std::uint32_t yellow = 0xfff5db44;
} // namespace palette

// Alpha byte of a float alpha: round(255 a), clamped to 0..255.
std::uint8_t alphaByte (float alpha) noexcept;
// A palette colour with its alpha set from a float.
juce::Colour paletteColour (std::uint32_t argb, float alpha) noexcept;

// Centred tooltip text in the interface font, lines balanced within 380 px.
juce::TextLayout layoutTooltipText (const juce::String& text, juce::Colour colour);

// Flat three-colour look; controls are styled by their component id.
class VeldmoranLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VeldmoranLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    juce::Font getLabelFont (juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;

    juce::Font getPopupMenuFont() override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
};

// Component-id groups the look and feel draws their own way.
bool isHeaderIconId (const juce::String& componentId);
bool isTrayIconId (const juce::String& componentId);
bool isMutationToggleId (const juce::String& componentId);
} // namespace veldmoran
