#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdlib>
#include <optional>

namespace veldmoran::test
{
// Rendered pictures are kept next to the test binaries for a look by eye.
inline juce::File renderOutputFolder()
{
    auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("render-output");
    folder.createDirectory();
    return folder;
}

inline void writePng (const juce::Image& image, const juce::String& name)
{
    auto file = renderOutputFolder().getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

// An image of the software renderer filled with one colour.
inline juce::Image makeCanvas (int w, int h, juce::Colour fill)
{
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (fill);
    return image;
}

inline bool closeTo (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

// A translucent colour composited over an opaque one.
inline juce::Colour over (juce::Colour background, juce::uint32 argb)
{
    return background.overlaidWith (juce::Colour (argb));
}

// Bounding box of every pixel that differs from the background.
inline std::optional<juce::Rectangle<int>> inkBounds (const juce::Image& image, juce::Colour background, int tolerance = 8)
{
    std::optional<juce::Rectangle<int>> box;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (! closeTo (image.getPixelAt (x, y), background, tolerance))
                box = box ? box->getUnion ({ x, y, 1, 1 }) : juce::Rectangle<int> (x, y, 1, 1);
    return box;
}

inline int inkCount (const juce::Image& image, juce::Colour background, int tolerance = 8)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += closeTo (image.getPixelAt (x, y), background, tolerance) ? 0 : 1;
    return count;
}
} // namespace veldmoran::test
