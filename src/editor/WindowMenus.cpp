#include "editor/WindowMenus.h"

#include <algorithm>
#include <utility>

namespace veldmoran
{
void WindowMenus::showAsync (juce::PopupMenu& menu, const juce::PopupMenu::Options& options, std::function<void (int)> callback)
{
    windows.erase (std::remove (windows.begin(), windows.end(), nullptr), windows.end());
    auto& modal = *juce::ModalComponentManager::getInstance();
    const int before = modal.getNumModalComponents();
    menu.showMenuAsync (options, std::move (callback));
    // The framework puts its new menu window in front of the modal stack before it returns; an
    // empty menu opens none, and then nothing new stands there.
    if (modal.getNumModalComponents() > before)
        if (auto* shown = modal.getModalComponent (0); shown != nullptr && shown->getName() == "menu")
            windows.emplace_back (shown);
}

void WindowMenus::dismissAll()
{
    auto open = std::move (windows);
    windows.clear();
    for (auto& window : open)
    {
        if (window == nullptr)
            continue;
        // As the framework's own dismissal does: the menu window is deleted later and must not
        // hold on to a look and feel that goes with this window.
        window->setLookAndFeel (nullptr);
        if (window != nullptr)
            window->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    }
}
} // namespace veldmoran
