#pragma once

#include <locale>
#include <string>

namespace veldmoran::test
{
// Numeric punctuation of a user's locale, made here so that no system locale is needed:
// a decimal comma and groups of three digits split by the given separator ('.' as in de_DE,
// ' ' as in fr_FR once the C++ library narrows its U+202F).
template <typename Char>
struct CommaDecimalPunct final : std::numpunct<Char>
{
    explicit CommaDecimalPunct (Char groupSeparator) : separator (groupSeparator) {}
    Char do_decimal_point() const override { return Char (','); }
    Char do_thousands_sep() const override { return separator; }
    std::string do_grouping() const override { return "\3"; }
    Char separator;
};

// The classic locale with that punctuation for narrow and wide streams.
inline std::locale commaDecimalLocale (char groupSeparator)
{
    const std::locale narrow (std::locale::classic(), new CommaDecimalPunct<char> (groupSeparator));
    return std::locale (narrow, new CommaDecimalPunct<wchar_t> ((wchar_t) groupSeparator));
}

// Installs a C++ global locale, as a host following the user's locale does, and puts the
// previous one back at the end of the scope whatever happens in between.
class ScopedGlobalLocale
{
public:
    explicit ScopedGlobalLocale (const std::locale& locale) : previous (std::locale::global (locale)) {}
    ~ScopedGlobalLocale() { std::locale::global (previous); }
    ScopedGlobalLocale (const ScopedGlobalLocale&) = delete;
    ScopedGlobalLocale& operator= (const ScopedGlobalLocale&) = delete;

private:
    std::locale previous;
};
} // namespace veldmoran::test
