#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace veldmoran
{
// The popup menus one window opened. A menu is a desktop window of its own, and the framework
// leaves it on the desktop when the component it was opened from goes: it would stay beside
// the next window, its items reaching nothing. The window takes its own menus with it as it
// closes, and only those (other instances of the plug-in in the same process keep theirs).
class WindowMenus
{
public:
    WindowMenus() = default;

    // Shows the menu asynchronously and keeps hold of the menu window it opened.
    void showAsync (juce::PopupMenu& menu, const juce::PopupMenu::Options& options, std::function<void (int)> callback);

    // Hides every menu still open as its own Escape would; each callback comes later with 0.
    void dismissAll();

private:
    std::vector<juce::Component::SafePointer<juce::Component>> windows;

    JUCE_DECLARE_NON_COPYABLE (WindowMenus)
};
} // namespace veldmoran
