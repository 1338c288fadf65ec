/*
 * Stores and loads RhythmDna presets as one text file per id in a single folder. load checks the
 * id, finds the file (the extension may be in any ASCII letter case), bounds its size, reads it
 * whole, parses it and requires the parsed id to equal the requested one. save checks the model
 * and id, creates the folder, removes stale temporaries left by killed saves, writes the
 * serialized text durably to a temporary beside the target and renames it over the target.
 * Failures report their text through the optional error string, which both methods clear on
 * success.
 */
#include "learning/RhythmDnaPresetStore.h"

#include "model/RhythmDnaText.h"
#include "platform/AsciiCase.h"
#include "platform/AtomicFile.h"

#include <cstdio>
#include <memory>
#include <system_error>

namespace veldmoran
{
namespace
{
constexpr std::string_view presetExtension = ".rhythmdna";

// The bytes a preset id may hold; '/' and '\' are not among them, so an id can never name a path
// in another folder.
bool isIdByte (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// The preset file of an id. A file saved on a case-insensitive system may carry the extension
// in other letter case; on a case-sensitive one we open the file that exists.
std::filesystem::path existingPresetPath (const std::filesystem::path& folder, const std::filesystem::path& exact,
                                          std::string_view id)
{
    std::error_code ec;
    const auto status = std::filesystem::symlink_status (exact, ec);
    if (status.type () != std::filesystem::file_type::not_found)
        return exact; // present, or an error the size query will report

    std::filesystem::path best;
    ec.clear ();
    // A directory iteration error just ends the search, and the exact path comes back so that the
    // size query in load reports the failure.
    for (std::filesystem::directory_iterator it (folder, ec), end; !ec && it != end; it.increment (ec))
    {
        const auto name = it->path ().filename ().string ();

        // Only names whose first bytes equal the id exactly and whose length is id plus extension
        // qualify: for id "funk", "funk.RhythmDNA" passes while "Funk.rhythmdna" does not, since
        // only the extension's case may differ.
        if (name.size () != id.size () + presetExtension.size () || name.compare (0, id.size (), id) != 0)
            continue;

        // Lowest name first, so the choice does not depend on the directory order.
        if (bytesEqualIgnoringAsciiCase (std::string_view (name).substr (id.size ()), presetExtension) &&
            (best.empty () || name < best.filename ().string ()))
            best = it->path ();
    }

    return best.empty () ? exact : best;
}

// Sets the error text and gives the empty result, so each failure in load is a single return.
std::optional<RhythmDna> noDna (std::string* error, std::string text)
{
    setErrorText (error, text);
    return std::nullopt;
}

// unique_ptr calls its deleter only for a non-null pointer, so fclose never receives null.
struct FileCloser
{
    void operator() (std::FILE* f) const noexcept { std::fclose (f); }
};
} // namespace

bool isValidPresetId (std::string_view id)
{
    // "." and ".." are made only of id bytes, so the byte loop alone would accept them; they are
    // refused by name.
    if (id.empty () || id.size () > RhythmDnaPresetStore::maxIdBytes || id == "." || id == "..")
        return false;

    for (const char c : id)
        if (!isIdByte (c))
            return false;

    return true;
}

RhythmDnaPresetStore::RhythmDnaPresetStore (std::filesystem::path folder) : presetFolder (std::move (folder))
{
}

std::filesystem::path RhythmDnaPresetStore::presetPath (std::string_view id) const
{
    std::string name (id);
    name += presetExtension;
    return presetFolder / name;
}

std::optional<RhythmDna> RhythmDnaPresetStore::load (std::string_view id, std::string* error) const
{
    if (!isValidPresetId (id))
        return noDna (error, "Invalid preset id");

    const auto path = existingPresetPath (presetFolder, presetPath (id), id);

    std::error_code ec;
    const auto size = std::filesystem::file_size (path, ec);
    if (ec)
        return noDna (error, "Unable to inspect preset file: " + ec.message ());

    // The size is checked before the buffer is allocated, so an oversized file is never read into
    // memory.
    if (size > maxPresetBytes)
        return noDna (error, "Preset exceeds the 4 MiB safety limit");

    std::unique_ptr<std::FILE, FileCloser> file (std::fopen (path.c_str (), "rb"));
    if (file == nullptr)
        return noDna (error, "Unable to open preset file");

    std::string text (static_cast<std::size_t> (size), '\0');
    const auto got = text.empty () ? 0 : std::fread (text.data (), 1, text.size (), file.get ());
    // One byte past the expected size must read nothing: a file that grew from 100 to 120 bytes
    // yields 100 bytes and then 1 extra, and is refused.
    char extra = 0;

    // The file may have changed since its size was taken: refuse a short or a longer read.
    if (got != text.size () || std::fread (&extra, 1, 1, file.get ()) != 0)
        return noDna (error, "Unable to read complete preset data");

    file.reset ();

    std::string parseError;
    auto dna = parseRhythmDna (text, &parseError);
    if (!dna)
        return noDna (error, parseError);

    // A file renamed or copied under another id parses but is refused here.
    if (dna->id != id)
        return noDna (error, "Preset filename does not match its serialized id");

    if (error != nullptr)
        error->clear ();
    return dna;
}

bool RhythmDnaPresetStore::save (const RhythmDna& dna, std::string* error) const
{
    std::string reason;
    if (!dna.validate (&reason))
        return failWithText (error, "Cannot save invalid Vodozu RER: " + reason);

    if (!isValidPresetId (dna.id))
        return failWithText (error, "Preset id must contain only ASCII letters, digits, '.', '-', or '_'");

    // An empty folder would make presetPath a bare name resolved against the current directory.
    if (presetFolder.empty ())
        return failWithText (error, "Preset directory is empty");

    std::error_code ec;
    std::filesystem::create_directories (presetFolder, ec);
    if (ec)
        return failWithText (error, "Unable to create preset directory: " + ec.message ());

    // Our own leftovers from killed saves would otherwise stay for ever.
    removeStaleTemporaryPresets (presetFolder);

    const auto text = serializeRhythmDna (dna);
    if (text.empty ())
        return failWithText (error, "Vodozu RER serializer rejected the preset");

    const auto target = presetPath (dna.id);
    const auto temporary = makeTemporaryPresetPath (target);

    AtomicWriteError writeError;
    if (!writeFileDurably (temporary, text, &writeError))
    {
        if (writeError.step == AtomicWriteStep::createTemporary)
            return failWithText (error, "Unable to open temporary preset file for writing");
        return failWithText (error, "Unable to write complete preset data");
    }

    // Only a failed rename removes the temporary here; replacePresetFileAtomically has already set
    // the error text.
    if (!replacePresetFileAtomically (temporary, target, error))
    {
        std::error_code ignored;
        std::filesystem::remove (temporary, ignored);
        return false;
    }

    if (error != nullptr)
        error->clear ();
    return true;
}

std::filesystem::path makeTemporaryPresetPath (const std::filesystem::path& target)
{
    return makeTemporaryPathFor (target);
}

bool isTemporaryPresetName (std::string_view name)
{
    constexpr std::string_view marker = ".rhythmdna.tmp-";
    // rfind takes the last marker, and the part before it must be a valid id:
    // "kick-1a2b3c4d.rhythmdna.tmp--42-7" splits into id "kick-1a2b3c4d" and rest "-42-7".
    const auto at = name.rfind (marker);
    if (at == std::string_view::npos || !isValidPresetId (name.substr (0, at)))
        return false;

    // Then a signed decimal, "-" and a decimal, nothing else.
    auto rest = name.substr (at + marker.size ());
    // Consumes a run of 1 to 20 decimal digits from rest; 20 digits hold the largest 64-bit
    // unsigned value.
    const auto digits = [&rest]
    {
        std::size_t n = 0;
        while (n < rest.size () && rest[n] >= '0' && rest[n] <= '9')
            ++n;
        rest.remove_prefix (n);
        return n >= 1 && n <= 20;
    };
    // An optional '-' signs the first number: in the example "-42-7" loses it, then "42", "-" and
    // "7" are consumed, leaving nothing, so the name is accepted.
    if (!rest.empty () && rest.front () == '-')
        rest.remove_prefix (1);
    if (!digits () || rest.empty () || rest.front () != '-')
        return false;
    rest.remove_prefix (1);
    return digits () && rest.empty ();
}

void removeStaleTemporaryPresets (const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now ();
    for (fs::directory_iterator it (folder, ec), end; !ec && it != end; it.increment (ec))
    {
        std::error_code entryError;
        // symlink_status looks at the entry itself, so a symlink carrying a temporary's name is
        // left alone rather than followed.
        if (!isTemporaryPresetName (it->path ().filename ().native ()) ||
            it->symlink_status (entryError).type () != fs::file_type::regular)
            continue;
        const auto written = fs::last_write_time (it->path (), entryError);
        // Removed only when the write time was read and lies at least staleTemporaryAge back; any
        // failure skips just that entry.
        if (!entryError && now - written >= staleTemporaryAge)
            fs::remove (it->path (), entryError);
    }
}

bool replacePresetFileAtomically (const std::filesystem::path& temporary, const std::filesystem::path& target,
                                  std::string* error, FolderSyncStep syncStep)
{
    AtomicWriteError replaceError;
    if (replaceFileAtomically (temporary, target, &replaceError, syncStep))
        return true;

    return failWithText (error, "Unable to atomically replace preset file (system error " +
                                    std::to_string (replaceError.errorNumber) + ": " + replaceError.systemText () +
                                    ")");
}
} // namespace veldmoran
