#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>

// The plug-in keeps caches and presets under the user's folders; the host
// test points HOME and the XDG folders at a temporary folder of its own.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    std::string pattern = (std::filesystem::temp_directory_path() / "kestravol-host-XXXXXX").string();
    const char* home = ::mkdtemp (pattern.data());
    if (home == nullptr)
        return 2;
    const std::filesystem::path root (home);
    ::setenv ("HOME", home, 1);
    ::setenv ("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
    ::setenv ("XDG_DATA_HOME", (root / ".local" / "share").c_str(), 1);
    ::setenv ("XDG_CACHE_HOME", (root / ".cache").c_str(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all (root, ignored);
    return result;
}
