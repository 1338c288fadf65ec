/*
 * Builds the interface fonts. Each embedded Inter weight is wrapped in a custom typeface that
 * takes a glyph from Inter, else from embedded DejaVu Sans, else draws a blank space. FreeType is
 * used only to ask whether a font file maps a character, while the outlines themselves come from
 * the framework's typefaces. The DejaVu layer and the three Inter weights are built once in
 * function-local statics and then shared by every font made. When an embedded weight cannot be
 * loaded, makeUiFont uses an installed family chosen once, with a style looked up on each call.
 */
#include "editor/UiFonts.h"

#include "platform/AsciiCase.h"
#include "resources/EmbeddedFonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <memory>

namespace veldmoran
{
namespace
{
// Answers whether a font file maps a character, so that a missing glyph can
// be taken from the next layer instead of showing the font's empty box.
class CharacterCoverage
{
public:
    explicit CharacterCoverage (const embedded_fonts::FontData& font)
    {
        // On any failure the face stays null, so isValid and covers both answer false.
        if (FT_Init_FreeType (&library) != 0)
        {
            library = nullptr;
            return;
        }
        // FreeType reads the face from font.data in place, so that data must stay alive as long as
        // this object.
        if (FT_New_Memory_Face (library, font.data, (FT_Long) font.size, 0, &face) != 0)
            face = nullptr;
    }

    ~CharacterCoverage()
    {
        // The face is released before the library it was created from.
        if (face != nullptr)
            FT_Done_Face (face);
        if (library != nullptr)
            FT_Done_FreeType (library);
    }

    bool isValid() const noexcept { return face != nullptr; }

    bool covers (juce::juce_wchar c) const noexcept
    {
        // FreeType returns glyph index 0 for an unmapped character, so any non-zero index means
        // the font has it.
        return face != nullptr && FT_Get_Char_Index (face, (FT_ULong) c) != 0;
    }

private:
    FT_Library library = nullptr;
    FT_Face face = nullptr;

