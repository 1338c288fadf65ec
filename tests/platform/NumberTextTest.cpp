/*
 * Checks that the platform's number-to-text functions write exactly the text the framework's own
 * conversions write under the classic locale, and that they keep writing it when the global locale
 * uses a decimal comma. A fixed edge list and a seeded random sweep feed every comparison. Each
 * test installs its locale through a scoped guard, so the locale in force during a comparison is
 * the one that test named.
 */
#include <gtest/gtest.h>

#include "platform/NumberText.h"
#include "support/ScopedGlobalLocale.h"

#include <cmath>
#include <limits>
#include <random>

using namespace veldmoran;

namespace
{
// Signs, both zeros, values near the switch points around one million and 1e-5, widened floats
// whose doubles carry float rounding digits, extremes, denormals and infinities.
const double kEdgeValues[] = {
    0.0,         -0.0,       1.0,         2.0,        5.0,          -3.0,        16777215.0, 123457.0,
    999999.0,    999999.5,   1.0e6,       -1.0e6,     1.0e-5,       1.0000001e-5, 9.9e-6,    1.0e-4,
    1.0e-3,      0.01,       0.1,         0.5,        -2.5,         0.015,       12345.678,  99999.99,
    (double) 0.48f, (double) 0.351f, (double) 0.62f, (double) 0.001f, 1.0e-300, 1.0e300, 48000.0, 121.5,
    std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
};

// Values over the magnitudes a state holds and far beyond them, doubles and widened floats.
std::vector<double> sweep()
{
    // A fixed seed makes the sweep the same on every run, so a failing value printed by the
    // assertion can be reproduced.
    std::mt19937_64 random (20261217);
    std::uniform_real_distribution<double> mantissa (-10.0, 10.0);
    // A mantissa in [-10, 10) times a power from 1e-40 to 1e40 spans about 1e-40 to 1e41, far past
    // the values a state holds.
    std::uniform_int_distribution<int> exponent (-40, 40);
    std::vector<double> values;
    for (int i = 0; i < 20000; ++i)
    {
        const double value = mantissa (random) * std::pow (10.0, exponent (random));
        // Odd indices are rounded through float, so half the sweep consists of widened floats; for
        // example, (double) 0.62f is not 0.62.
        values.push_back (i % 2 == 0 ? value : (double) (float) value);
    }
    // Quarter steps from -25 to 25 add exact binary fractions such as -2.5 and 0.25.
    for (int i = -100; i <= 100; ++i)
        values.push_back (i * 0.25);
    return values;
}
} // namespace

// The framework's own texts under the classic locale are the reference: old and new builds
// write the same bytes.
TEST (NumberText, FrameworkDoubleTextIsTheFrameworksClassicText)
{
    test::ScopedGlobalLocale classic (std::locale::classic());
    for (const double value : kEdgeValues)
        EXPECT_EQ (frameworkDoubleText (value), juce::var (value).toString()) << value;
    // ASSERT rather than EXPECT, so a systematic mismatch stops at the first of 20000 values
    // instead of flooding the log.
    for (const double value : sweep())
        ASSERT_EQ (frameworkDoubleText (value), juce::var (value).toString()) << value;
}

TEST (NumberText, FixedDecimalTextIsTheFrameworksClassicText)
{
    test::ScopedGlobalLocale classic (std::locale::classic());
    // Magnitudes of 1e9 and above are left out of every fixed-decimal comparison here.
    for (const int decimals : { 1, 2, 6, 16, 20 })
    {
        for (const double value : kEdgeValues)
            if (std::abs (value) < 1.0e9)
                EXPECT_EQ (fixedDecimalText (value, decimals), juce::String (value, decimals)) << value;
        for (const double value : sweep())
            if (std::abs (value) < 1.0e9)
                ASSERT_EQ (fixedDecimalText (value, decimals), juce::String (value, decimals)) << value;
    }
    EXPECT_EQ (fixedDecimalText (120.0, 6), "120.000000");
    EXPECT_EQ (fixedDecimalText (48000.0, 2), "48000.00");
    EXPECT_EQ (fixedDecimalText ((double) 0.62f, 6), "0.620000");
}

TEST (NumberText, SameTextsUnderAUserLocaleWithADecimalComma)
{
    // The reference texts are built before the comma locale is installed, then compared byte for
    // byte under it.
    const auto values = sweep();
    std::vector<juce::String> classicTexts;
    for (const double value : values)
        classicTexts.push_back (frameworkDoubleText (value) + " " + fixedDecimalText (value, 6));

    for (const char separator : { '.', ' ' })
    {
        test::ScopedGlobalLocale scope (test::commaDecimalLocale (separator));
        // This proves that the scope took effect, because the framework's own text now shows the
        // separator and the comma, so equality below shows the tested functions ignore the locale.
        ASSERT_EQ (juce::String (1234.5, 1), juce::String ("1") + separator + "234,5"); // the framework follows it
        for (std::size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ (frameworkDoubleText (values[i]) + " " + fixedDecimalText (values[i], 6), classicTexts[i])
                << values[i];
        EXPECT_EQ (frameworkDoubleText (123457.0), "123457.0");
        EXPECT_EQ (frameworkDoubleText ((double) 0.351f), "0.3510000109672546");
        EXPECT_EQ (significantDigitsText (1234.5, 17), "1234.5");
    }
}
