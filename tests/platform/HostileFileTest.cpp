/*
 * Runs the file helpers against entries that are not plain files: pipes, folders, symbolic links
 * that resolve or dangle, files cut short while open, names that are not valid UTF-8, and
 * directory links that loop back up the tree. The HostileFiles fixture gives every test a fresh
 * temporary folder and turns names in it into native path strings. Results are checked case by
 * case, so a failure names the entry that caused it.
 */
#include <gtest/gtest.h>

#include "platform/AtomicFile.h"
#include "platform/FolderWalk.h"
#include "platform/RegularFile.h"
#include "support/HostileFiles.h"
#include "support/TempFolder.h"

#include <cerrno>
#include <filesystem>
#include <map>

#include <sys/stat.h>

namespace veldmoran
{
namespace
{
class HostileFiles : public ::testing::Test
{
protected:
    test::TempFolder temp;

    // Full native path of a name inside the fixture's folder, the form the C-string helpers take.
    std::string native (const juce::String& name) const { return temp.child (name).getFullPathName ().toStdString (); }
    std::string root () const { return temp.get ().getFullPathName ().toStdString (); }
};

TEST_F (HostileFiles, OnlyRegularFilesOpenAndNothingBlocks)
{
    ASSERT_TRUE (test::writeBytes (native ("plain.txt"), "abc"));
    ASSERT_EQ (::mkfifo (native ("pipe").c_str (), 0600), 0);
    std::filesystem::create_symlink (native ("plain.txt"), native ("link"));
    std::filesystem::create_symlink (native ("nowhere"), native ("dangling"));
    ASSERT_TRUE (temp.child ("folder").createDirectory ());

    struct Case
    {
        const char* name;
        bool regular;
        WholeFileRead whole;
    };
    // Only entries that resolve to a regular file read as ok. A pipe or a folder reports
    // readFailed, while a dangling link or a missing name reports cannotOpen.
    const Case cases[] = {
        {"plain.txt", true, WholeFileRead::ok},
        {"link", true, WholeFileRead::ok}, // followed to its regular file
        {"pipe", false, WholeFileRead::readFailed},
        {"folder", false, WholeFileRead::readFailed},
        {"dangling", false, WholeFileRead::cannotOpen},
        {"missing", false, WholeFileRead::cannotOpen},
    };

    // A faulty open of the pipe would block until a writer comes; the guard turns that into a failure.
    test::PipeUnblocker unblocker (native ("pipe"), 20);
    for (const auto& c : cases)
    {
        const auto path = native (c.name);
        EXPECT_EQ (isRegularFile (path.c_str ()), c.regular) << c.name;
        EXPECT_EQ (RegularFileInputStream::open (path.c_str ()) != nullptr, c.regular) << c.name;
        // Seeded with text so the test can see that every failed read leaves the output empty
        // rather than untouched.
        std::string bytes = "left over";
        EXPECT_EQ (readWholeRegularFile (path.c_str (), bytes), c.whole) << c.name;
        EXPECT_EQ (bytes, c.whole == WholeFileRead::ok ? "abc" : "") << c.name;
    }
    unblocker.disarm ();
    // The guard never had to step in, so no open of the pipe blocked.
    EXPECT_FALSE (unblocker.usedForce ());
}

TEST_F (HostileFiles, StreamNotesReadsPastTheEnd)
{
    ASSERT_TRUE (test::writeBytes (native ("ten"), "0123456789"));
    auto stream = RegularFileInputStream::open (native ("ten").c_str ());
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (stream->getTotalLength (), 10);

    char buffer[8] = {};
    ASSERT_TRUE (stream->setPosition (4));
    // Starting at 4, six bytes reach exactly offset 10, the end of the file.
    EXPECT_EQ (stream->read (buffer, 6), 6);
    EXPECT_EQ (std::string (buffer, 6), "456789");
    EXPECT_FALSE (stream->hasReadPastEnd ()) << "ending exactly at the end is not past it";
    EXPECT_TRUE (stream->isExhausted ());

    ASSERT_TRUE (stream->setPosition (8));
    // From offset 8 only two of the four requested bytes exist, and that shortfall sets the
    // past-end flag.
    EXPECT_EQ (stream->read (buffer, 4), 2);
    EXPECT_TRUE (stream->hasReadPastEnd ());
    // Cleared, so the next check shows that a read starting beyond the end sets the flag again on
    // its own.
    stream->clearReadPastEnd ();
    // Positioning beyond the end is accepted; only the read that follows returns nothing.
    ASSERT_TRUE (stream->setPosition (100));
    EXPECT_EQ (stream->read (buffer, 1), 0);
    EXPECT_TRUE (stream->hasReadPastEnd ());
    // Running out of data is not a read error; the two flags are kept apart.
    EXPECT_FALSE (stream->hasReadError ());
}

TEST_F (HostileFiles, StreamEndsWhereAFileCutShortSinceOpeningEnds)
{
    ASSERT_TRUE (test::writeBytes (native ("ten"), "0123456789"));
    auto stream = RegularFileInputStream::open (native ("ten").c_str ());
    ASSERT_NE (stream, nullptr);
    // The file shrinks to 6 bytes after the stream was opened with a length of 10.
    std::filesystem::resize_file (native ("ten"), 6);

    char buffer[8] = {};
    ASSERT_TRUE (stream->setPosition (4));
    // Only offsets 4 and 5 remain, so two bytes come back and the stream counts as exhausted.
    EXPECT_EQ (stream->read (buffer, 4), 2);
    EXPECT_EQ (std::string (buffer, 2), "45");
    EXPECT_TRUE (stream->hasReadPastEnd ());
    EXPECT_TRUE (stream->isExhausted ());
    // The total length follows the file's new size, not the size seen at opening.
    EXPECT_EQ (stream->getTotalLength (), 6);
    // A read past the end changes nothing.
    ASSERT_TRUE (stream->setPosition (100));
    EXPECT_EQ (stream->read (buffer, 1), 0);
    EXPECT_EQ (stream->getTotalLength (), 6);
}

TEST_F (HostileFiles, FolderWalkReportsEveryKindOfEntry)
{
    const auto base = root ();
    ASSERT_TRUE (test::writeBytes (base + "/a.wav", "x"));
    ASSERT_TRUE (test::writeBytes (base + "/.hidden.wav", "x"));
    ASSERT_TRUE (test::writeBytes (base + "/caf\xe9.wav", "x"));
    ASSERT_TRUE (test::writeBytes (base + "/line\nfeed.wav", "x"));
    ASSERT_EQ (::mkfifo ((base + "/pipe.wav").c_str (), 0600), 0);
    std::filesystem::create_symlink (base + "/nowhere.wav", base + "/dangling.wav");
    std::filesystem::create_directories (base + "/sub/deeper");
    ASSERT_TRUE (test::writeBytes (base + "/sub/deeper/b.wav", "x"));
    std::filesystem::create_directories (base + "/\xe9t\xe9");
    ASSERT_TRUE (test::writeBytes (base + "/\xe9t\xe9/c.wav", "x"));
    // Two links back up the tree: a walk that followed them would never end.
    std::filesystem::create_directory_symlink (base, base + "/sub/up");
    std::filesystem::create_directory_symlink (base + "/sub", base + "/sub/deeper/loop");

    struct Seen
    {
        FolderEntryKind kind;
        bool utf8;
        juce::String text;
        int times = 0;
    };
    std::map<std::string, Seen> seen;
    walkFolderFiles (temp.get (),
                     [&] (const FolderEntry& e)
                     {
                         auto& s = seen[e.nativePath.substr (base.size ())];
                         // times carries over from any earlier visit of the same path, so a
                         // repeated visit shows as a count above one.
                         s = {e.kind, e.nameIsUtf8, e.path, s.times + 1};
                         return true;
                     });

    struct Expected
    {
        std::string relative;
        FolderEntryKind kind;
        bool utf8;
    };
    // Folders are not reported themselves; files, the pipe and the dangling link are. Names
    // holding a byte that is not valid UTF-8 report nameIsUtf8 false and an empty path text.
    const Expected expected[] = {
        {"/a.wav", FolderEntryKind::regularFile, true},
        {"/.hidden.wav", FolderEntryKind::regularFile, true},
        {"/caf\xe9.wav", FolderEntryKind::regularFile, false},
        {"/line\nfeed.wav", FolderEntryKind::regularFile, true},
        {"/pipe.wav", FolderEntryKind::otherFile, true},
        {"/dangling.wav", FolderEntryKind::missing, true},
        {"/sub/deeper/b.wav", FolderEntryKind::regularFile, true},
        {"/\xe9t\xe9/c.wav", FolderEntryKind::regularFile, false},
    };
    // Equal sizes with every expected entry found means nothing else was reported, the two
    // directory links included.
    EXPECT_EQ (seen.size (), std::size (expected));
    for (const auto& e : expected)
    {
        const auto it = seen.find (e.relative);
        ASSERT_NE (it, seen.end ()) << e.relative;
        EXPECT_EQ (it->second.kind, e.kind) << e.relative;
        EXPECT_EQ (it->second.utf8, e.utf8) << e.relative;
        EXPECT_EQ (it->second.times, 1) << e.relative;
        const auto full = base + e.relative;
        EXPECT_EQ (it->second.text, e.utf8 ? juce::String::fromUTF8 (full.data (), (int)full.size ()) : juce::String ())
            << e.relative;
    }

    int visits = 0;
    // The visitor returns false on its third call, and the count proves no fourth call followed.
    walkFolderFiles (temp.get (), [&] (const FolderEntry&) { return ++visits < 3; });
    EXPECT_EQ (visits, 3) << "false from the visitor ends the walk";
}

// Passed to replaceFileAtomically as its sync step; it reports EIO for every path.
int failingSync (const std::filesystem::path&)
{
    return EIO;
}

TEST_F (HostileFiles, ReplaceSucceedsOnceTheRenameSucceeded)
{
    const auto target = std::filesystem::path (native ("target"));
    const auto temporary = std::filesystem::path (native ("target.tmp"));
    ASSERT_TRUE (test::writeBytes (target.native (), "old"));
    ASSERT_TRUE (test::writeBytes (temporary.native (), "new"));

    // Preset to a failure so the test can see that success resets it to none.
    AtomicWriteError error{AtomicWriteStep::writeTemporary, 5};
    // The sync failure after a successful rename does not make the call fail: the new content is
    // already in place.
    EXPECT_TRUE (replaceFileAtomically (temporary, target, &error, failingSync));
    EXPECT_EQ (error.step, AtomicWriteStep::none);
    EXPECT_EQ (test::readBytes (target.native ()), "new");
    EXPECT_FALSE (std::filesystem::exists (temporary));

    // A failed rename still fails, and the sync step is not what decides.
    EXPECT_FALSE (replaceFileAtomically (temporary, target, &error, failingSync));
    EXPECT_EQ (error.step, AtomicWriteStep::replaceTarget);
    EXPECT_EQ (error.errorNumber, ENOENT);
}
} // namespace
} // namespace veldmoran