    JUCE_DECLARE_NON_COPYABLE (CharacterCoverage)
};

struct TypefaceLayer
{
    juce::Typeface::Ptr typeface;
    std::shared_ptr<const CharacterCoverage> coverage;
};

TypefaceLayer loadLayer (const embedded_fonts::FontData& font)
{
    TypefaceLayer layer;
    // Both FreeType and the framework must accept the data; if either refuses, the layer is
    // returned empty.
    layer.coverage = std::make_shared<const CharacterCoverage> (font);
    if (! layer.coverage->isValid())
        return {};
    layer.typeface = juce::Typeface::createSystemTypefaceFor (font.data, font.size);
    if (layer.typeface == nullptr || layer.typeface->getName().isEmpty())
        return {};
    return layer;
}

const TypefaceLayer& symbolLayer()
{
    // DejaVu is loaded once, and every layered typeface shares it through a copy of the same
    // pointers.
    static const TypefaceLayer layer = loadLayer (embedded_fonts::dejaVuSans);
    return layer;
}

// Inter first, DejaVu Sans for the symbols Inter does not have (such as the
// icon captions); a character neither has takes a blank advance, never a box.
class LayeredTypeface : public juce::CustomTypeface
{
public:
    LayeredTypeface (TypefaceLayer primaryLayer, TypefaceLayer secondaryLayer)
        : primary (std::move (primaryLayer)), secondary (std::move (secondaryLayer))
    {
        // The name, style and ascent come from the Inter layer alone, so line metrics do not
        // change when a symbol comes from DejaVu.
        setCharacteristics (primary.typeface->getName(), primary.typeface->getStyle(),
                            primary.typeface->getAscent(), L' ');
    }

protected:
    bool loadGlyphIfPossible (juce::juce_wchar c) override
    {
        for (const auto* layer : { &primary, &secondary })
        {
            // The first layer that both loaded and maps the character supplies the glyph.
            if (layer->typeface == nullptr || ! layer->coverage->covers (c))
                continue;
            juce::Path outline;
            layer->typeface->getOutlineForGlyph ((int) c, outline);
            juce::Array<int> glyphNumbers;
            juce::Array<float> offsets;
            layer->typeface->getGlyphPositions (juce::String::charToString (c), glyphNumbers, offsets);
            // For one character the offsets hold its start and its end, so offsets[1] is its
            // advance. For example, {0, 0.55} gives an advance of 0.55.
            addGlyph (c, outline, offsets.size() > 1 ? offsets[1] : 0.0f);
            return true;
        }
        // No layer has the character: an empty outline with a 0.3 advance keeps the text's
        // spacing. Returning true records the glyph, so it is not looked up again.
        addGlyph (c, {}, 0.3f);
        return true;
    }

private:
    TypefaceLayer primary, secondary;
};

juce::Typeface::Ptr makeLayeredTypeface (const embedded_fonts::FontData& font)
{
    auto layer = loadLayer (font);
    // A null result here is what sends makeUiFont to the installed fallback family for this
    // weight.
    if (layer.typeface == nullptr)
        return {};
    return new LayeredTypeface (std::move (layer), symbolLayer());
}

struct EmbeddedTrio
{
    std::array<juce::Typeface::Ptr, 3> faces {
        makeLayeredTypeface (embedded_fonts::interLight),
        makeLayeredTypeface (embedded_fonts::interRegular),
        makeLayeredTypeface (embedded_fonts::interMedium)
    };
};

int weightIndex (int weight) noexcept
{
    // Example: weight 0 gives 0, weight 2 gives 2, and 1 or any other number such as 7 gives 1.
    return weight == uiFontLight ? 0 : (weight == uiFontMedium ? 2 : 1);
}
} // namespace

juce::Typeface::Ptr getEmbeddedTypeface (int weight)
{
    // All three weights are built on the first call for any weight.
    static const EmbeddedTrio trio;
    return trio.faces[(size_t) weightIndex (weight)];
}

juce::String chooseFallbackFontFamily (const juce::StringArray& installedFamilies, const juce::String& defaultSans)
{
    // The outer loop runs over the wanted names, so Inter wins whatever the order of the installed
    // list, and the installed spelling is returned.
    for (const auto* wanted : { "Inter", "Helvetica Neue", "Helvetica" })
        for (const auto& family : installedFamilies)
            if (equalsIgnoringAsciiCase (family, wanted))
                return family;
    return defaultSans;
}

juce::String chooseFallbackFontStyle (const juce::StringArray& familyStyles, int weight)
{
    static const char* const wantedNames[] = { "Light", "Regular", "Medium" };
    const juce::String wanted = wantedNames[weightIndex (weight)];
    // The first matching style wins. For example, Light on {"Thin", "Light Italic", "Light"} picks
    // "Light Italic".
    for (const auto& style : familyStyles)
        if (containsIgnoringAsciiCase (style, wanted))
            return style;
    // With no match, the first style is used, or an empty string when the family lists no styles.
    return familyStyles.isEmpty() ? juce::String() : familyStyles[0];
}

juce::String getFallbackFontFamily()
{
    static const juce::String family = chooseFallbackFontFamily (
        juce::Font::findAllTypefaceNames(), juce::Font::getDefaultSansSerifFontName());
    return family;
}

juce::String pickFallbackFontStyle (int weight)
{
    return chooseFallbackFontStyle (juce::Font::findAllTypefaceStyles (getFallbackFontFamily()), weight);
}

juce::Font makeUiFont (float height, int weight, float extraKerning)
{
    if (auto typeface = getEmbeddedTypeface (weight))
        return juce::Font (typeface).withHeight (height).withExtraKerningFactor (extraKerning);
    return juce::Font (getFallbackFontFamily(), pickFallbackFontStyle (weight), height).withExtraKerningFactor (extraKerning);
}
} // namespace veldmoran
