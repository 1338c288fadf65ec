/*
 * Checks that a TempFolder creates a real, writable directory and removes it, together with a file
 * inside it, once it goes out of scope.
 */
#include <gtest/gtest.h>

#include "support/TempFolder.h"

TEST (TempFolder, CreatesAndRemovesItsFolder)
{
    juce::File where;
    {
        veldmoran::test::TempFolder t;
        where = t.get();
        EXPECT_TRUE (where.isDirectory());
        EXPECT_TRUE (t.child ("a.txt").replaceWithText ("x"));
    }
    EXPECT_FALSE (where.exists());
}
