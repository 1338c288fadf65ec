#pragma once

#include <juce_core/juce_core.h>

#include <random>

namespace veldmoran::test
{
// A fresh folder under the system temporary folder, removed with its contents.
class TempFolder
{
public:
    // Tests run as parallel processes: a random name, so two processes never
    // pick the same folder.
    TempFolder()
    {
        const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
        for (;;)
        {
            std::random_device entropy;
            const auto unique = (static_cast<juce::uint64> (entropy()) << 32) ^ entropy();
            folder = base.getChildFile ("kestravol-test-" + juce::String::toHexString ((juce::int64) unique));
            if (! folder.exists() && folder.createDirectory())
                break;
        }
    }
    ~TempFolder() { folder.deleteRecursively(); }
    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const juce::File& get() const noexcept { return folder; }
    juce::File child (const juce::String& name) const { return folder.getChildFile (name); }

private:
    juce::File folder;
};
} // namespace veldmoran::test
