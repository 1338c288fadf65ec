/*
 * Checks that the parameter layout from veldmoran::createParameterLayout reaches a processor in
 * the order, types, ranges and defaults the host will see, and tests the free helpers that turn
 * values into text and back. TreeOwner builds an AudioProcessorValueTreeState from the layout, and
 * the kRows table is compared index by index against the processor's parameter list. The percent
 * tests fix how values are rounded when shown and how typed text is read, including decimal-comma
 * input. The bars tests map between the Length choice index and a bar count, with fallbacks for
 * null, NaN and out-of-range values.
 */
#include <gtest/gtest.h>

#include "processor/ParameterLayout.h"

#include <cmath>

namespace
{
// The smallest processor that can own a parameter tree.
class TreeOwner final : public juce::AudioProcessor
{
public:
    // The tree is built with *this, which registers every layout parameter with this processor, so
    // getParameters returns them in layout order; there is no undo manager.
    TreeOwner() : tree (*this, nullptr, "VELDMORAN_PARAMETERS", veldmoran::createParameterLayout()) {}

    // These overrides are empty only because juce::AudioProcessor declares them pure virtual; the
    // state methods do nothing, so this owner never saves or restores.
    const juce::String getName() const override { return "tree"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState tree;
};

// Selects which concrete JUCE parameter class a row must be and which extra checks apply to it.
enum class Kind { Float, Bool, Int, Choice };

// low, high and defaultValue are in the parameter's own units, not normalised; defaultText is the
// default as the host displays it.
struct Row
{
    const char* id;
    const char* name;
    Kind kind;
    float low, high, defaultValue;
    const char* defaultText;
};

// Row i is compared with parameter i, so the order here must match the layout. For the Choice row,
// low and high are the first and last choice indices, and its default of 2 is "64 Bars".
const Row kRows[] = {
    { "density", "Activity", Kind::Float, 0, 1, 0.48f, "48 %" },
    { "chaos", "Evolution", Kind::Float, 0, 1, 0.20f, "20 %" },
    { "species", "Species", Kind::Float, 0, 1, 0.15f, "15 %" },
    { "unify", "Vozedad", Kind::Float, 0, 1, 0.62f, "62 %" },
    { "mutation", "Mutation", Kind::Bool, 0, 1, 0, "Off" },
    { "mutatePattern", "Mutate Pattern", Kind::Bool, 0, 1, 1, "On" },
    { "mutateSample", "Mutate Samples", Kind::Bool, 0, 1, 1, "On" },
    { "mutateTiming", "Mutate Timing", Kind::Bool, 0, 1, 1, "On" },
    { "mutateVelocity", "Mutate Velocity", Kind::Bool, 0, 1, 1, "On" },
    { "mutateTexture", "Mutate Texture", Kind::Bool, 0, 1, 0, "Off" },
    { "mutateFx", "Mutate FX", Kind::Bool, 0, 1, 0, "Off" },
    { "seed", "Seed", Kind::Int, 1, 16777215, 1, "1" },
    { "bars", "Length", Kind::Choice, 0, 5, 2, "64 Bars" },
    { "roleMuteAnchor", "Anchor Mute", Kind::Bool, 0, 1, 0, "Off" },
    { "roleSoloAnchor", "Anchor Solo", Kind::Bool, 0, 1, 0, "Off" },
    { "roleSampleAnchor", "Anchor Sample", Kind::Int, 0, 64, 0, "0" },
    { "roleMuteBackbeat", "Backbeat Mute", Kind::Bool, 0, 1, 0, "Off" },
    { "roleSoloBackbeat", "Backbeat Solo", Kind::Bool, 0, 1, 0, "Off" },
    { "roleSampleBackbeat", "Backbeat Sample", Kind::Int, 0, 64, 0, "0" },
    { "roleMuteSubdivision", "Subdivision Mute", Kind::Bool, 0, 1, 0, "Off" },
    { "roleSoloSubdivision", "Subdivision Solo", Kind::Bool, 0, 1, 0, "Off" },
    { "roleSampleSubdivision", "Subdivision Sample", Kind::Int, 0, 64, 0, "0" },
    { "roleMuteGhost", "Ghost Mute", Kind::Bool, 0, 1, 0, "Off" },
    { "roleSoloGhost", "Ghost Solo", Kind::Bool, 0, 1, 0, "Off" },
    { "roleSampleGhost", "Ghost Sample", Kind::Int, 0, 64, 0, "0" },
    { "roleMutePercussion", "Percussion Mute", Kind::Bool, 0, 1, 0, "Off" },
    { "roleSoloPercussion", "Percussion Solo", Kind::Bool, 0, 1, 0, "Off" },
    { "roleSamplePercussion", "Percussion Sample", Kind::Int, 0, 64, 0, "0" },
    { "roleMuteTexture", "Texture Mute", Kind::Bool, 0, 1, 0, "Off" },
    { "roleSoloTexture", "Texture Solo", Kind::Bool, 0, 1, 0, "Off" },
    { "roleSampleTexture", "Texture Sample", Kind::Int, 0, 64, 0, "0" },
};
} // namespace

TEST (ParameterLayout, ThirtyOneParametersInHostOrderWithTheirAttributes)
{
    TreeOwner owner;
    const auto& params = owner.getParameters();
    // Both size checks must agree, so a new parameter needs a row here and a matching
    // kParameterCount.
    ASSERT_EQ (params.size(), (int) std::size (kRows));
    ASSERT_EQ (params.size(), veldmoran::kParameterCount);
    EXPECT_EQ (owner.tree.state.getType().toString(), "VELDMORAN_PARAMETERS");

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = kRows[i];
        SCOPED_TRACE (row.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getName (64), row.name);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FLOAT_EQ (p->getNormalisableRange().start, row.low);
        EXPECT_FLOAT_EQ (p->getNormalisableRange().end, row.high);
        // getDefaultValue is normalised to 0..1 and is converted back to real units. For example,
        // seed's default of 1 in 1..16777215 normalises to 0 and converts back to 1.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue);
        // The raw value is in real units: the bars choice reads 2.0, not its normalised 0.4.
        EXPECT_FLOAT_EQ (owner.tree.getRawParameterValue (row.id)->load(), row.defaultValue);
        EXPECT_EQ (p->getCurrentValueAsText(), row.defaultText);

        switch (row.kind)
        {
            case Kind::Float:
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
                // Float parameters move in 0.001 steps with a linear skew, which the decimal-comma
                // test relies on when it snaps values.
                EXPECT_FLOAT_EQ (p->getNormalisableRange().interval, 0.001f);
                EXPECT_FLOAT_EQ (p->getNormalisableRange().skew, 1.0f);
                break;
            case Kind::Bool: EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr); break;
            case Kind::Int: EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (p), nullptr); break;
            case Kind::Choice:
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p);
                ASSERT_NE (choice, nullptr);
                EXPECT_EQ (choice->choices,
                           (juce::StringArray { "8 Bars", "32 Bars", "64 Bars", "128 Bars", "256 Bars", "Endless" }));
                break;
            }
        }
    }
}

