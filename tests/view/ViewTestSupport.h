#pragma once

#include "processor/DisplaySnapshot.h"
#include "processor/GatedProcessor.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/TempFolder.h"
#include "view/VeldmoranView.h"

#include <memory>
#include <string_view>

namespace veldmoran::test
{
inline DisplayHit makeHit (std::uint64_t id, std::uint64_t bar, float position, std::uint8_t role = 0, float velocity = 0.7f)
{
    DisplayHit hit;
    hit.id = id;
    hit.bar = bar;
    hit.position = position;
    hit.role = role;
    hit.velocity = velocity;
    return hit;
}

inline DisplaySound makeSound (std::string_view id, float x = 0.5f, float y = 0.5f)
{
    DisplaySound sound;
    sound.sampleId = makeDisplaySampleId (id);
    sound.name = juce::String (std::string (id));
    sound.x = x;
    sound.y = y;
    return sound;
}

// Eight looped bars from bar 0, transport stopped.
inline DisplaySnapshot makeSnapshot (std::vector<DisplayHit> hits, std::vector<DisplaySound> sounds = {})
{
    DisplaySnapshot s;
    s.events = std::move (hits);
    s.sounds = std::move (sounds);
    s.soundCount = (std::int32_t) s.sounds.size();
    return s;
}

// Window position of a sixteenth step in a bar of an eight-bar window from bar 0.
inline float positionOf (std::uint64_t bar, int sixteenth)
{
    return (float) (((double) bar + sixteenth / 16.0) / 8.0);
}

// A real processor and the view over it, as the editor builds them.
struct ViewFixture
{
    TempFolder folder;
    // Its worker results pass a gate a test can shut, to look at a request before its result lands.
    std::unique_ptr<GatedProcessor> processor = std::make_unique<GatedProcessor> (folder.get().getFullPathName());
    std::unique_ptr<VeldmoranView> view;

    explicit ViewFixture (int width = 1040, int height = 600)
    {
        view = std::make_unique<VeldmoranView> (*processor);
        view->enableOverlayDrawers();
        view->setSize (width, height);
    }

    ~ViewFixture()
    {
        view.reset();
        processor.reset();
    }
};
} // namespace veldmoran::test
