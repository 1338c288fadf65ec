/*
 * Tests the helpers that turn processor state into XML value trees and back. They cover exact
 * double text, the integer, bool and float readers with their fallbacks and clamps, parameter
 * lookups, and the repair of decimal texts written under a comma locale. They also cover the
 * readers for events, patterns, long-form overrides and settings, texture targets and sample
 * entries, with their limits. Path tests compare fullSoundPath against juce::File over an
 * enumerated set of paths. The last groups exercise xmlNestingWithinLimit, which scans raw chunk
 * text and refuses deep nesting and costly entity references, using inline cases and stored chunk
 * files.
 */
#include <gtest/gtest.h>

#include "processor/StateChunk.h"

#include <cstring>
#include <string>
#include <string_view>
#include <limits>

using namespace veldmoran;

namespace
{
// Through the XML text and back, as the host chunk carries it.
juce::ValueTree throughXml (const juce::ValueTree& tree)
{
    // Writing single-line text and parsing it again mirrors what a host stores; text that fails to
    // parse gives an invalid tree.
    const auto text = tree.toXmlString (juce::XmlElement::TextFormat().singleLine());
    const auto xml = juce::parseXML (text);
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

juce::ValueTree element (std::initializer_list<std::pair<const char*, juce::var>> attributes,
                         const char* type = "EVENT")
{
    juce::ValueTree tree (type);
    // Attributes are set in list order, which the attribute-order checks depend on.
    for (const auto& [key, value] : attributes)
        tree.setProperty (key, value, nullptr);
    return tree;
}

bool sameBits (double a, double b)
{
    // Compares bit patterns, which is stricter than ==: here 0.0 and -0.0 differ.
    return std::memcmp (&a, &b, sizeof (double)) == 0;
}

// Builds a custom-state element holding a four-bar pattern of events numbered from 1, all on the
// given bar at beat 0.5 with the given role.
juce::ValueTree patternWith (int events, const char* role = "Anchor", int bar = 0)
{
    juce::ValueTree custom (stateIds::customState);
    juce::ValueTree pattern (stateIds::pattern);
    pattern.setProperty ("bars", 4, nullptr);
    for (int i = 0; i < events; ++i)
        pattern.appendChild (element ({ { "id", juce::String (i + 1) }, { "bar", bar }, { "beat", 0.5 }, { "role", role } }),
                             nullptr);
    custom.appendChild (pattern, nullptr);
    return custom;
}
} // namespace

TEST (StateChunkValues, DoublesReadBackBitIdenticalThroughXml)
{
    const double values[] = { 0.1,
                              1.0 / 3.0,
                              (double) 0.55f,
                              3.9999999999999996,
                              -1.0 / 7.0,
                              0.1 + 0.2,
                              1.0e-300,
                              123456789.123456789,
                              std::numeric_limits<double>::min(),
                              std::numeric_limits<double>::max() };
    for (const double v : values)
    {
        // exactDoubleVar must write text that parses back to the very same bits.
        auto tree = element ({ { "x", exactDoubleVar (v) } });
        const auto read = throughXml (tree).getProperty ("x").toString().getDoubleValue();
        EXPECT_TRUE (sameBits (read, v)) << v << " read back as " << read;
    }
    // Values the framework reads back as zero are written as zero.
    for (const double v : { -0.0, std::numeric_limits<double>::denorm_min(), -1.0e-310 })
        EXPECT_EQ (exactDoubleVar (v).toString(), "0");
    // The framework's own text would not do.
    EXPECT_NE (juce::var (0.1 + 0.2).toString().getDoubleValue(), 0.1 + 0.2);
}

TEST (StateChunkValues, VarToUint64FollowsStoull)
{
    // The fallback taken wherever stoull would throw.
    const std::uint64_t fb = 77;
    // Leading spaces and trailing junk are ignored, "-1" wraps to the largest value as stoull
    // negates in unsigned arithmetic, and one past the maximum overflows to the fallback.
    const std::pair<const char*, std::uint64_t> cases[] = {
        { "", fb },
        { "abc", fb },
        { "0", 0 },
        { "42", 42 },
        { "  42x", 42 },
        { "+7", 7 },
        { "-1", std::numeric_limits<std::uint64_t>::max() },
        { "18446744073709551615", std::numeric_limits<std::uint64_t>::max() },
        { "18446744073709551616", fb },
        { "-", fb },
        { "--3", fb },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (varToUint64 (juce::var (juce::String (text)), fb), expected) << text;
    // A void var has no text at all and also takes the fallback.
    EXPECT_EQ (varToUint64 (juce::var(), fb), fb);
}

TEST (StateChunkValues, BoolAndFloatProperties)
{
    // Nonzero numbers, "true" and " YES " read true regardless of case and surrounding spaces;
    // "0", "false" and "abc" read false.
    const std::pair<const char*, bool> bools[] = { { "1", true },      { "0", false },    { "true", true },
                                                   { " YES ", true },  { "2", true },     { "abc", false },
                                                   { "-1", true },     { "false", false } };
    for (const auto& [text, expected] : bools)
        EXPECT_EQ (getBoolProperty (element ({ { "b", juce::String (text) } }), "b"), expected) << text;
    // An absent attribute reads false.
    EXPECT_FALSE (getBoolProperty (element ({}), "b"));

    juce::ValueTree written ("E");
    setBoolProperty (written, "b", true);
    setBoolProperty (written, "c", false);
    // Booleans are written as "1" and "0".
    EXPECT_EQ (throughXml (written).getProperty ("b").toString(), "1");
    EXPECT_EQ (throughXml (written).getProperty ("c").toString(), "0");

    // Finite numbers are clamped to 0..1, so "-3" gives 0 and "7" gives 1; nan, inf and 1e300 take
    // the fallback 0.4; "x" reads as 0.
    const std::pair<const char*, float> floats[] = {
        { "0.25", 0.25f }, { "-3", 0.0f }, { "7", 1.0f }, { "nan", 0.4f }, { "inf", 0.4f }, { "1e300", 0.4f }, { "x", 0.0f },
    };
    for (const auto& [text, expected] : floats)
        EXPECT_EQ (getFloatProperty (element ({ { "f", juce::String (text) } }), "f", 0.4f), expected) << text;
    // An absent value takes the fallback through the clamp; a non-finite one takes it unchanged.
    EXPECT_EQ (getFloatProperty (element ({}), "f", 1.5f), 1.0f);
    EXPECT_EQ (getFloatProperty (element ({ { "f", "nan" } }), "f", 1.5f), 1.5f);
}

TEST (StateChunkValues, ParamHelpersFindByIdOnly)
{
    juce::ValueTree params ("VELDMORAN_PARAMETERS");
    params.appendChild (element ({ { "id", "density" }, { "value", 0.3 } }, "PARAM"), nullptr);
    params.appendChild (element ({ { "id", "chaos" }, { "value", "abc" } }, "PARAM"), nullptr);
    params.appendChild (element ({ { "id", "nan" }, { "value", "nan" } }, "PARAM"), nullptr);

    // Only a PARAM already present changes; "absent" is not added, so three children remain.
    setStateParamValue (params, "density", 0.75f);
    setStateParamValue (params, "absent", 0.75f);
    EXPECT_EQ (params.getNumChildren(), 3);
    EXPECT_EQ (getStateParamValue (params, "density", 0.0f), 0.75f);
    // A non-numeric value reads as 0, while nan takes the fallback.
    EXPECT_EQ (getStateParamValue (params, "chaos", 0.5f), 0.0f);
    EXPECT_EQ (getStateParamValue (params, "nan", 0.5f), 0.5f);
    EXPECT_EQ (getStateParamValue (params, "absent", 0.5f), 0.5f);

    // An existing parameter keeps its value; only the missing id is appended.
    addStateParamIfMissing (params, "density", 0.0f);
    addStateParamIfMissing (params, "roleMuteAnchor", 0.0f);
    ASSERT_EQ (params.getNumChildren(), 4);
    EXPECT_EQ (getStateParamValue (params, "density", 0.0f), 0.75f);
    const auto added = params.getChild (3);
    // The appended child has id before value.
    EXPECT_EQ (added.getPropertyName (0).toString(), "id");
    EXPECT_EQ (added.getPropertyName (1).toString(), "value");
    EXPECT_EQ (getStateParamValue (params, "roleMuteAnchor", 1.0f), 0.0f);
}

// Texts a host's locale gave the framework's double texts, and texts that stay as they were.
TEST (StateChunkValues, LocaleDecimalTextsReadAsTheirNumbers)
{
    // Builds strings from UTF-8 bytes, so each no-break space arrives as a single character.
    const auto utf8 = [] (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); };
    // "1,234" reads as 1.234 because a lone comma is the decimal mark; a full stop or a space
    // before the comma groups thousands, and "123,457.0" uses comma grouping with a full-stop
    // decimal.
    const std::pair<juce::String, double> read[] = {
        { "0,3510000109672546", 0.3510000109672546 },
        { "0,5", 0.5 },
        { "-0,25", -0.25 },
        { "2,0", 2.0 },
        { "0,", 0.0 }, // the framework's text for 0 under such a locale
        { "1,234", 1.234 },
        { "123.457,0", 123457.0 },
        { "1.234.567,5", 1234567.5 },
        { "123 457,0", 123457.0 },
        { utf8 ("123\xc2\xa0" "457,0"), 123457.0 },     // no-break space
        { utf8 ("123\xe2\x80\xaf" "457,0"), 123457.0 }, // narrow no-break space
        { "123,457.0", 123457.0 },                         // comma grouping, full stop decimal
        { "1,6777215e7", 16777215.0 },
        { "1,5e-06", 1.5e-6 },
        { "  0,75 ", 0.75 },
        { "12 345", 12345.0 },
    };
    for (const auto& [text, value] : read)
    {
        // Each text here must parse in full to exactly the double listed.
        const auto got = readLocaleDecimalText (text);
        ASSERT_TRUE (got.has_value()) << text;
        EXPECT_EQ (*got, value) << text;
    }

    // Our writer's texts and anything that is not a number in full keep the old reading.
    for (const char* text : { "0.3510000109672546", "123457.0", "1.6777215e7", "1", "-0.5", "", "nan", "inf", "abc",
                              "1,5x", "1,5e", ",", "1,5 %", "0,5\xc3\xa9" })
        EXPECT_FALSE (readLocaleDecimalText (utf8 (text)).has_value()) << text;
}

TEST (StateChunkValues, LocaleParamValuesBecomeTheirNumbers)
{
    juce::ValueTree params ("VELDMORAN_PARAMETERS");
    // Only the "value" attribute of PARAM children changes, and only when readLocaleDecimalText
    // accepts its text.
    params.appendChild (element ({ { "id", "density" }, { "value", "0,3510000109672546" } }, "PARAM"), nullptr);
    params.appendChild (element ({ { "id", "chaos" }, { "value", "0.37" } }, "PARAM"), nullptr);
    params.appendChild (element ({ { "id", "seed" }, { "value", "123.457,0" } }, "PARAM"), nullptr);
    params.appendChild (element ({ { "id", "bars" }, { "value", "2" } }, "PARAM"), nullptr);
    params.appendChild (element ({ { "id", "species" }, { "other", "0,5" } }, "PARAM"), nullptr);
    params.appendChild (element ({ { "id", "x" }, { "value", "0,5" } }, "NOT_PARAM"), nullptr);
    // Accepted texts become numbers in place; all others stay strings.
    readLocaleParamValues (params);

    EXPECT_EQ ((double) params.getChild (0).getProperty ("value"), 0.3510000109672546);
    EXPECT_EQ (params.getChild (1).getProperty ("value"), juce::var ("0.37")); // untouched
    EXPECT_EQ ((double) params.getChild (2).getProperty ("value"), 123457.0);
    // "2" has no decimal mark, so it stays the string it was.
    EXPECT_EQ (params.getChild (3).getProperty ("value"), juce::var ("2"));
    EXPECT_EQ (params.getChild (4).getProperty ("other"), juce::var ("0,5"));
    // Outside a PARAM even a locale text is left alone.
    EXPECT_EQ (params.getChild (5).getProperty ("value"), juce::var ("0,5"));
}

TEST (StateChunkEvents, WriteAndReadEveryField)
{
    RhythmEvent hit;
    // An id above the largest signed 64-bit value checks that all 64 bits survive.
    hit.id = 0xfedcba9876543210ull;
    hit.bar = 3;
    hit.beat = 1.0 / 3.0;
    hit.role = RhythmRole::Ghost;
    // 0.1 + 0.2 and the thirds and sevenths need the exact double text to compare equal after the
    // round trip.
    hit.velocity = 0.1 + 0.2;
    hit.microtiming = -1.0 / 7.0;
    hit.sampleId = "0123456789abcdef";
    hit.lockPosition = hit.lockFx = true;
    hit.textureBrightness = 0.55f;
    hit.textureTransient = 0.1f;
    hit.textureDecay = 0.9f;
    hit.textureSaturation = 0.3f;
    hit.fxFilterCutoff = 0.7f;
    hit.fxDelaySend = 0.2f;
    hit.fxReverbSend = 0.33f;
    hit.fxModulationDepth = 1.0f;

    juce::ValueTree withBar ("EVENT"), withoutBar ("EVENT");
    // The last argument decides whether bar is written.
    writeEventState (withBar, hit, true);
    writeEventState (withoutBar, hit, false);
    EXPECT_TRUE (withBar.hasProperty ("bar"));
    EXPECT_FALSE (withoutBar.hasProperty ("bar"));
    // The writer's fixed attribute order, checked name by name.
    const char* order[] = { "id", "bar", "beat", "role", "velocity", "microtiming", "sampleId", "textureBrightness",
                            "textureTransient", "textureDecay", "textureSaturation", "fxFilterCutoff", "fxDelaySend",
                            "fxReverbSend", "fxModulationDepth", "lockWhole", "lockPosition", "lockRole",
                            "lockVelocity", "lockTiming", "lockSample", "lockTexture", "lockFx" };
    ASSERT_EQ (withBar.getNumProperties(), 23);
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ (withBar.getPropertyName (i).toString(), order[i]);

    RhythmEvent read;
    ASSERT_TRUE (readEventState (throughXml (withBar), read));
    // readEventState leaves bar at 0 even though the element has one, so bar is copied across
    // before the rest is compared.
    EXPECT_EQ (read.bar, 0u);
    read.bar = hit.bar;
    EXPECT_EQ (read, hit);

    // A role outside the enum is written as "Anchor".
    hit.role = (RhythmRole) 9;
    writeEventState (withBar, hit, true);
    EXPECT_EQ (withBar.getProperty ("role").toString(), "Anchor");
}

TEST (StateChunkEvents, MissingAttributesTakeTheirDefaults)
{
    RhythmEvent read;
    // role is the only attribute needed; every other field keeps its default.
    ASSERT_TRUE (readEventState (element ({ { "role", "Texture" } }), read));
    RhythmEvent expected;
    expected.role = RhythmRole::Texture;
    EXPECT_EQ (read, expected);

    // Role names must match exactly: no other case, no trailing space, no number.
    for (const char* role : { "anchor", "", "ANCHOR", "Anchor ", "6" })
        EXPECT_FALSE (readEventState (element ({ { "role", role } }), read)) << role;
    EXPECT_FALSE (readEventState (element ({}), read));
}

TEST (StateChunkPattern, LimitsAndRejections)
{
    // No pattern element means no pattern.
    EXPECT_EQ (readPatternState (juce::ValueTree (stateIds::customState)), nullptr);
    auto full = readPatternState (patternWith (512));
    ASSERT_NE (full, nullptr);
    EXPECT_EQ (full->events.size(), 512u);
    EXPECT_EQ (full->barCount, 4u);
    // 512 events are allowed; 513 refuse the whole pattern.
    EXPECT_EQ (readPatternState (patternWith (513)), nullptr);
    EXPECT_EQ (readPatternState (patternWith (1, "anchor")), nullptr);
    // bar must lie below the pattern's four bars: 3 passes, 4 fails, and -5 is still accepted.
    EXPECT_EQ (readPatternState (patternWith (1, "Anchor", 4)), nullptr);
    EXPECT_NE (readPatternState (patternWith (1, "Anchor", 3)), nullptr);
    EXPECT_NE (readPatternState (patternWith (1, "Anchor", -5)), nullptr);

    auto custom = patternWith (0);
    auto pattern = custom.getChildWithName (stateIds::pattern);
    // bars reads "0", "-2" and "x" as 1 and caps "9" at 4.
    for (const auto& [bars, expected] : { std::pair<juce::var, std::uint32_t> { "0", 1 }, { "9", 4 }, { "-2", 1 }, { "x", 1 } })
    {
        pattern.setProperty ("bars", bars, nullptr);
        EXPECT_EQ (readPatternState (custom)->barCount, expected);
    }
    pattern.removeProperty ("bars", nullptr);
    // With no bars attribute, the pattern has one bar.
    EXPECT_EQ (readPatternState (custom)->barCount, 1u);

    // Refused hits: duplicated id, beat out of range, velocity out of range, not finite.
    const std::vector<std::pair<const char*, juce::var>> bad[] = {
        { { "beat", 4.0 } }, { { "beat", "nan" } }, { { "velocity", 1.5 } }, { { "microtiming", "inf" } },
    };
    for (const auto& attributes : bad)
    {
        // Each bad attribute goes on the single event of an otherwise valid pattern, showing that
        // one bad hit refuses the whole pattern.
        auto one = patternWith (1);
        auto event = one.getChildWithName (stateIds::pattern).getChild (0);
        for (const auto& [key, value] : attributes)
            event.setProperty (key, value, nullptr);
        EXPECT_EQ (readPatternState (one), nullptr) << attributes[0].first;
    }
    auto twice = patternWith (2);
    // Gives the second event the same id as the first.
    twice.getChildWithName (stateIds::pattern).getChild (1).setProperty ("id", "1", nullptr);
    EXPECT_EQ (readPatternState (twice), nullptr);
}

TEST (StateChunkOverrides, KeptOnlyWhenTheyMeanSomething)
{
    juce::ValueTree custom (stateIds::customState);
    juce::ValueTree list (stateIds::longFormOverrides);
    // Only overrides that are locked, drawn by the user or suppressed are kept; a plain one is
    // dropped.
    list.appendChild (element ({ { "absoluteBar", "7" }, { "role", "Ghost" } }), nullptr);                     // plain
    list.appendChild (element ({ { "absoluteBar", "8" }, { "role", "Ghost" }, { "lockTiming", "1" } }), nullptr); // locked
    list.appendChild (element ({ { "absoluteBar", "x" }, { "role", "Ghost" }, { "userDrawn", "1" } }), nullptr);  // drawn
    list.appendChild (element ({ { "role", "ghost" }, { "suppressed", "1" } }), nullptr);                        // bad role
    list.appendChild (element ({ { "role", "Ghost" }, { "suppressed", "1" } }, "OTHER"), nullptr);              // not EVENT
    // "yes" reads as suppressed under the same bool rules as above.
    list.appendChild (element ({ { "absoluteBar", "9" }, { "role", "Backbeat" }, { "suppressed", "yes" } }), nullptr);
    custom.appendChild (list, nullptr);

    const auto overrides = readOverridesState (custom);
    ASSERT_EQ (overrides.size(), 3u);
    EXPECT_EQ (overrides[0].absoluteBar, 8u);
    EXPECT_TRUE (overrides[0].event.lockTiming);
    // The absoluteBar text "x" reads as 0.
    EXPECT_EQ (overrides[1].absoluteBar, 0u);
    EXPECT_TRUE (overrides[1].userDrawn);
    EXPECT_EQ (overrides[2].absoluteBar, 9u);
    EXPECT_TRUE (overrides[2].suppressed);

    juce::ValueTree many (stateIds::customState);
    juce::ValueTree manyList (stateIds::longFormOverrides);
    for (int i = 0; i < 600; ++i)
        manyList.appendChild (element ({ { "absoluteBar", juce::String (i) }, { "id", juce::String (i + 1) },
                                         { "role", "Anchor" }, { "userDrawn", "1" } }),
                              nullptr);
    many.appendChild (manyList, nullptr);
    const auto limited = readOverridesState (many);
    // Beyond 512 the rest are dropped; the kept ones are the first 512 in order, so the last one
    // has bar 511.
    ASSERT_EQ (limited.size(), 512u);
    EXPECT_EQ (limited.back().absoluteBar, 511u);
}

TEST (StateChunkLongForm, FallbacksAndNarrowing)
{
    // 0.3 and 0.7 are the activity and evolution fallbacks checked below; 32 is what a length of
    // 100 reads as.
    const LongFormFallbacks fallbacks { 32, 0.3f, 0.7f };
    struct Case
    {
        std::vector<std::pair<const char*, juce::var>> attributes;
        std::uint16_t length;
        LongFormMode mode;
        GrooveFamily family;
    };
    // An absent length reads 64 and 100 reads 32, while 65544 keeps its low 16 bits (65544 - 65536
    // = 8); 0 and non-numeric text give 0. Mode 2 and family 9 fall back to Dna and Balanced,
    // while family 264 reads as PercussionLed, in line with keeping its low 8 bits (264 - 256 =
    // 8).
    const Case cases[] = {
        { {}, 64, LongFormMode::Dna, GrooveFamily::Balanced },
        { { { "length", 100 } }, 32, LongFormMode::Dna, GrooveFamily::Balanced },
        { { { "length", 65544 } }, 8, LongFormMode::Dna, GrooveFamily::Balanced },
        { { { "length", 0 } }, 0, LongFormMode::Dna, GrooveFamily::Balanced },
        { { { "length", "abc" } }, 0, LongFormMode::Dna, GrooveFamily::Balanced },
        { { { "mode", 1 } }, 64, LongFormMode::FreeRandom, GrooveFamily::Balanced },
        { { { "mode", 2 } }, 64, LongFormMode::Dna, GrooveFamily::Balanced },
        { { { "family", 9 } }, 64, LongFormMode::Dna, GrooveFamily::Balanced },
        { { { "family", 264 } }, 64, LongFormMode::Dna, GrooveFamily::PercussionLed },
        { { { "family", 5 } }, 64, LongFormMode::Dna, GrooveFamily::HalfTime },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree longForm (stateIds::longForm);
        for (const auto& [key, value] : c.attributes)
            longForm.setProperty (key, value, nullptr);
        const auto settings = readLongFormState (longForm, fallbacks);
        EXPECT_EQ (settings.length, c.length);
        EXPECT_EQ (settings.mode, c.mode);
        EXPECT_EQ (settings.family, c.family);
        // maxEventsPerBar is 128 whatever the element holds.
        EXPECT_EQ (settings.maxEventsPerBar, 128u);
    }

    juce::ValueTree longForm (stateIds::longForm);
    auto settings = readLongFormState (longForm, fallbacks);
    // An absent activity and evolution take the fallbacks, widened from float.
    EXPECT_EQ (settings.activity, (double) 0.3f);
    EXPECT_EQ (settings.evolution, (double) 0.7f);
    longForm.setProperty ("activity", "2", nullptr);
    longForm.setProperty ("evolution", "nan", nullptr);
    settings = readLongFormState (longForm, fallbacks);
    // "2" clamps to 1, while nan takes the fallback.
    EXPECT_EQ (settings.activity, 1.0);
    EXPECT_EQ (settings.evolution, (double) 0.7f);

    const auto written = throughXml (makeLongFormState ({ 128, 0.1 + 0.2, 1.0 / 3.0, 128, LongFormMode::FreeRandom,
                                                          GrooveFamily::Rolling }));
    settings = readLongFormState (written, fallbacks);
    EXPECT_EQ (settings.length, 128);
    // Activity comes back rounded to float precision, not as the double that was passed in.
    EXPECT_EQ (settings.activity, (double) (float) (0.1 + 0.2));
    EXPECT_EQ (settings.mode, LongFormMode::FreeRandom);
    EXPECT_EQ (settings.family, GrooveFamily::Rolling);
}

TEST (StateChunkTextureTarget, RoundTripAndDefaults)
{
    TextureTarget target = makeDefaultTextureTarget();
    target.referenceSampleRate = 44100.0;
    target.rms = 0.2345f;
    target.centroidHz = 3456.789f;
    target.brightness = 0.61f;
    target.blend = 0.75f;
    target.referenceDerived = true;
    // Sanitised first, so the round trip compares like with like.
    target = sanitiseTextureTarget (target);
    const auto element = throughXml (makeTextureTargetState (target, juce::CharPointer_UTF8 ("Loop \xc3\xa9")));
    EXPECT_EQ (readTextureTargetState (element), target);
    // The source name keeps its non-ASCII character.
    EXPECT_EQ (element.getProperty ("sourceName").toString(), juce::CharPointer_UTF8 ("Loop \xc3\xa9"));

    TextureTarget noBrightness = makeDefaultTextureTarget();
    noBrightness.brightness = 0.5f;
    // An empty element reads as the default target with brightness 0.5, sanitised.
    EXPECT_EQ (readTextureTargetState (juce::ValueTree (stateIds::textureTarget)), sanitiseTextureTarget (noBrightness));

    juce::ValueTree wild (stateIds::textureTarget);
    for (const char* key : { "version", "referenceSampleRate", "rms", "centroidHz", "crestFactor", "blend" })
        wild.setProperty (key, "1e300", nullptr);
    const auto repaired = readTextureTargetState (wild);
    EXPECT_EQ (repaired, sanitiseTextureTarget (repaired));
    EXPECT_EQ (repaired.version, 1u);
}

TEST (StateChunkSamples, IdentityAdmission)
{
    auto sample = [] (std::initializer_list<std::pair<const char*, juce::var>> attributes) {
        return element (attributes, stateIds::sample);
    };
    juce::ValueTree custom (stateIds::customState);
    custom.appendChild (sample ({ { "path", "/a.wav" }, { "id", "aaaa" }, { "sourceStartFrame", "0" },
                                  { "sourceEndFrame", "100" }, { "exactIdentity", "1" } }),
                        nullptr);
    custom.appendChild (sample ({ { "path", "/b.wav" }, { "id", "aaaa" }, { "sourceStartFrame", "0" },
                                  { "sourceEndFrame", "100" }, { "exactIdentity", "1" } }),
                        nullptr); // id seen
    custom.appendChild (sample ({ { "path", "/c.wav" }, { "id", "01234567890123456" }, { "sourceStartFrame", "0" },
                                  { "sourceEndFrame", "100" }, { "exactIdentity", "1" } }),
                        nullptr); // 17 bytes
    custom.appendChild (sample ({ { "path", "/d.wav" }, { "id", "dddd" }, { "sourceStartFrame", "5" },
                                  { "sourceEndFrame", "5" }, { "exactIdentity", "1" } }),
                        nullptr); // empty range
    custom.appendChild (sample ({ { "path", "/e.wav" }, { "id", "eeee" }, { "sourceStartFrame", "-9223372036854775808" },
                                  { "sourceEndFrame", "5" }, { "exactIdentity", "1" } }),
                        nullptr); // negative start
    custom.appendChild (sample ({ { "path", "/f.wav" }, { "id", "" }, { "exactIdentity", "1" } }), nullptr);
    custom.appendChild (sample ({ { "path", "" } }), nullptr);
    custom.appendChild (sample ({ { "id", "gggg" } }), nullptr);
    custom.appendChild (sample ({ { "path", "/h.wav" }, { "missing", "1" } }), nullptr);
    custom.appendChild (sample ({ { "path", "/i.wav" }, { "id", "iiii" }, { "sourceStartFrame", "3" },
                                  { "sourceEndFrame", "9223372036854775807" }, { "exactIdentity", "0" } }),
                        nullptr); // not exact
    custom.appendChild (element ({ { "path", "/j.wav" } }, "NOT_A_SAMPLE"), nullptr);

    // At version 10, a is kept with its identity. b repeats a's id, c's id is 17 bytes, d's range
    // is empty, e's start is negative and f's id is empty, so each of these is dropped whole.
    // Entries with an empty path or no path are dropped too, and the non-SAMPLE element is
    // ignored. h and i are kept without an identity, i because exactIdentity is 0.
    const auto entries = readSampleStates (custom, 10);
    ASSERT_EQ (entries.size(), 3u);
    EXPECT_EQ (entries[0].path, "/a.wav");
    ASSERT_TRUE (entries[0].identity.has_value());
    EXPECT_EQ (entries[0].identity->id, "aaaa");
    EXPECT_EQ (entries[0].identity->sourceEndFrame, 100);
    EXPECT_EQ (entries[1].path, "/h.wav");
    EXPECT_FALSE (entries[1].identity.has_value());
    EXPECT_EQ (entries[2].path, "/i.wav");
    EXPECT_FALSE (entries[2].identity.has_value());

    // Before version 10 every entry is a plain file, and the duplicate ids do not matter.
    const auto old = readSampleStates (custom, 9);
    // Eight entries, one for every SAMPLE element with a non-empty path, none of them carrying an
    // identity.
    ASSERT_EQ (old.size(), 8u);
    for (const auto& entry : old)
        EXPECT_FALSE (entry.identity.has_value());

    // Negative and absent versions, including the smallest int, read as 0.
    EXPECT_EQ (readStateVersion (element ({ { "version", "-4" } })), 0);
    EXPECT_EQ (readStateVersion (element ({ { "version", "-2147483648" } })), 0);
    EXPECT_EQ (readStateVersion (element ({})), 0);
    EXPECT_EQ (readStateVersion (element ({ { "version", "10" } })), 10);
}

TEST (StateChunkSamples, PathsThisSystemCannotName)
{
    // A drive-letter path, a relative name and an empty text give no path.
    EXPECT_EQ (fullSoundPath ("C:\\Samples\\kick.wav"), "");
    EXPECT_EQ (fullSoundPath ("kick.wav"), "");
    EXPECT_EQ (fullSoundPath (""), "");
    // ".." segments are resolved.
    EXPECT_EQ (fullSoundPath ("/tmp/x/../kick.wav"), "/tmp/kick.wav");
}

TEST (StateChunkSamples, FullPathsAreTheFrameworksOwn)
{
    // Every path of up to five segments of these, after each start: the framework's own
    // full path is the reference.
    const char* const segments[] = { "", ".", "..", "a", "b.", "..." };
    const char* const starts[] = { "/", "//", "///", "~/" };
    int compared = 0;
    // digits counts like an odometer over the six segments, so each count yields 6^count tails.
    std::vector<std::size_t> digits;
    for (std::size_t count = 0; count <= 5; ++count)
    {
        digits.assign (count, 0);
        for (;;)
        {
            juce::String tail;
            for (std::size_t i = 0; i < count; ++i)
                tail << (i == 0 ? "" : "/") << segments[digits[i]];
            for (const char* start : starts)
            {
                const auto path = start + tail;
                // Every start counts toward the total below, so each must pass as absolute on this
                // system.
                if (! juce::File::isAbsolutePath (path))
                    continue;
                ASSERT_EQ (fullSoundPath (path), juce::File (path).getFullPathName()) << path;
                ++compared;
            }
            std::size_t i = 0;
            // A digit that reaches six resets to 0 and carries into the next; once the carry runs
            // past the last digit, every combination has been visited, and with count 0 the loop
            // ends after the single empty tail.
            while (i < count && ++digits[i] == std::size(segments))
                digits[i++] = 0;
            if (i == count)
                break;
        }
    }
    // 1 + 6 + 36 + 216 + 1296 + 7776 = 9331 tails for counts 0 to 5, each tried after four starts.
    EXPECT_EQ (compared, 4 * 9331);
}

// ---------------------------------------------------------------- nesting before parsing

namespace
{
std::string repeated (std::string_view piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// The XML text of a chunk file (past its 8-byte header).
std::string chunkText (const juce::File& file)
{
    juce::MemoryBlock block;
    // A file that fails to load, or holds no more than the header, gives an empty text.
    if (! file.loadFileAsData (block) || block.getSize() <= 8)
        return {};
    return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 8);
}
} // namespace

TEST (StateChunkNesting, CountsElementsAsTheReaderDoes)
{
    // A root followed by levels copies of an opening that is never closed.
    const auto deep = [] (std::string_view opening, int levels) { return "<r>" + repeated (opening, levels); };
    struct Case
    {
        const char* what;
        std::string text;
        int limit;
        bool within;
    };
    // The root counts as a level, and an empty element adds none. Markup inside comments, values,
    // text, CDATA and instructions opens or closes nothing, so forty unmatched openings exceed 32.
    // Unknown entities, text after an instruction, anything unclosed, a NUL and a text with no
    // element are all refused.
    const Case cases[] = {
        { "empty root", "<r/>", 3, true },
        { "three levels", "<r><a><b></b></a></r>", 3, true },
        { "empty element at the limit", "<r><a><b><c/></b></a></r>", 3, true },
        { "four levels", "<r><a><b><c></c></b></a></r>", 3, false },
        { "markup inside comments, values, text, CDATA and instructions",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- <a><a><a><a> -->\n<r x=\"<a><a><a><a>\" y='</r>'>t &lt;a&gt; &#60;"
          " &#x3C; &AMP;<!-- <a><a><a><a> --><![CDATA[<a><a><a><a>]]><?pi <a><a><a><a> ?> <a/></r>",
          3, true },
        { "DOCTYPE before the root", "<!DOCTYPE r [<!ENTITY e \"<a><a><a><a>\">]>\n<r><a/></r>", 3, true },
        { "close in text", deep ("<a>/>", 40), 32, false },
        { "close in a double-quoted value", deep ("<a x=\"/>\">", 40), 32, false },
        { "close in a single-quoted value", deep ("<a x='/>'>", 40), 32, false },
        { "closes in a comment", "<r><!--" + repeated ("/>", 40) + "-->" + repeated ("<a>", 40), 32, false },
        { "close tags in CDATA", "<r><![CDATA[" + repeated ("</a>", 40) + "]]>" + repeated ("<a>", 40), 32, false },
        { "closes in an instruction", "<r><?pi " + repeated ("/>", 40) + "?>" + repeated ("<a>", 40), 32, false },
        { "levels after a DOCTYPE", "<!DOCTYPE r>" + deep ("<a>", 40), 32, false },
        { "DOCTYPE inside the root", "<r><!DOCTYPE " + repeated ("<a>", 40) + ">", 32, false },
        { "entity named with markup", "<r>&" + repeated ("<a>", 40) + ";</r>", 32, false },
        { "entity the writer never uses", "<r>&nbsp;</r>", 3, false },
        { "instruction followed by text", "<r><?pi?>text</r>", 3, false },
        { "unclosed root", "<r><a></a>", 3, false },
        { "unclosed value", "<r x=\"1", 3, false },
        { "unclosed comment", "<r><!-- ", 3, false },
        { "text ends at NUL", std::string ("<r>\0</r>", 8), 3, false },
        { "no element", "  <!-- only -->  ", 3, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (xmlNestingWithinLimit (c.text, c.limit), c.within) << c.what;
}

TEST (StateChunkNesting, FoundChunksAreRefusedAndSavedOnesAccepted)
{
    const juce::File fixtures (KV_PROCESSOR_FIXTURES);
    for (const char* name : { "state-chunk-nesting-close-in-text.bin", "state-chunk-nesting-close-in-attribute.bin" })
    {
        const auto text = chunkText (fixtures.getChildFile (name));
        // The stored chunks that were found are each over 50,000 bytes of text.
        ASSERT_GT (text.size(), 50000u) << name;
        EXPECT_FALSE (xmlNestingWithinLimit (text, 32)) << name;
    }
    // Chunks written by the processor: sounds, a pattern, escaped text.
    for (const char* name : { "default.state", "worked.state", "version9.state" })
    {
        const auto text = chunkText (juce::File (KESTRAVOL_FUZZ_CORPUS "/state_restore").getChildFile (name));
        ASSERT_FALSE (text.empty()) << name;
        // The parameters, the custom element, the pattern: hits are empty elements.
        EXPECT_TRUE (xmlNestingWithinLimit (text, 3)) << name;
        // Refused at 2, so the saved chunks need exactly 3.
        EXPECT_FALSE (xmlNestingWithinLimit (text, 2)) << name;
    }
}

// ---------------------------------------------------------------- entity references before parsing

TEST (StateChunkReferences, BoundsWhatTheReaderPaysForAValue)
{
    // Wraps content as the only attribute of an empty root.
    const auto value = [] (const std::string& content) { return "<r x=\"" + content + "\"/>"; };
    // U+3042 is three bytes in UTF-8: the dearest character a path escapes.
    const std::string threeBytes = "&#12354;";
    struct Case
    {
        const char* what;
        std::string text;
        bool accepted;
    };
    // The first cases turn on both count and bytes: 32767 references pass and 32768 fail, and
    // 32767 three-byte characters (98301 bytes) pass while 32766 of them plus one four-byte
    // character (98302 bytes) fail with the same count.
    const Case cases[] = {
        { "as many references as the longest path has characters", value (repeated ("&amp;", 32767)), true },
        { "one reference more", value (repeated ("&amp;", 32768)), false },
        { "the dearest path", value (repeated (threeBytes, 32767)), true },
        { "the dearest path in hexadecimal and upper case", value (repeated ("&#X3042;", 32767)), true },
        { "its last character four bytes", value (repeated (threeBytes, 32766) + "&#x1F600;"), false },
        { "a long run before many references", value (std::string (200000, 'a') + repeated ("&lt;", 10000)), false },
        { "the same run after them", value (repeated ("&lt;", 10000) + std::string (200000, 'a')), true },
        { "a long value without references", value (std::string (4000000, 'a')), true },
        { "single quotes", "<r x='" + repeated ("&amp;", 32768) + "'/>", false },
        { "two values of many references",
          "<r x=\"" + repeated ("&amp;", 30000) + "\" y=\"" + repeated ("&amp;", 30000) + "\"/>", true },
        { "a child's value", "<r><a x=\"" + repeated ("&quot;", 32768) + "\"/></r>", false },
        { "text with as many references as a value", "<r>" + repeated ("&amp;", 32767) + "</r>", true },
        { "text with one more", "<r>" + repeated ("&amp;", 32768) + "</r>", false },
        { "text split by an element", "<r>" + repeated ("&amp;", 30000) + "<a/>" + repeated ("&amp;", 30000) + "</r>",
          true },
    };
    // Plain bytes ahead of the references are refused where the same bytes after them pass. The
    // bound holds per value and per run of text, so two values, or two text runs split by an
    // element, of 30000 references each pass; a child's value and a single-quoted value are
    // bounded alike.
    for (const auto& c : cases)
        EXPECT_EQ (xmlNestingWithinLimit (c.text, 3), c.accepted) << c.what;

    // Found by fault runs: one attribute of 1 MB of "&amp;", seconds in the framework's reader.
    const auto found =
        chunkText (juce::File (KV_PROCESSOR_FIXTURES).getChildFile ("state-chunk-entity-attribute-1mb.bin"));
    ASSERT_GT (found.size(), 1000000u);
    // Refused even at the looser nesting limit of 32.
    EXPECT_FALSE (xmlNestingWithinLimit (found, 32));
}
