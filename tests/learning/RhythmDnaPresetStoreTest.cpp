/*
 * Tests the preset store, which saves rhythm models as one file per id in a folder and loads them
 * back, along with its free helpers for id checks, temporary names and atomic replacement. Each
 * fixture test gets a fresh temporary folder and a store rooted there. Tests write files by hand
 * or through the store, then compare loaded models, exact error strings and the folder's sorted
 * listing. Saves write a temporary sibling file and rename it over the target, so several tests
 * check that a failure leaves the old entry intact and no temporary behind. Permission tests skip
 * under root, and one test relies on a Linux proc file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "learning/RhythmDnaPresetStore.h"
#include "model/BuiltInStyles.h"
#include "model/RhythmDnaText.h"
#include "platform/AtomicFile.h"
#include "support/TempFolder.h"

namespace veldmoran
{
namespace
{
namespace fs = std::filesystem;

// Converts a framework file to a standard path through its full path name, so store calls and
// std::filesystem operations see the same location as the fixture's juce::File helpers.
fs::path pathOf (const juce::File& f)
{
    return fs::path (f.getFullPathName ().toStdString ());
}

// Starts from the built-in House model so every preset passes validation, then sets the id and
// name. Load rejects a file whose serialized id differs from its file name, so callers keep the
// two the same.
RhythmDna presetDna (const std::string& id)
{
    auto dna = makeBuiltInRhythmDna (RhythmStyle::House);
    dna.id = id;
    dna.name = "Preset " + id;
    return dna;
}

// Lists only direct children, files and folders alike, and sorts the names so comparisons with
// expected vectors do not depend on directory order. Tests use it to prove that no temporary or
// stray entry remains.
std::vector<std::string> entriesOf (const juce::File& folder)
{
    std::vector<std::string> names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.push_back (f.getFileName ().toStdString ());
    std::sort (names.begin (), names.end ());
    return names;
}

// Member order matters: temp is declared before store, so the folder already exists when the
// store's initializer reads its path.
class PresetStore : public ::testing::Test
{
protected:
    test::TempFolder temp;
    RhythmDnaPresetStore store{pathOf (temp.get ())};

    juce::File file (const juce::String& name) const { return temp.child (name); }
};

// Accepted ids use ASCII letters, digits, '.', '-' and '_', up to 128 characters. '.' and '..' are
// rejected, but '...' and '.hidden' pass. A space, either slash, a non-ASCII byte or an embedded
// NUL fails. The last case uses the length-taking std::string constructor, so the NUL stays inside
// the id instead of ending it.
TEST (PresetId, ValidityTable)
{
    struct Case
    {
        std::string id;
        bool valid;
    };
    const Case cases[] = {
        {"a", true},
        {"groove_1.take-2", true},
        {std::string (128, 'Z'), true},
        {"...", true},
        {".hidden", true},
        {"", false},
        {".", false},
        {"..", false},
        {std::string (129, 'a'), false},
        {"my groove", false},
        {"a/b", false},
        {"a\\b", false},
        {"caf\xc3\xa9", false},
        {std::string ("a\0b", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (isValidPresetId (c.id), c.valid) << "id '" << c.id << "'";
}

TEST_F (PresetStore, PresetPathJoinsIdAndExtension)
{
    EXPECT_EQ (store.presetPath ("abc"), pathOf (temp.get ()) / "abc.rhythmdna");
    // presetPath only joins the folder, the id and the extension and does no validation, so an
    // invalid id still yields a path. Load and save do the checking.
    EXPECT_EQ (store.presetPath ("not valid"), pathOf (temp.get ()) / "not valid.rhythmdna");
}

TEST_F (PresetStore, SaveThenLoadGivesTheSameModel)
{
    const auto dna = presetDna ("house-1");
    // Seeding error with "stale" checks that a successful call clears the out-parameter instead of
    // leaving old text in it.
    std::string error = "stale";
    ASSERT_TRUE (store.save (dna, &error));
    EXPECT_TRUE (error.empty ());
    // The stored bytes must equal the serializer's output exactly, and the folder listing shows
    // that no temporary is left after the rename.
    EXPECT_EQ (file ("house-1.rhythmdna").loadFileAsString ().toStdString (), serializeRhythmDna (dna));
    EXPECT_EQ (entriesOf (temp.get ()), std::vector<std::string>{"house-1.rhythmdna"});

    error = "stale";
    const auto loaded = store.load ("house-1", &error);
    ASSERT_TRUE (loaded.has_value ()) << error;
    EXPECT_TRUE (error.empty ());
    EXPECT_EQ (*loaded, dna);
}

TEST_F (PresetStore, SaveCreatesMissingFoldersAndReplacesCompletely)
{
    // This store is rooted three folders below the temp folder, so the first save has to create a,
    // b and c.
    const RhythmDnaPresetStore deep (pathOf (temp.child ("a/b/c")));
    auto dna = presetDna ("deep");
    dna.name = std::string (200, 'n'); // a long first version
    ASSERT_TRUE (deep.save (dna));
    // Saving the shorter name second checks that the file is replaced whole: bytes left over from
    // the 200-character version would break the exact content comparison.
    dna.name = "short";
    ASSERT_TRUE (deep.save (dna));

    const auto loaded = deep.load ("deep");
    ASSERT_TRUE (loaded.has_value ());
    EXPECT_EQ (loaded->name, "short");
    EXPECT_EQ (temp.child ("a/b/c/deep.rhythmdna").loadFileAsString ().toStdString (), serializeRhythmDna (dna));
    EXPECT_EQ (entriesOf (temp.child ("a/b/c")), std::vector<std::string>{"deep.rhythmdna"});
}

TEST_F (PresetStore, ExtensionInOtherLetterCaseLoads)
{
    ASSERT_TRUE (store.save (presetDna ("upper")));
    // After the extension is renamed to upper case, load still finds the file, so the extension is
    // matched case-insensitively.
    ASSERT_TRUE (file ("upper.rhythmdna").moveFileTo (file ("upper.RHYTHMDNA")));
    std::string error;
    const auto loaded = store.load ("upper", &error);
    ASSERT_TRUE (loaded.has_value ()) << error;
    EXPECT_EQ (loaded->id, "upper");

    // Only the extension's case may differ: the id itself is exact.
    EXPECT_FALSE (store.load ("UPPER", &error).has_value ());
    // rfind at position 0 is a prefix test: the message must begin with the inspect prefix,
    // whatever system text follows.
    EXPECT_EQ (error.rfind ("Unable to inspect preset file: ", 0), 0u) << error;
}

TEST_F (PresetStore, LoadMessages)
{
    std::string error;

    // The id check comes before any file access: even after a matching file is written, an id with
    // a space fails with the same message.
    EXPECT_FALSE (store.load ("My Groove", &error).has_value ());
    EXPECT_EQ (error, "Invalid preset id");
    ASSERT_TRUE (file ("My Groove.rhythmdna").replaceWithText (serializeRhythmDna (presetDna ("x"))));
    EXPECT_FALSE (store.load ("My Groove", &error).has_value ());
    EXPECT_EQ (error, "Invalid preset id");

    EXPECT_FALSE (store.load ("missing", &error).has_value ());
    // Inspection failures carry a fixed prefix plus the system text for the errno: ENOENT for a
    // missing file, and EISDIR for a folder named like a preset.
    EXPECT_EQ (error, "Unable to inspect preset file: " + systemErrorText (ENOENT));

    ASSERT_TRUE (file ("folder.rhythmdna").createDirectory ());
    EXPECT_FALSE (store.load ("folder", &error).has_value ());
    EXPECT_EQ (error, "Unable to inspect preset file: " + systemErrorText (EISDIR));

    ASSERT_TRUE (file ("garbage.rhythmdna").replaceWithText ("not a rhythm model"));
    std::string parserMessage;
    // Running the parser directly captures its own message, and load is expected to pass that text
    // through unchanged rather than wrap it.
    ASSERT_FALSE (parseRhythmDna ("not a rhythm model", &parserMessage).has_value ());
    EXPECT_FALSE (store.load ("garbage", &error).has_value ());
    EXPECT_EQ (error, parserMessage);
    EXPECT_FALSE (error.empty ());

    // A name that is not UTF-8 would over-run the framework's string reader later on.
    auto malformed = serializeRhythmDna (presetDna ("malformed"));
    // Finds the name in the serialized text and overwrites its first six bytes, "Preset", with
    // four raw bytes. Binary-mode fopen writes them as they are, with no text conversion by the
    // framework.
    const auto name = malformed.find ("Preset malformed");
    ASSERT_NE (name, std::string::npos);
    malformed.replace (name, 6, "\xff\xfe\xc0\xaf");
    {
        std::FILE* out = std::fopen (pathOf (file ("malformed.rhythmdna")).c_str (), "wb");
        ASSERT_NE (out, nullptr);
        ASSERT_EQ (std::fwrite (malformed.data (), 1, malformed.size (), out), malformed.size ());
        std::fclose (out);
    }
    EXPECT_FALSE (store.load ("malformed", &error).has_value ());
    EXPECT_EQ (error, "Invalid Vodozu RER identity or resolution");

    // A renamed preset no longer loads: its serialized id differs from its new name.
    ASSERT_TRUE (store.save (presetDna ("original")));
    ASSERT_TRUE (file ("original.rhythmdna").moveFileTo (file ("renamed.rhythmdna")));
    EXPECT_FALSE (store.load ("renamed", &error).has_value ());
    EXPECT_EQ (error, "Preset filename does not match its serialized id");

    // The size was taken from the file system but the content is longer: not a complete read.
    fs::create_symlink ("/proc/self/status", pathOf (file ("proc.rhythmdna")));
    // Load follows the symlink. The test expects a failure for the size mismatch, not for the
    // entry being a link.
    EXPECT_FALSE (store.load ("proc", &error).has_value ());
    EXPECT_EQ (error, "Unable to read complete preset data");

    // A null error pointer is fine.
    EXPECT_FALSE (store.load ("missing").has_value ());
}

TEST_F (PresetStore, UnreadableFileCannotBeOpened)
{
    // Root bypasses permission bits, so clearing them would not block the open and the expectation
    // would fail.
    if (::geteuid () == 0)
        GTEST_SKIP () << "permissions do not apply to root";

    ASSERT_TRUE (store.save (presetDna ("locked")));
    // With every permission bit cleared, the file can still be inspected but not opened. Load gets
    // past inspection and fails at the open, with a message that carries no system text.
    fs::permissions (pathOf (file ("locked.rhythmdna")), fs::perms::none);
    std::string error;
    EXPECT_FALSE (store.load ("locked", &error).has_value ());
    EXPECT_EQ (error, "Unable to open preset file");
}

TEST_F (PresetStore, FourMiBBoundary)
{
    auto text = serializeRhythmDna (presetDna ("big"));
    // maxPresetBytes is 4 MiB, 4194304 bytes. Padding with newlines to exactly that size must
    // still load, so trailing newlines are accepted. One more byte, 4194305 in total, is rejected.
    ASSERT_LT (text.size (), RhythmDnaPresetStore::maxPresetBytes);
    text.append (RhythmDnaPresetStore::maxPresetBytes - text.size (), '\n');
    ASSERT_EQ (text.size (), 4194304u);

    // Writing through the platform helper instead of the store's save lets the test set the file
    // size directly.
    ASSERT_TRUE (writeFileAtomically (pathOf (file ("big.rhythmdna")), text));
    std::string error;
    const auto loaded = store.load ("big", &error);
    EXPECT_TRUE (loaded.has_value ()) << error;

    text.push_back ('\n');
    ASSERT_TRUE (writeFileAtomically (pathOf (file ("big.rhythmdna")), text));
    EXPECT_FALSE (store.load ("big", &error).has_value ());
    EXPECT_EQ (error, "Preset exceeds the 4 MiB safety limit");
}

TEST_F (PresetStore, SaveMessages)
{
    std::string error;

    auto invalid = presetDna ("bad");
    // Zero steps per bar makes validate fail. Its reason is captured so the save message can be
    // checked as a fixed prefix plus that reason.
    invalid.stepsPerBar = 0;
    std::string reason;
    ASSERT_FALSE (invalid.validate (&reason));
    // This store points at a folder that does not exist, and the folder is still missing after the
    // failed save, so validation runs before any folder is created.
    const RhythmDnaPresetStore unborn (pathOf (temp.child ("never")));
    EXPECT_FALSE (unborn.save (invalid, &error));
    EXPECT_EQ (error, "Cannot save invalid Vodozu RER: " + reason);
    EXPECT_FALSE (temp.child ("never").exists ()) << "an invalid model writes nothing";

    // Save rejects bad ids, including the empty one, with a message listing the allowed
    // characters, which is longer than load's message.
    for (const char* id : {"has space", "", "..", "a/b"})
    {
        EXPECT_FALSE (store.save (presetDna (id), &error)) << id;
        EXPECT_EQ (error, "Preset id must contain only ASCII letters, digits, '.', '-', or '_'") << id;
    }

    // An empty directory path gets its own message, distinct from the system errors further down.
    const RhythmDnaPresetStore nowhere (fs::path{});
    EXPECT_FALSE (nowhere.save (presetDna ("ok"), &error));
    EXPECT_EQ (error, "Preset directory is empty");

    ASSERT_TRUE (file ("plain-file").replaceWithText ("x"));
    // A regular file used as a parent folder makes directory creation fail with ENOTDIR, and the
    // message includes that system text.
    const RhythmDnaPresetStore underFile (pathOf (file ("plain-file").getChildFile ("sub")));
    EXPECT_FALSE (underFile.save (presetDna ("ok"), &error));
    EXPECT_EQ (error, "Unable to create preset directory: " + systemErrorText (ENOTDIR));

    // Only the test's own file remains, so none of the failed saves left a folder or a temporary
    // behind.
    EXPECT_EQ (entriesOf (temp.get ()), std::vector<std::string>{"plain-file"});
}

TEST_F (PresetStore, FailedReplaceKeepsTheOldEntryAndLeavesNoTemporaryFile)
{
    // An existing folder in the preset's place cannot be replaced by a file.
    ASSERT_TRUE (file ("blocked.rhythmdna").createDirectory ());
    ASSERT_TRUE (file ("blocked.rhythmdna").getChildFile ("keep").replaceWithText ("old"));

    std::string error;
    // Renaming the temporary onto an existing directory fails with EISDIR, and the message embeds
    // both the number and its text. The folder keeps its content, and the listing shows the
    // temporary was removed.
    EXPECT_FALSE (store.save (presetDna ("blocked"), &error));
    EXPECT_EQ (error, "Unable to atomically replace preset file (system error " + std::to_string (EISDIR) + ": " +
                          systemErrorText (EISDIR) + ")");
    EXPECT_EQ (file ("blocked.rhythmdna").getChildFile ("keep").loadFileAsString (), "old");
    EXPECT_EQ (entriesOf (temp.get ()), std::vector<std::string>{"blocked.rhythmdna"});
}

TEST_F (PresetStore, UnwritableFolderKeepsTheOldPreset)
{
    if (::geteuid () == 0)
        GTEST_SKIP () << "permissions do not apply to root";

    ASSERT_TRUE (store.save (presetDna ("kept")));
    const auto before = file ("kept.rhythmdna").loadFileAsString ();
    // Read and execute but no write on the folder: the existing preset stays readable, but no
    // temporary can be created beside it.
    fs::permissions (pathOf (temp.get ()), fs::perms::owner_read | fs::perms::owner_exec);

    auto changed = presetDna ("kept");
    changed.name = "changed";
    std::string error;
    EXPECT_FALSE (store.save (changed, &error));
    // Permissions are restored before the checks so the temporary folder can be removed
    // afterwards.
    fs::permissions (pathOf (temp.get ()), fs::perms::owner_all);

    EXPECT_EQ (error, "Unable to open temporary preset file for writing");
    EXPECT_EQ (file ("kept.rhythmdna").loadFileAsString (), before);
    EXPECT_EQ (entriesOf (temp.get ()), std::vector<std::string>{"kept.rhythmdna"});
}

TEST (PresetTemporaryPath, FollowsTheTarget)
{
    const fs::path target = "/presets/x.rhythmdna";
    // Two calls on the same target return different names, and each begins with the target path
    // plus ".tmp-", so the temporary sits in the target's folder and the rename stays within one
    // directory.
    const auto a = makeTemporaryPresetPath (target);
    const auto b = makeTemporaryPresetPath (target);
    EXPECT_NE (a, b);
    EXPECT_EQ (a.native ().rfind ("/presets/x.rhythmdna.tmp-", 0), 0u);
}

TEST (PresetTemporaryPath, OnlyOurOwnPatternIsATemporaryName)
{
    struct Case
    {
        std::string name;
        bool ours;
    };
    // A name counts as a temporary only as a valid preset id, then the lower-case
    // ".rhythmdna.tmp-" marker, a decimal number of at most 20 digits that may be negative, '-',
    // and a second number, with nothing after it. So "tmp--5-12" passes. A trailing suffix or
    // space, letters, a plus sign, a third field, 21 digits, an upper-case marker or an empty id
    // fails.
    const Case cases[] = {
        {makeTemporaryPresetPath ("/p/funk-01-dna-1a2b3c4d.rhythmdna").filename ().string (), true},
        {"x.rhythmdna.tmp-123456789-0", true},
        {"x.rhythmdna.tmp--5-12", true},
        {"x.rhythmdna.tmp-12345678901234567890-1", true},
        {"a.rhythmdna.tmp-1-2.rhythmdna.tmp-3-4", true}, // id "a.rhythmdna.tmp-1-2" is valid
        {"x.rhythmdna", false},
        {"x.rhythmdna.tmp-", false},
        {"x.rhythmdna.tmp-12", false},
        {"x.rhythmdna.tmp-12-", false},
        {"x.rhythmdna.tmp--12", false},
        {"x.rhythmdna.tmp-12-3.bak", false},
        {"x.rhythmdna.tmp-12-3 ", false},
        {"x.rhythmdna.tmp-1a-3", false},
        {"x.rhythmdna.tmp-+1-2", false},
        {"x.rhythmdna.tmp-1-2-3", false},
        {"x.rhythmdna.tmp-123456789012345678901-1", false},
        {"x.RHYTHMDNA.tmp-1-2", false},
        {"x.rhythmdna.TMP-1-2", false},
        {"my groove.rhythmdna.tmp-1-2", false},
        {".rhythmdna.tmp-1-2", false},
        {"x.tmp-1-2", false},
        {"notes.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (isTemporaryPresetName (c.name), c.ours) << c.name;
}

TEST_F (PresetStore, SaveRemovesOnlyOurOwnStaleTemporaries)
{
    // Creates a file, or a folder when asked, and backdates it one minute past staleTemporaryAge,
    // so its age is clearly beyond the cleanup threshold.
    const auto aged = [this] (const juce::String& name, bool folder = false)
    {
        const auto f = file (name);
        EXPECT_TRUE (folder ? f.createDirectory ().wasOk () : f.replaceWithText ("left"));
        fs::last_write_time (pathOf (f), fs::file_time_type::clock::now () - staleTemporaryAge - std::chrono::minutes (1));
    };
    aged ("groove.rhythmdna.tmp-123-0");
    aged ("other-id.rhythmdna.tmp--77-41");
    // A save running now in another process keeps its temporary.
    ASSERT_TRUE (file ("busy.rhythmdna.tmp-999-3").replaceWithText ("live"));
    // Near misses and things that are not our files stay, however old.
    const std::vector<std::string> kept = {"busy.rhythmdna.tmp-999-3",
                                           "groove.rhythmdna",
                                           "groove.rhythmdna.tmp-12",
                                           "groove.rhythmdna.tmp-12-3.bak",
                                           "groove.RHYTHMDNA.tmp-1-2",
                                           "my groove.rhythmdna.tmp-1-2",
                                           "notes.txt",
                                           "old.rhythmdna.tmp-5-6",
                                           "saved.rhythmdna",
                                           "target.rhythmdna.tmp-7-8"};
    // These near misses are backdated too, so they survive only because their names do not match
    // the temporary pattern.
    for (const char* name : {"groove.rhythmdna", "groove.rhythmdna.tmp-12", "groove.rhythmdna.tmp-12-3.bak",
                             "groove.RHYTHMDNA.tmp-1-2", "my groove.rhythmdna.tmp-1-2", "notes.txt"})
        aged (name);
    // A folder with a matching name is old, yet it is expected to stay, so the cleanup does not
    // remove directories.
    aged ("old.rhythmdna.tmp-5-6", true);
    ASSERT_TRUE (file ("target").replaceWithText ("not ours"));
    // A matching name that is a symbolic link to a file the test made. Both the link and its
    // target must survive, and the target's text must be unchanged.
    ASSERT_TRUE (file ("target").createSymbolicLink (file ("target.rhythmdna.tmp-7-8"), true));
    fs::last_write_time (pathOf (file ("target")), fs::file_time_type::clock::now () - std::chrono::hours (2));

    // This save runs the cleanup. Of all the entries, only the two backdated regular temporaries
    // are expected to disappear.
    ASSERT_TRUE (store.save (presetDna ("saved")));

    auto expected = kept;
    expected.push_back ("target");
    std::sort (expected.begin (), expected.end ());
    EXPECT_EQ (entriesOf (temp.get ()), expected);
    EXPECT_EQ (file ("busy.rhythmdna.tmp-999-3").loadFileAsString (), "live");
    EXPECT_EQ (file ("target").loadFileAsString (), "not ours");
}

TEST (PresetReplace, MissingTemporaryReportsTheSystemError)
{
    test::TempFolder temp;
    const auto target = temp.child ("t.rhythmdna");
    ASSERT_TRUE (target.replaceWithText ("old"));
    std::string error;
    // The replace helper is called directly with a temporary that does not exist. The rename fails
    // with ENOENT, and the existing target keeps its content.
    EXPECT_FALSE (replacePresetFileAtomically (pathOf (temp.child ("none")), pathOf (target), &error));
    EXPECT_EQ (error, "Unable to atomically replace preset file (system error " + std::to_string (ENOENT) + ": " +
                          systemErrorText (ENOENT) + ")");
    EXPECT_EQ (target.loadFileAsString (), "old");
}

TEST (PresetReplace, FailingFolderSyncAfterTheRenameStillSucceeds)
{
    // The new preset is in place once the rename is done; only its durability is unsure.
    test::TempFolder temp;
    const auto target = temp.child ("groove.rhythmdna");
    const auto temporary = temp.child ("groove.rhythmdna.tmp-1-1");
    ASSERT_TRUE (target.replaceWithText ("old"));
    ASSERT_TRUE (temporary.replaceWithText ("new"));
    std::string error;
    // The counter is static so the lambda can reach it without a capture. It is reset here so each
    // run starts from zero.
    static int syncCalls;
    syncCalls = 0;

    // The fourth argument stands in for the folder sync. Even though it returns EIO after the
    // rename, the call reports success with an empty error, because the new content is already in
    // place.
    EXPECT_TRUE (replacePresetFileAtomically (pathOf (temporary), pathOf (target), &error,
                                              [] (const std::filesystem::path&)
                                              {
                                                  ++syncCalls;
                                                  return EIO;
                                              }));
    // Exactly one call shows that the folder is synced once, after the rename.
    EXPECT_EQ (syncCalls, 1);
    EXPECT_EQ (error, "");
    EXPECT_EQ (target.loadFileAsString (), "new");
    EXPECT_FALSE (temporary.exists ());
}
} // namespace
} // namespace veldmoran
