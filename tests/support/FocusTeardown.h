#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace veldmoran::test
{
// Watches a component tree while it is destroyed. A component's listeners hear of its end when
// its own members are already gone; if the keyboard focus still lies anywhere in the tree then,
// the framework hands it (and its focus callbacks) to a half-destroyed owner as the focused part
// goes. So every component of the tree must begin to go with the focus outside the tree.
class FocusTeardownProbe : private juce::ComponentListener
{
public:
    FocusTeardownProbe (juce::Component& root, const std::string& rootName)
    {
        watch (root);
        names[&root] = rootName;
    }

    ~FocusTeardownProbe() override
    {
        for (auto* c : alive)
            c->removeComponentListener (this);
    }

    // One line per component that began to go while the focus lay in the tree.
    const std::vector<std::string>& goneWithFocusInside() const noexcept { return withFocusInside; }
    std::size_t goneCount() const noexcept { return gone; }
    std::size_t watchedCount() const noexcept { return names.size(); }
    std::string report() const
    {
        std::string text;
        for (std::size_t i = 0; i < withFocusInside.size() && i < 3; ++i)
            text += withFocusInside[i] + "\n";
        if (withFocusInside.size() > 3)
            text += "... and " + std::to_string (withFocusInside.size() - 3) + " more parts\n";
        return text;
    }

private:
    void watch (juce::Component& c)
    {
        const auto id = c.getComponentID();
        names[&c] = (id.isNotEmpty() ? id : c.getName().isNotEmpty() ? c.getName() : juce::String ("<unnamed>")).toStdString();
        alive.insert (&c);
        c.addComponentListener (this);
        for (auto* child : c.getChildren())
            watch (*child);
    }

    void componentBeingDeleted (juce::Component& c) override
    {
        ++gone;
        alive.erase (&c);
        // Only the pointer is compared: a focused component is never a freed one.
        if (auto found = names.find (juce::Component::getCurrentlyFocusedComponent()); found != names.end())
            withFocusInside.push_back (names[&c] + " went while " + found->second + " held the focus");
    }

    std::map<const juce::Component*, std::string> names;
    std::set<juce::Component*> alive;
    std::vector<std::string> withFocusInside;
    std::size_t gone = 0;
};

// Depth-first search of a tree for a component id.
inline juce::Component* findInTree (juce::Component& root, const juce::String& id)
{
    if (root.getComponentID() == id)
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findInTree (*child, id))
            return found;
    return nullptr;
}
} // namespace veldmoran::test
