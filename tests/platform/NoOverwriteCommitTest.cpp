#include <gtest/gtest.h>

#include "platform/CheckedFileOutputStream.h"
#include "platform/NoOverwriteCommit.h"
#include "support/TempFolder.h"

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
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

namespace veldmoran
{
namespace
{
// The sync calls of one stream, kept in order; a stop turns on after a chosen number of calls,
// and one kind of call can be made to fail.
struct StepLog
{
    struct Call
    {
        FileSyncKind kind;
        juce::int64 offset, bytes, fileSize;
    };
    std::vector<Call> calls;
    std::size_t stopAfter = SIZE_MAX;
    int failAwaitWith = 0;

    static inline StepLog* active = nullptr;

    static int step (int fd, FileSyncKind kind, juce::int64 offset, juce::int64 bytes)
    {
        struct stat info {};
        ::fstat (fd, &info);
        active->calls.push_back ({ kind, offset, bytes, (juce::int64) info.st_size });
        if (kind == FileSyncKind::awaitRange && active->failAwaitWith != 0)
            return active->failAwaitWith;
        return 0;
    }
};

struct StepLogInPlace
{
    explicit StepLogInPlace (StepLog& log)
    {
        StepLog::active = &log;
        previous = replaceFileSyncStep (&StepLog::step);
    }
    ~StepLogInPlace() { replaceFileSyncStep (previous); }
    FileSyncStep previous;
};

constexpr juce::int64 mib = 1 << 20;

// Writes size bytes in 40000-byte pieces (not a divisor of a step) and finishes.
bool writeAndFinish (CheckedFileOutputStream& out, juce::int64 size)
{
    std::vector<char> piece (40000, 'k');
    for (juce::int64 done = 0; done < size;)
    {
        const auto n = (std::size_t) std::min<juce::int64> ((juce::int64) piece.size(), size - done);
        out.write (piece.data(), n);
        done += (juce::int64) n;
    }
    return out.finish();
}

TEST (CheckedFileOutputStream, SyncsInStepsWhileWritingAndWholeOnlyAtTheEnd)
{
    for (const juce::int64 size : { juce::int64 (0), juce::int64 (1000), mib, 3 * mib + 12345, 9 * mib })
    {
        SCOPED_TRACE (size);
        test::TempFolder folder;
        StepLog log;
        StepLogInPlace inPlace (log);
        CheckedFileOutputStream out (pathOf (folder.child ("f.bin")));
        ASSERT_TRUE (writeAndFinish (out, size));
        EXPECT_EQ (folder.child ("f.bin").getSize(), size);

        ASSERT_FALSE (log.calls.empty());
        EXPECT_EQ (log.calls.back().kind, FileSyncKind::wholeFile);
        juce::int64 started = 0, awaited = 0;
        for (std::size_t i = 0; i + 1 < log.calls.size(); ++i)
        {
            const auto& c = log.calls[i];
            ASSERT_NE (c.kind, FileSyncKind::wholeFile);
            auto& end = c.kind == FileSyncKind::startRange ? started : awaited;
            EXPECT_EQ (c.offset, end); // the ranges follow one another without gaps
            end = c.offset + c.bytes;
            EXPECT_LE (awaited, started);
            if (c.kind == FileSyncKind::startRange)
            {
                EXPECT_LE (c.bytes, mib);
            }
            // Never more than two steps of the file are not yet known to be on the disk, plus
            // what the last write handed over (a buffer and a piece) before the next step.
            EXPECT_LE (c.fileSize - awaited, 2 * mib + 32768 + 40000);
        }
        // Everything waited for before the whole file is synced.
        EXPECT_EQ (started, size);
        EXPECT_EQ (awaited, size);
    }
}

TEST (CheckedFileOutputStream, AStopEndsTheSyncingAndFinishFails)
{
    struct Row
    {
        const char* name;
        std::size_t stopAfter; // sync calls made before the stop turns on
        juce::int64 size;
    };
    for (const auto& row : { Row { "stop before any sync", 0, 3 * mib }, Row { "stop while writing", 3, 5 * mib },
                             Row { "stop before the last step of a small file", 0, 1000 },
                             Row { "stop before the whole-file sync", 2, 1000 } })
    {
        SCOPED_TRACE (row.name);
        test::TempFolder folder;
        StepLog log;
        StepLogInPlace inPlace (log);
        CheckedFileOutputStream out (pathOf (folder.child ("f.bin")), 32768,
                                     [&] { return log.calls.size() >= row.stopAfter; });
        EXPECT_FALSE (writeAndFinish (out, row.size));
        EXPECT_EQ (out.getErrorNumber(), ECANCELED);
        EXPECT_EQ (log.calls.size(), row.stopAfter);
        for (const auto& c : log.calls)
            EXPECT_NE (c.kind, FileSyncKind::wholeFile);
        EXPECT_EQ (folder.child ("f.bin").getSize(), row.size); // written, only not synced
    }
}

// A ranged wait consumes the file's write error: the stream must fail on it, as the final
// fsync would no longer report it.
TEST (CheckedFileOutputStream, AFailedStepFailsTheFile)
{
    test::TempFolder folder;
    StepLog log;
    log.failAwaitWith = EIO;
    StepLogInPlace inPlace (log);
    CheckedFileOutputStream out (pathOf (folder.child ("f.bin")));
    EXPECT_FALSE (writeAndFinish (out, 3 * mib));
    EXPECT_EQ (out.getErrorNumber(), EIO);
    EXPECT_NE (log.calls.back().kind, FileSyncKind::wholeFile);
}

// The real calls on a real file system.
TEST (CheckedFileOutputStream, RealStepsWriteAFileThatReadsBack)
{
    test::TempFolder folder;
    const auto file = folder.child ("real.bin");
    CheckedFileOutputStream out (pathOf (file));
    ASSERT_TRUE (writeAndFinish (out, 3 * mib + 7));
    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data));
    ASSERT_EQ ((juce::int64) data.getSize(), 3 * mib + 7);
    EXPECT_EQ (data[0], 'k');
    EXPECT_EQ (data[data.getSize() - 1], 'k');
}
} // namespace
} // namespace veldmoran
