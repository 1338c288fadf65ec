#pragma once

#include <juce_core/juce_core.h>

#include "TempFolder.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veldmoran::test
{
// Points HOME at a folder for the lifetime of the object, so per-user files
// (the feature cache of an import) stay out of the real user folders.
class ScopedHome
{
public:
    explicit ScopedHome (const juce::File& folder)
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedHome() { ::setenv ("HOME", previous.c_str(), 1); }
    ScopedHome (const ScopedHome&) = delete;
    ScopedHome& operator= (const ScopedHome&) = delete;

private:
    std::string previous;
};

// Points HOME and XDG_CONFIG_HOME at a temporary folder for the lifetime of the object (the
// feature cache lives under the user's configuration folder), restoring or unsetting them after.
class ScopedUserFolders
{
public:
    ScopedUserFolders()
    {
        for (const char* name : { "HOME", "XDG_CONFIG_HOME" })
        {
            const char* value = std::getenv (name);
            saved.emplace_back (name, value != nullptr ? std::optional<std::string> (value) : std::nullopt);
        }
        ::setenv ("HOME", home.get().getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.child (".config").getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedUserFolders()
    {
        for (const auto& [name, value] : saved)
        {
            if (value.has_value())
                ::setenv (name.c_str(), value->c_str(), 1);
            else
                ::unsetenv (name.c_str());
        }
    }
    ScopedUserFolders (const ScopedUserFolders&) = delete;
    ScopedUserFolders& operator= (const ScopedUserFolders&) = delete;

private:
    TempFolder home;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};
} // namespace veldmoran::test
