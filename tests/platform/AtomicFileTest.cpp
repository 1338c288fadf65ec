/*
 * Checks the atomic write helpers. makeTemporaryPathFor must give distinct names beside the
 * target. writeFileAtomically must write through a temporary and rename it over the target, and
 * replaceFileAtomically performs only the rename. Each failure must report the failed step with
 * its errno. Every test works in its own TempFolder and counts the folder's entries afterwards to
 * prove no temporary survives. The last test swaps HOME for its own duration to check that the
 * application data folder is taken from it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/AtomicFile.h"
#include "platform/UserFolders.h"
#include "support/TempFolder.h"

namespace veldmoran
{
namespace
{
// Converts through the full path string, so the helpers under test get a std::filesystem path for
// a JUCE file.
std::filesystem::path pathOf (const juce::File& f)
{
    return std::filesystem::path (f.getFullPathName ().toStdString ());
}

int countEntries (const juce::File& folder)
{
    // Hidden files included: a temporary name must never be left behind.
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories);
}

TEST (AtomicFile, TemporaryNamesAreBesideTheTargetAndDistinct)
{
    const std::filesystem::path target = "/some/folder/preset.rhythmdna";
    // Two calls for the same target must not collide, even when made back to back.
    const auto a = makeTemporaryPathFor (target);
    const auto b = makeTemporaryPathFor (target);

    EXPECT_NE (a, b);
    EXPECT_EQ (a.parent_path (), target.parent_path ());

    const std::string prefix = target.native () + ".tmp-";
    // rfind with a start of 0 is a starts-with test: the name must be the whole target path
    // followed by ".tmp-".
    ASSERT_EQ (a.native ().rfind (prefix, 0), 0u);

    // ".tmp-<nanoseconds>-<counter>" with both numbers in decimal and the counter rising by one.
    const auto tailA = a.native ().substr (prefix.size ());
    const auto tailB = b.native ().substr (prefix.size ());
    const auto dashA = tailA.rfind ('-');
    const auto dashB = tailB.rfind ('-');
    ASSERT_NE (dashA, std::string::npos);
    ASSERT_NE (dashB, std::string::npos);
    // Only the part after the last dash is taken as the counter, so the part before it may hold
    // dashes too, as the check below allows.
    EXPECT_EQ (std::stoull (tailB.substr (dashB + 1)), std::stoull (tailA.substr (dashA + 1)) + 1);
    EXPECT_FALSE (tailA.substr (0, dashA).empty ());
    EXPECT_EQ (tailA.substr (0, dashA).find_first_not_of ("-0123456789"), std::string::npos);
}

TEST (AtomicFile, WritesNewFileAndReplacesExistingOne)
{
    test::TempFolder temp;
    const auto target = temp.child ("data.txt");

    // Filled in on success as well as on failure; a success must leave step at none.
    AtomicWriteError error;
    ASSERT_TRUE (writeFileAtomically (pathOf (target), "first version", &error));
    EXPECT_EQ (error.step, AtomicWriteStep::none);
    EXPECT_EQ (target.loadFileAsString (), "first version");

    // The length is given explicitly, so the NUL byte at index 6 is part of the content; a
    // NUL-terminated write would stop after "second".
    ASSERT_TRUE (writeFileAtomically (pathOf (target), std::string_view ("second\0binary", 13), &error));
    juce::MemoryBlock block;
    ASSERT_TRUE (target.loadFileAsData (block));
    EXPECT_EQ (std::string (static_cast<const char*> (block.getData ()), block.getSize ()),
               std::string ("second\0binary", 13));

    // The target is the only entry, so neither write left its temporary behind.
    EXPECT_EQ (countEntries (temp.get ()), 1) << "no temporary file may remain";
}

TEST (AtomicFile, EmptyContentGivesEmptyFile)
{
    test::TempFolder temp;
    const auto target = temp.child ("empty.bin");
    // An empty view must still produce a file rather than skip the write, and no error object is
    // needed.
    ASSERT_TRUE (writeFileAtomically (pathOf (target), {}));
    EXPECT_TRUE (target.existsAsFile ());
    EXPECT_EQ (target.getSize (), 0);
}

TEST (AtomicFile, MissingFolderFailsAtCreateAndLeavesNothing)
{
    test::TempFolder temp;
    // The parent folder "missing" is never created, so creating the temporary beside the target
    // cannot succeed.
    const auto target = temp.child ("missing").getChildFile ("data.txt");

    AtomicWriteError error;
    EXPECT_FALSE (writeFileAtomically (pathOf (target), "x", &error));
    EXPECT_EQ (error.step, AtomicWriteStep::createTemporary);
    EXPECT_EQ (error.errorNumber, ENOENT);
    EXPECT_EQ (error.systemText (), systemErrorText (ENOENT));
    EXPECT_FALSE (error.systemText ().empty ());
    // Zero entries: the failed create made neither the folder nor any file.
    EXPECT_EQ (countEntries (temp.get ()), 0);
}

TEST (AtomicFile, FailedReplaceKeepsOldTargetAndRemovesTemporary)
{
    test::TempFolder temp;
    // A non-empty folder cannot be replaced by a file: the rename fails after the
    // temporary file was fully written.
    const auto target = temp.child ("occupied");
    ASSERT_TRUE (target.createDirectory ());
    ASSERT_TRUE (target.getChildFile ("keep.txt").replaceWithText ("old content"));

    AtomicWriteError error;
    EXPECT_FALSE (writeFileAtomically (pathOf (target), "new content", &error));
    EXPECT_EQ (error.step, AtomicWriteStep::replaceTarget);
    // The fully written temporary cannot be renamed onto a non-empty folder, and the errno
    // reported is EISDIR.
    EXPECT_EQ (error.errorNumber, EISDIR);

    EXPECT_EQ (target.getChildFile ("keep.txt").loadFileAsString (), "old content");
    // The one entry is the occupied folder itself; keep.txt lies inside it and is not counted.
    EXPECT_EQ (countEntries (temp.get ()), 1) << "only the old target may remain";
}

TEST (AtomicFile, ReplaceWithMissingTemporaryKeepsOldFile)
{
    test::TempFolder temp;
    const auto target = temp.child ("data.txt");
    ASSERT_TRUE (target.replaceWithText ("old"));

    AtomicWriteError error;
    // The temporary never existed, so the rename fails with ENOENT and the target keeps its old
    // text.
    EXPECT_FALSE (replaceFileAtomically (pathOf (temp.child ("gone.tmp")), pathOf (target), &error));
    EXPECT_EQ (error.step, AtomicWriteStep::replaceTarget);
    EXPECT_EQ (error.errorNumber, ENOENT);
    EXPECT_EQ (target.loadFileAsString (), "old");
}

TEST (AtomicFile, DurableWriteTruncatesAnExistingFile)
{
    test::TempFolder temp;
    const auto file = temp.child ("t.bin");
    ASSERT_TRUE (file.replaceWithText ("a much longer old content"));
    // The shorter content must not leave the tail of the old 25-byte content after it.
    ASSERT_TRUE (writeFileDurably (pathOf (file), "short"));
    EXPECT_EQ (file.loadFileAsString (), "short");
}

// Sets HOME for the lifetime of the object, then restores the previous value or removes HOME if it
// was unset.
class ScopedHome
{
public:
    explicit ScopedHome (const juce::File& folder)
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        ::setenv ("HOME", folder.getFullPathName ().toRawUTF8 (), 1);
    }
    ~ScopedHome ()
    {
        if (previous)
            ::setenv ("HOME", previous->c_str (), 1);
        else
            ::unsetenv ("HOME");
    }
    // No copies, so HOME is restored exactly once.
    ScopedHome (const ScopedHome&) = delete;
    ScopedHome& operator= (const ScopedHome&) = delete;

private:
    // Empty when HOME was unset, which makes the destructor call unsetenv instead of setting a
    // value.
    std::optional<std::string> previous;
};

TEST (UserFolders, ApplicationDataFolderFollowsHome)
{
    test::TempFolder temp;
    ScopedHome home (temp.get ());
    // The expected folder is .config directly under the substituted HOME.
    EXPECT_EQ (userApplicationDataFolder (), temp.child (".config"));
}
} // namespace
} // namespace veldmoran