TEST (ParameterText, PercentRoundsHalvesToEven)
{
    // Exact halves go to the even whole percent: 0.125 gives 12.5 and shows 12, 0.015 gives 1.5
    // and shows 2, and 0.995 gives 99.5 and shows 100.
    const std::pair<float, const char*> cases[] = {
        { 0.48f, "48 %" }, { 0.485f, "48 %" }, { 0.125f, "12 %" }, { 0.025f, "2 %" },  { 0.015f, "2 %" },
        { 0.0f, "0 %" },   { 1.0f, "100 %" },  { 0.62f, "62 %" },  { 0.995f, "100 %" }, { 0.005f, "0 %" },
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ (veldmoran::percentText (value, 10), text) << value;
    // NaN shows as "0 %" rather than failing.
    EXPECT_EQ (veldmoran::percentText (std::nanf (""), 10), "0 %");
}

TEST (ParameterText, PercentParsingKeepsDigitsPointAndMinusThenClamps)
{
    // Only digits, the full stop and the minus sign are kept, and reading stops where the number
    // breaks. So "1.2.3" reads as 1.2 % (0.012), "4-5" reads as 4 % and "x5y0" becomes "50". The
    // result is then clamped to 0..1.
    const std::pair<const char*, float> cases[] = {
        { "48%", 0.48f },  { "  48  ", 0.48f }, { "48 %", 0.48f }, { "150", 1.0f },     { "-20", 0.0f },
        { "abc", 0.0f },   { "", 0.0f },        { "12.5", 0.125f }, { "1.2.3", 0.012f }, { "4-5", 0.04f },
        { "-", 0.0f },     { "x5y0", 0.5f },    { ".5", 0.005f },  { "99999999999999999999999999999999999999999999", 1.0f },
    };
    for (const auto& [text, value] : cases)
        EXPECT_FLOAT_EQ (veldmoran::percentValue (text), value) << text;

    // Strings of 400 digits go far past float range and must still clamp to 1 or 0. The tiny
    // fraction must come out as 0.
    std::string huge (400, '9');
    EXPECT_FLOAT_EQ (veldmoran::percentValue (juce::String (huge)), 1.0f);
    EXPECT_FLOAT_EQ (veldmoran::percentValue (juce::String ("-" + huge)), 0.0f);
    EXPECT_FLOAT_EQ (veldmoran::percentValue (juce::String ("0." + std::string (400, '0') + "1")), 0.0f);
}

// A value typed into the host's field in a decimal-comma locale: without a full stop the comma is
// the decimal point; otherwise only digits, the full stop and the minus sign are kept. The
// parameter then snaps the value to its 0.001 step.
TEST (ParameterText, TypedDecimalCommaIsThePointWhenThereIsNoFullStop)
{
    TreeOwner owner;
    struct Case
    {
        const char* text;
        float value;   // the text's value
        float stepped; // on the parameter's step
    };
    // "1,234" reads as 1.234 %, which is 0.01234, and snaps to 0.012. "1,234.5" has a full stop,
    // so its comma is dropped, leaving 1234.5 %, which clamps to 1. "1,5,7" reads as 1.5 %.
    const Case cases[] = {
        { "48,5 %", 0.485f, 0.485f }, { "0,5", 0.005f, 0.005f },   { "48.5 %", 0.485f, 0.485f },
        { "1,234", 0.01234f, 0.012f }, { "-3", 0.0f, 0.0f },       { "", 0.0f, 0.0f },
        { "abc", 0.0f, 0.0f },         { "1,234.5", 1.0f, 1.0f },  { "0,12.5", 0.125f, 0.125f },
        { ",5", 0.005f, 0.005f },      { "12,", 0.12f, 0.12f },    { "1,5,7", 0.015f, 0.015f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (veldmoran::percentValue (c.text), c.value) << c.text;
    // These four are the Float parameters with percent text. Their range is 0..1, so the
    // normalised value from getValueForText equals the value in real units.
    for (const char* id : { "density", "chaos", "species", "unify" })
    {
        auto* parameter = owner.tree.getParameter (id);
        for (const auto& c : cases)
            EXPECT_FLOAT_EQ (parameter->getValueForText (c.text), c.stepped) << id << " " << c.text;
    }
}

TEST (ParameterText, TypedTextReachesTheParameter)
{
    TreeOwner owner;
    auto* activity = owner.tree.getParameter ("density");
    // setValueNotifyingHost takes a normalised value; because the range is 0..1 the raw value is
    // also 0.75.
    activity->setValueNotifyingHost (activity->getValueForText ("75 %"));
    EXPECT_FLOAT_EQ (owner.tree.getRawParameterValue ("density")->load(), 0.75f);
    EXPECT_EQ (activity->getCurrentValueAsText(), "75 %");
}

TEST (BarsChoice, RawValueToBarCount)
{
    // Fractional indices round halves to even, so 0.5 gives index 0, 2.5 gives index 2 and 3.5
    // gives index 4. Out-of-range indices clamp to the ends: -1 gives 8 bars, and 9 gives 0, which
    // stands for "Endless".
    const std::pair<float, std::uint16_t> cases[] = {
        { 0.0f, 8 },   { 1.0f, 32 },  { 2.0f, 64 },  { 3.0f, 128 }, { 4.0f, 256 }, { 5.0f, 0 },
        { 2.5f, 64 },  { 3.5f, 256 }, { -1.0f, 8 },  { 9.0f, 0 },   { 1.4f, 32 },  { 0.5f, 8 },
    };
    for (const auto& [raw, bars] : cases)
    {
        std::atomic<float> value { raw };
        EXPECT_EQ (veldmoran::barsFromChoiceParameter (&value), bars) << raw;
    }
    // A null pointer or NaN falls back to the default index 2, which is 64 bars; an index of 7
    // clamps to 5.
    EXPECT_EQ (veldmoran::barsFromChoiceParameter (nullptr), 64);
    std::atomic<float> nan { std::nanf ("") };
    EXPECT_EQ (veldmoran::barsFromChoiceParameter (&nan), 64);
    EXPECT_EQ (veldmoran::choiceIndexFromParameter (nullptr), 2);
    std::atomic<float> high { 7.0f };
    EXPECT_EQ (veldmoran::choiceIndexFromParameter (&high), 5);
}

TEST (BarsChoice, BarCountToChoiceIndex)
{
    // Bar counts that are not among the choices, such as 16 or 100, fall back to the default index
    // 2.
    const std::pair<std::uint16_t, float> cases[] = {
        { 8, 0.0f }, { 32, 1.0f }, { 64, 2.0f }, { 128, 3.0f }, { 256, 4.0f }, { 0, 5.0f }, { 16, 2.0f }, { 100, 2.0f },
    };
    for (const auto& [bars, index] : cases)
        EXPECT_FLOAT_EQ (veldmoran::choiceIndexFromBars (bars), index) << bars;
}
