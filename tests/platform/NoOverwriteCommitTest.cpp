#include <gtest/gtest.h>

#include "platform/CheckedFileOutputStream.h"
#include "platform/NoOverwriteCommit.h"
#include "support/TempFolder.h"

#include <cerrno>
#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veldmoran
{
namespace
{
std::filesystem::path pathOf (const juce::File& f)
{
    return std::filesystem::path (f.getFullPathName().toStdString());
}

using Commit = std::function<bool (const std::filesystem::path&, const std::filesystem::path&, AtomicWriteError*)>;

struct CommitWay
{
    const char* name;
    Commit commit;
};

const CommitWay commitWays[] {
    { "rename without replace", [] (auto& a, auto& b, auto* e) { return commitFileWithoutOverwrite (a, b, e); } },
    { "hard link", [] (auto& a, auto& b, auto* e) { return commitFileByHardLink (a, b, e); } },
};

TEST (NoOverwriteCommit, MovesTheTemporaryToAFreeName)
{
    for (const auto& way : commitWays)
    {
        SCOPED_TRACE (way.name);
        test::TempFolder folder;
        const auto temporary = folder.child ("t.tmp");
        const auto target = folder.child ("out.wav");
        ASSERT_TRUE (temporary.replaceWithText ("new"));
        AtomicWriteError error;
        error.errorNumber = 99;
        EXPECT_TRUE (way.commit (pathOf (temporary), pathOf (target), &error));
        EXPECT_EQ (error.errorNumber, 0);
        EXPECT_FALSE (temporary.exists());
        EXPECT_EQ (target.loadFileAsString(), "new");
        EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}

TEST (NoOverwriteCommit, NeverReplacesAFileThatIsThere)
{
    for (const auto& way : commitWays)
    {
        SCOPED_TRACE (way.name);
        test::TempFolder folder;
        const auto temporary = folder.child ("t.tmp");
        const auto target = folder.child ("out.wav");
        ASSERT_TRUE (temporary.replaceWithText ("new"));
        ASSERT_TRUE (target.replaceWithText ("someone else's"));
        AtomicWriteError error;
        EXPECT_FALSE (way.commit (pathOf (temporary), pathOf (target), &error));
        EXPECT_EQ (error.errorNumber, EEXIST);
        EXPECT_EQ (error.step, AtomicWriteStep::replaceTarget);
        EXPECT_EQ (target.loadFileAsString(), "someone else's");
        EXPECT_EQ (temporary.loadFileAsString(), "new"); // left to the caller
    }
}

TEST (NoOverwriteCommit, AMissingTemporaryFails)
{
    test::TempFolder folder;
    AtomicWriteError error;
    EXPECT_FALSE (commitFileWithoutOverwrite (pathOf (folder.child ("none")), pathOf (folder.child ("out")), &error));
    EXPECT_EQ (error.errorNumber, ENOENT);
    EXPECT_FALSE (folder.child ("out").exists());
}

TEST (CheckedFileOutputStream, WritesSeeksAndFinishes)
{
    test::TempFolder folder;
    const auto file = folder.child ("data.bin");
    {
        CheckedFileOutputStream out (pathOf (file), 8);
        ASSERT_TRUE (out.openedOk());
        EXPECT_TRUE (out.write ("abc", 3));
        EXPECT_TRUE (out.write ("0123456789", 10)); // larger than the buffer: written through
        EXPECT_TRUE (out.write ("xyz", 3));
        EXPECT_EQ (out.getPosition(), 16);
        EXPECT_TRUE (out.setPosition (1));
        EXPECT_TRUE (out.write ("B", 1));
        EXPECT_TRUE (out.setPosition (16));
        EXPECT_TRUE (out.write ("!", 1));
        EXPECT_TRUE (out.finish());
        EXPECT_FALSE (out.hasFailed());
    }
    EXPECT_EQ (file.loadFileAsString(), "aBc0123456789xyz!");
}

TEST (CheckedFileOutputStream, RefusesAnExistingFile)
{
    test::TempFolder folder;
    const auto file = folder.child ("there");
    ASSERT_TRUE (file.replaceWithText ("keep"));
    CheckedFileOutputStream out (pathOf (file));
    EXPECT_FALSE (out.openedOk());
    EXPECT_EQ (out.getErrorNumber(), EEXIST);
    EXPECT_FALSE (out.write ("x", 1));
    EXPECT_FALSE (out.finish());
    EXPECT_EQ (file.loadFileAsString(), "keep");
}

// A file-size limit in a child process: the write that crosses it fails (SIGXFSZ ignored, so
// the call returns EFBIG instead of ending the process).
TEST (CheckedFileOutputStream, AFailureOfTheLastBufferedBytesMakesFinishFail)
{
    test::TempFolder folder;
    const auto file = folder.child ("limited.bin");
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        ::signal (SIGXFSZ, SIG_IGN);
        rlimit limit { 1000, 1000 };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        CheckedFileOutputStream out (pathOf (file), 4096);
        char block[100] {};
        bool writesOk = true;
        for (int i = 0; i < 12; ++i) // 1200 bytes, all still in the buffer
            writesOk = writesOk && out.write (block, sizeof (block));
        const bool finished = out.finish();
        // Exit code: 0 when every write was buffered and finish reported the failure.
        ::_exit (writesOk && ! finished && out.getErrorNumber() == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);
    EXPECT_EQ (file.getSize(), 1000);
}
} // namespace
} // namespace veldmoran
