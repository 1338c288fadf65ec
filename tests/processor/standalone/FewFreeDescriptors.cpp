// Deep folders imported and learned with only a few descriptors left in the process, as in a
// host with many plug-ins and sample libraries open. A binary of its own: it lowers the
// process's descriptor limit, which no other test should meet.

#include <gtest/gtest.h>

#include "platform/FolderWalk.h"
#include "processor/ShortOfResources.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace veldmoran;

namespace
{
std::vector<int> openDescriptors()
{
    std::vector<int> listed;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/fd"))
        listed.push_back (std::stoi (entry.path().filename().string()));
    // The listing's own descriptor is closed by now.
    std::vector<int> open;
    for (const int fd : listed)
        if (::fcntl (fd, F_GETFD) != -1)
            open.push_back (fd);
    return open;
}

// How many more descriptors the process can open now, counted by opening them.
int countFreeDescriptors()
{
    std::vector<int> opened;
    for (int fd; (fd = ::open ("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        opened.push_back (fd);
    for (const int fd : opened)
        ::close (fd);
    return (int) opened.size();
}

// Lowers the descriptor limit so that exactly `free` more can be opened; restores it after.
class FewFreeDescriptors
{
public:
    explicit FewFreeDescriptors (int free)
    {
        ::getrlimit (RLIMIT_NOFILE, &saved);
        // The limit is one above the highest number a new descriptor may take: the numbers
        // below it that are not in use are the free ones.
        const auto open = openDescriptors();
        rlim_t limit = 0;
        for (int unused = 0;; ++limit)
            if (std::find (open.begin(), open.end(), (int) limit) == open.end() && unused++ == free)
                break;
        rlimit lowered = saved;
        lowered.rlim_cur = limit;
        ::setrlimit (RLIMIT_NOFILE, &lowered);
    }
    ~FewFreeDescriptors() { ::setrlimit (RLIMIT_NOFILE, &saved); }
    FewFreeDescriptors (const FewFreeDescriptors&) = delete;
    FewFreeDescriptors& operator= (const FewFreeDescriptors&) = delete;

private:
    rlimit saved {};
};

// Six levels below the top folder, `perLevel` files on each: top/l1/l2/.../l6.
std::vector<juce::File> deepFiles (const juce::File& top, int perLevel, const char* extension)
{
    std::vector<juce::File> files;
    auto folder = top;
    for (int level = 1; level <= 6; ++level)
    {
        folder = folder.getChildFile ("l" + juce::String (level));
        for (int i = 0; i < perLevel; ++i)
            files.push_back (folder.getChildFile ("f" + juce::String (level) + "-" + juce::String (i) + extension));
    }
    return files;
}

class FewDescriptors : public ::testing::Test
{
protected:
    test::ScopedUserFolders userFolders;
    test::TempFolder temp;
};

TEST_F (FewDescriptors, TheWalkNeedsOneFreeDescriptorWhateverTheDepth)
{
    const auto top = temp.child ("top");
    const auto files = deepFiles (top, 2, ".txt");
    for (const auto& f : files)
        ASSERT_TRUE (f.getParentDirectory().createDirectory() && f.replaceWithText ("x"));

    int seen = 0, unreadable = 0;
    {
        const FewFreeDescriptors few (1);
        ASSERT_EQ (countFreeDescriptors(), 1);
        walkFolderFiles (top, [&] (const FolderEntry& e) {
            ++(e.kind == FolderEntryKind::unreadableFolder ? unreadable : seen);
            return true;
        });
    }
    EXPECT_EQ (seen, (int) files.size());
    EXPECT_EQ (unreadable, 0);

    // With none free, the top folder itself cannot be read, and the walk says so.
    {
        const FewFreeDescriptors none (0);
        ASSERT_EQ (countFreeDescriptors(), 0);
        seen = unreadable = 0;
        walkFolderFiles (top, [&] (const FolderEntry& e) {
            ++(e.kind == FolderEntryKind::unreadableFolder ? unreadable : seen);
            return true;
        });
    }
    EXPECT_EQ (seen, 0);
    EXPECT_EQ (unreadable, 1);
}

TEST_F (FewDescriptors, ADeepFolderImportsAndLearnsWholeWithThreeFree)
{
    const auto sounds = temp.child ("sounds");
    const auto soundFiles = deepFiles (sounds, 4, ".wav");
    for (const auto& f : soundFiles)
        ASSERT_TRUE (test::writeShortKick (f));
    const auto beats = temp.child ("beats");
    const auto beatFiles = deepFiles (beats, 3, ".mid");
    for (const auto& f : beatFiles)
        ASSERT_TRUE (test::writeGroove (f));

    auto processor = std::make_unique<test::AnnouncingProcessor> (temp.child ("presets").getFullPathName());
    {
        const FewFreeDescriptors few (3);
        ASSERT_EQ (countFreeDescriptors(), 3);

        processor->importSamples ({ sounds.getFullPathName() });
        ASSERT_TRUE (processor->imported.wait (test::resultWaitMs));
        EXPECT_EQ (processor->getStatusText(), "24 sounds ready");

        processor->learnRhythmDnaFromMidi ({ beats.getFullPathName() });
        ASSERT_TRUE (processor->trained.wait (test::resultWaitMs));
        // 18 files of 28 notes each.
        EXPECT_EQ (processor->getStatusText(), "18 MIDI files learned / 504 note events / preset saved locally");
    }
    ASSERT_NE (processor->getSampleLibrary(), nullptr);
    EXPECT_EQ (processor->getSampleLibrary()->samples.size(), 24u);
}
} // namespace
