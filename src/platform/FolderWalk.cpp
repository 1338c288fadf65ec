#include "platform/FolderWalk.h"

#include "platform/Utf8.h"

#include <set>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

namespace veldmoran
{
namespace
{
using FolderIdentity = std::pair<dev_t, ino_t>;

struct DirCloser
{
    void operator() (DIR* d) const noexcept { ::closedir (d); }
};

bool walk (const std::string& folder, std::set<FolderIdentity>& visited,
           const std::function<bool (const FolderEntry&)>& visit)
{
    const std::unique_ptr<DIR, DirCloser> dir (::opendir (folder.c_str ()));
    if (dir == nullptr)
        return true;

    const std::string prefix = folder.empty () || folder.back () != '/' ? folder + "/" : folder;
    while (const dirent* found = ::readdir (dir.get ()))
    {
        const std::string name (found->d_name);
        if (name == "." || name == "..")
            continue;

        FolderEntry entry;
        entry.nativePath = prefix + name;
        struct stat info {};
        const bool exists = ::stat (entry.nativePath.c_str (), &info) == 0;
        if (exists && S_ISDIR (info.st_mode))
        {
            if (visited.insert ({info.st_dev, info.st_ino}).second && !walk (entry.nativePath, visited, visit))
                return false;
            continue;
        }

        entry.kind = !exists ? FolderEntryKind::missing
                             : (S_ISREG (info.st_mode) ? FolderEntryKind::regularFile : FolderEntryKind::otherFile);
        entry.nameIsUtf8 = isValidUtf8 (entry.nativePath.data (), entry.nativePath.size ());
        if (entry.nameIsUtf8)
            entry.path = juce::String::fromUTF8 (entry.nativePath.data (), (int)entry.nativePath.size ());
        if (!visit (entry))
            return false;
    }
    return true;
}
} // namespace

void walkFolderFiles (const juce::File& folder, const std::function<bool (const FolderEntry&)>& visit)
{
    const std::string root = folder.getFullPathName ().toStdString ();
    struct stat info {};
    if (root.empty () || ::stat (root.c_str (), &info) != 0 || !S_ISDIR (info.st_mode))
        return;
    std::set<FolderIdentity> visited{{info.st_dev, info.st_ino}};
    walk (root, visited, visit);
}
} // namespace veldmoran
