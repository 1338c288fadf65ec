/*
 * Checks what walkFolderFiles does when a folder cannot be opened. The folder must be reported
 * once, as unreadableFolder, in the place where its files would have come, and the walk must then
 * carry on. The expected list is built from an unrestricted walk of the same tree, so the test
 * does not fix the walk order itself.
 */
#include <gtest/gtest.h>

#include "platform/FolderWalk.h"
#include "support/FolderRefusal.h"
#include "support/TempFolder.h"

#include <cstring>
#include <string>
#include <vector>

using namespace veldmoran;

namespace
{
using test::ScopedFolderRefusal;

// One visitor call, compared by path and kind only.
struct Visit
{
    std::string path;
    FolderEntryKind kind;
    bool operator== (const Visit& o) const { return path == o.path && kind == o.kind; }
};

// Collects every entry; the visitor always returns true, so the walk is never stopped early.
std::vector<Visit> walkAll (const juce::File& folder)
{
    std::vector<Visit> visits;
    walkFolderFiles (folder, [&] (const FolderEntry& e) {
        visits.push_back ({ e.nativePath, e.kind });
        return true;
    });
    return visits;
}
} // namespace

TEST (FolderWalk, AFolderThatCannotBeOpenedIsVisitedInItsPlaceAndTheWalkGoesOn)
{
    test::TempFolder temp;
    const std::string base = temp.get().getFullPathName().toStdString();
    for (const char* file : { "a", "b", "locked/c", "locked/d", "sub/e", "sub/locked/f", "sub/locked/deeper/g", "z/h" })
    {
        const auto f = temp.child (file);
        ASSERT_TRUE (f.getParentDirectory().createDirectory() && f.replaceWithText ("x"));
    }

    const auto whole = walkAll (temp.get());
    ASSERT_EQ (whole.size(), 8u);

    // The same walk, with each locked folder's files replaced by one visit of the folder where
    // its first file stood.
    std::vector<Visit> expected;
    for (const auto& v : whole)
    {
        // The first "/locked/" marks the outermost locked folder, so base/sub/locked/deeper/g maps
        // to base/sub/locked.
        const auto locked = v.path.find ("/locked/");
        if (locked == std::string::npos)
        {
            expected.push_back (v);
            continue;
        }
        // locked + 7 keeps "/locked" and drops the trailing slash, so base/locked/c becomes
        // base/locked.
        const Visit folder { v.path.substr (0, locked + 7), FolderEntryKind::unreadableFolder };
        // The files of one locked folder come one after another in the walk, so comparing with the
        // last entry keeps one visit per folder.
        if (expected.empty() || ! (expected.back() == folder))
            expected.push_back (folder);
    }
    // The eight files become a, b, locked, sub/e, sub/locked and z/h.
    ASSERT_EQ (expected.size(), 6u);

    const ScopedFolderRefusal refusal;
    EXPECT_EQ (walkAll (temp.get()), expected);

    // The folder named itself: one visit, of the folder.
    const auto alone = walkAll (temp.child ("locked"));
    ASSERT_EQ (alone.size(), 1u);
    EXPECT_EQ (alone[0].path, base + "/locked");
    EXPECT_EQ (alone[0].kind, FolderEntryKind::unreadableFolder);

    // The visitor's false still ends the walk there.
    int visits = 0;
    // The lambda returns false on its first call, so a count of one shows the walk stopped after
    // the folder's visit.
    walkFolderFiles (temp.child ("locked"), [&] (const FolderEntry&) { return ++visits < 0; });
    EXPECT_EQ (visits, 1);
}
