#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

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
} // namespace veldmoran::test
