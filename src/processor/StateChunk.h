#pragma once

#include "library/PreparedSample.h"
#include "library/TextureTarget.h"
#include "model/LongFormRecipe.h"
#include "model/RhythmDna.h"
#include "model/RhythmEvent.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace veldmoran
{
namespace stateIds
{
inline constexpr const char* customState = "VELDMORAN_CUSTOM_STATE";
inline constexpr const char* longForm = "LONG_FORM";
inline constexpr const char* longFormOverrides = "LONG_FORM_OVERRIDES";
inline constexpr const char* sample = "SAMPLE";
inline constexpr const char* pattern = "PATTERN";
inline constexpr const char* textureTarget = "TEXTURE_TARGET";
inline constexpr const char* event = "EVENT";
inline constexpr const char* param = "PARAM";
} // namespace stateIds

inline constexpr int kCustomStateVersion = 10;
inline constexpr int kMaxPatternStateEvents = 512;
// The longest path Windows names, in UTF-16 code units; every other system names shorter ones.
// Our writer writes only paths a system gave it, so a longer one was never ours.
inline constexpr int kMaxSoundPathUnits = 32767;

// A double as text with 17 significant digits: the framework's own double
// text keeps too few digits to read back the same value.
juce::var exactDoubleVar (double value);

// Every double property of the tree and its children becomes the text the framework writes for
// it under the classic locale, so that createXml writes the same bytes whatever the process's
// locale is (the framework formats doubles through the C++ global locale).
void writeDoublesAsText (juce::ValueTree& tree);

// A number as a host's locale may have written it: a text holding a comma or a grouping blank
// (space, U+00A0, U+202F). The last comma or full stop before any exponent is the decimal point;
// every comma, full stop and grouping blank before it is a grouping separator and is dropped.
// Nothing for a text without a comma or grouping blank (read as before) or one that is not a
// number in full after the rewrite.
std::optional<double> readLocaleDecimalText (const juce::String& text);

// PARAM "value" texts of that kind become their double, so the parameters restore the saved
// values; every other value is left as it is.
void readLocaleParamValues (juce::ValueTree& parameterTree);

void setBoolProperty (juce::ValueTree& element, const juce::Identifier& name, bool value);
bool getBoolProperty (const juce::ValueTree& element, const juce::Identifier& name);
// The attribute (or the fallback) as float; non-finite gives the fallback, else clamped to 0..1.
float getFloatProperty (const juce::ValueTree& element, const juce::Identifier& name, float fallback);
// std::stoull in base 10 on the value's text; empty, digitless or too large text gives the fallback.
std::uint64_t varToUint64 (const juce::var& value, std::uint64_t fallback);

// PARAM children of a parameter tree, found by their "id".
void setStateParamValue (juce::ValueTree& parameterTree, const juce::String& id, float value);
float getStateParamValue (const juce::ValueTree& parameterTree, const juce::String& id, float fallback);
void addStateParamIfMissing (juce::ValueTree& parameterTree, const juce::String& id, float value);

void writeEventState (juce::ValueTree& element, const RhythmEvent& hit, bool withBar);
// Fills the hit (bar stays 0); false when the role is not one of the six names.
bool readEventState (const juce::ValueTree& element, RhythmEvent& hit);

juce::ValueTree makeLongFormState (const LongFormSettings& settings);
juce::ValueTree makeOverridesState (const std::vector<LongFormOverride>& overrides);
juce::ValueTree makePatternState (const Pattern& pattern);
juce::ValueTree makeTextureTargetState (const TextureTarget& target, const juce::String& sourceName);
juce::ValueTree makeIdentitySampleState (const SampleIdentity& identity, bool missing);
juce::ValueTree makePathSampleState (const juce::String& path, bool missing);

// The saved pattern, or null when it is absent, too long or holds a hit the pattern refuses.
std::unique_ptr<Pattern> readPatternState (const juce::ValueTree& custom);

// At most 512 overrides that are drawn, suppressed or carry a lock.
std::vector<LongFormOverride> readOverridesState (const juce::ValueTree& custom);

// What the long-form settings fall back on: the restored parameters.
struct LongFormFallbacks
{
    std::uint16_t length = 64; // from the "bars" parameter
    float activity = 0.48f;
    float evolution = 0.2f;
};

LongFormSettings readLongFormState (const juce::ValueTree& longForm, const LongFormFallbacks& fallbacks);

// The saved Texture Target, sanitised.
TextureTarget readTextureTargetState (const juce::ValueTree& element);

// One admitted "SAMPLE" entry: its path as written and, for an exact entry, its identity
// (the identity's path is still the text as written).
struct SampleStateEntry
{
    juce::String path;
    std::optional<SampleIdentity> identity;
};

// The one place that decides whether a restore starts the sample import: only when the state
// names a sound. With none, the empty library and the status the restore sets are already what
// the import would deliver, so there is nothing to import, to wait for or to write to the cache.
inline bool restoreStartsImport (const std::vector<SampleStateEntry>& admittedSamples)
{
    return ! admittedSamples.empty();
}

// The custom element's "version"; below 0 (or absent) reads as 0.
int readStateVersion (const juce::ValueTree& custom);

// True when the path takes at most kMaxSoundPathUnits UTF-16 code units; reads no further.
bool soundPathWithinLimit (const juce::String& path) noexcept;

// The "SAMPLE" children in document order, without empty or overlong paths and rejected
// identities. An overlong path leaves out its one entry, as an unreadable one does: the
// framework's path clean-up costs the square of a path's segments and must never see it.
std::vector<SampleStateEntry> readSampleStates (const juce::ValueTree& custom, int version);

// True when the framework's XML reader, which recurses once per element level, would nest no
// deeper than maxDepth on this text. The scan follows the reader's own tokens (comments,
// processing instructions, CDATA, quoted attribute values, a leading DOCTYPE) and refuses what
// it cannot read the same way, though our writer never produces it: entities other than the
// five named and the numeric ones (the reader parses an unknown entity's name as markup), markup
// it would only read after an error, an instruction followed by text inside an element (the
// reader never gets past it), text cut short, and an attribute value or piece of text with more
// entity references, or whose references cost the reader more, than any our writer writes.
bool xmlNestingWithinLimit (std::string_view text, int maxDepth);

// The framework's clean-up of a path as juce::File does it before making it absolute (its "."
// and ".." removal, then its separator merging), in one pass: the framework's own removes one
// segment at a time and copies the whole path for each doubled separator, the square of the
// length. The result is one that clean-up leaves unchanged, so the framework reads it once.
juce::String cleanedAsFrameworkWould (const juce::String& path);

// The full path of a saved sound path, or empty when it names no absolute path here
// (a Windows path read on Linux, a relative path).
juce::String fullSoundPath (const juce::String& path);

std::shared_ptr<const LongFormRhythmRecipe> makeLongFormRecipe (const RhythmDna& dna,
                                                                const std::vector<LongFormOverride>& overrides,
                                                                const LongFormSettings& settings, std::uint64_t seed);
} // namespace veldmoran
