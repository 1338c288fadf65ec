/*
 * Walks a folder tree depth first with opendir, readdir and stat, entering each subfolder only
 * after the parent's names are read and its handle closed. A set of device and inode pairs, seeded
 * with the root, records the folders already entered, so a folder reached again through a link is
 * skipped. Each non-folder becomes a FolderEntry whose text path is filled only when its bytes
 * pass a UTF-8 check. A false from the visitor unwinds every level of the recursion.
 */
#include "platform/FolderWalk.h"

#include "platform/Utf8.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace veldmoran
{
namespace
{
using FolderIdentity = std::pair<dev_t, ino_t>;

// Atomic, so a test may set or clear the refusal while another thread walks.
std::atomic<FolderRefusalForTesting> folderRefusal{nullptr};

struct DirCloser
{
    void operator() (DIR* d) const noexcept { ::closedir (d); }
};

// The folder's names in the order the file system lists them; false when it cannot be opened
// or read to the end (the names read before a failure stay). The folder is closed again before
// the walk goes deeper.
bool readFolderNames (const std::string& folder, std::vector<std::string>& names)
{
    const auto refuse = folderRefusal.load ();
    if (refuse != nullptr && refuse (folder.c_str ()))
        return false;

    const std::unique_ptr<DIR, DirCloser> dir (::opendir (folder.c_str ()));
    if (dir == nullptr)
        return false;
    for (;;)
    {
        // readdir returns null both at the end of the folder and on an error, so errno is cleared
        // first and only a nonzero value afterwards marks a failure.
        errno = 0;
        const dirent* found = ::readdir (dir.get ());
        if (found == nullptr)
            return errno == 0;
        std::string name (found->d_name);
        // Skipping "." and ".." keeps the walk from entering the folder itself or its parent.
        if (name != "." && name != "..")
            names.push_back (std::move (name));
    }
}

FolderEntry makeEntry (std::string nativePath, FolderEntryKind kind)
{
    FolderEntry entry;
    entry.nativePath = std::move (nativePath);
    entry.kind = kind;
    entry.nameIsUtf8 = isValidUtf8 (entry.nativePath);
    if (entry.nameIsUtf8)
        entry.path = juce::String::fromUTF8 (entry.nativePath.data (), (int)entry.nativePath.size ());
    return entry;
}

bool walk (const std::string& folder, std::set<FolderIdentity>& visited,
           const std::function<bool (const FolderEntry&)>& visit)
{
    std::vector<std::string> names;
    const bool readWhole = readFolderNames (folder, names);

    // A slash is added only when missing, so a root of "/" gives "/name" rather than "//name".
    const std::string prefix = folder.empty () || folder.back () != '/' ? folder + "/" : folder;
    for (const auto& name : names)
    {
        std::string nativePath = prefix + name;
        struct stat info {};
        // stat follows links. A failing stat, from a dangling link or a name gone since it was
        // listed, is reported as missing rather than skipped.
        const bool exists = ::stat (nativePath.c_str (), &info) == 0;
        if (exists && S_ISDIR (info.st_mode))
        {
            // insert answers false for a folder already seen, which is then skipped. A nested walk
            // that returns false means the visitor stopped, and that is passed up.
            if (visited.insert ({info.st_dev, info.st_ino}).second && !walk (nativePath, visited, visit))
                return false;
            continue;
        }

        const auto kind = !exists ? FolderEntryKind::missing
                                  : (S_ISREG (info.st_mode) ? FolderEntryKind::regularFile : FolderEntryKind::otherFile);
        if (!visit (makeEntry (std::move (nativePath), kind)))
            return false;
    }
    // Names read before a read failure are still visited; the folder is then reported as
    // unreadable, and the visitor's answer decides whether the walk goes on.
    return readWhole || visit (makeEntry (folder, FolderEntryKind::unreadableFolder));
}
} // namespace

void walkFolderFiles (const juce::File& folder, const std::function<bool (const FolderEntry&)>& visit)
{
    const std::string root = folder.getFullPathName ().toStdString ();
    struct stat info {};
    // A root that is empty, missing or not a folder gets no visit at all, not even
    // unreadableFolder.
    if (root.empty () || ::stat (root.c_str (), &info) != 0 || !S_ISDIR (info.st_mode))
        return;
    std::set<FolderIdentity> visited{{info.st_dev, info.st_ino}};
    walk (root, visited, visit);
}

void setFolderRefusalForTesting (FolderRefusalForTesting refuse) noexcept
{
    folderRefusal.store (refuse);
}
} // namespace veldmoran
