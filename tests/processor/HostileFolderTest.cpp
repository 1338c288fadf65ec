#include <gtest/gtest.h>

#include "learning/MidiTestFiles.h"
#include "library/FeatureCache.h"
#include "support/AnnouncingProcessor.h"
#include "support/HostileFiles.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

using namespace veldmoran;

namespace
{
using SignallingProcessor = test::AnnouncingProcessor;

constexpr int resultWaitMs = 120000; // generous: a missing result fails here instead of hanging
constexpr int destroyWaitMs = 10000;

constexpr int kickFrames = 19845; // 0.45 s at 44100 Hz
constexpr int tomFrames = 13230;  // 0.3 s at 44100 Hz, of a header claiming 1 s

class HostileFolder : public ::testing::Test
{
protected:
    test::ScopedUserFolders userFolders;
    test::TempFolder temp;
    juce::File kit = temp.child ("kit");
    std::string kitPath = kit.getFullPathName().toStdString();

    void SetUp() override
    {
        ASSERT_TRUE (kit.createDirectory());
        const auto kick = test::kickPcm16 (kickFrames, 44100.0);
        const auto hat = test::kickPcm16 (8000, 22050.0);
        const auto tom = test::tomPcm8 (tomFrames, 44100.0);
        // The header claims 0xFFFFFFF0 data bytes for 0.45 s of kick.
        ASSERT_TRUE (test::writeBytes (kitPath + "/kick-lying.wav", test::wavBytes (44100, 1, 16, kick, 0xFFFFFFF0u)));
        // 60 bytes claiming 4 GiB at 2147483647 Hz.
        const auto highRate = test::wavBytes (2147483647u, 2, 16, std::string (16, '\x11'), 0xFFFFFFFFu);
        ASSERT_EQ (highRate.size(), 60u);
        ASSERT_TRUE (test::writeBytes (kitPath + "/high-rate.wav", highRate));
        ASSERT_TRUE (test::writeBytes (kitPath + "/tom-truncated.wav", test::wavBytes (44100, 1, 8, tom, 44100)));
        ASSERT_TRUE (test::writeBytes (kitPath + "/line\nfeed.wav",
                                       test::wavBytes (22050, 1, 16, hat, (std::uint32_t) hat.size())));
        ASSERT_TRUE (test::writeBytes (kitPath + "/caf\xe9.wav",
                                       test::wavBytes (22050, 1, 16, hat, (std::uint32_t) hat.size())));
        ASSERT_EQ (::mkfifo ((kitPath + "/pipe.wav").c_str(), 0600), 0);
        ASSERT_EQ (::mkfifo ((kitPath + "/pipe.mid").c_str(), 0600), 0);
        std::filesystem::create_symlink (kitPath + "/nowhere.wav", kitPath + "/gone.wav");
        std::filesystem::create_symlink (kitPath + "/nowhere.mid", kitPath + "/gone.mid");
        ASSERT_TRUE (test::writeMidiFile (kit.getChildFile ("groove.mid"), 480, test::fourOnTheFloor()));
        std::filesystem::copy_file (kitPath + "/groove.mid", kitPath + "/caf\xe9.mid");
    }

    // A worker that opened a pipe would wait in open() for ever: these guards supply a writer
    // after a while, so such a fault fails the test instead of hanging it.
    test::PipeUnblocker wavPipe { kitPath + "/pipe.wav", 60 };
    test::PipeUnblocker midPipe { kitPath + "/pipe.mid", 60 };

    std::unique_ptr<SignallingProcessor> makeProcessor()
    {
        return std::make_unique<SignallingProcessor> (temp.child ("presets").getFullPathName());
    }

    // Destroys the processor here, on the message thread as a host does, and fails unless that
    // returns in time (a worker stuck in a pipe is released by the guards in the end).
    void destroyPromptly (std::unique_ptr<SignallingProcessor> processor)
    {
        juce::WaitableEvent destroyed;
        std::atomic<bool> late { false };
        std::thread watchdog ([&] {
            if (! destroyed.wait (destroyWaitMs))
                late = true;
        });
        processor.reset();
        destroyed.signal();
        watchdog.join();
        EXPECT_FALSE (late.load()) << "destroying the processor took too long";
    }

    std::shared_ptr<const SampleLibrarySnapshot> importKit (SignallingProcessor& processor)
    {
        processor.importSamples ({ kit.getFullPathName() });
        EXPECT_TRUE (processor.imported.wait (resultWaitMs)) << "the import did not finish";
        return processor.getSampleLibrary();
    }

    static const PreparedSample* sound (const SampleLibrarySnapshot& library, const juce::String& name)
    {
        for (const auto& s : library.samples)
            if (s->displayName == name)
                return s.get();
        return nullptr;
    }
};

TEST_F (HostileFolder, EveryRequestFinishesAndOnlyRealSoundEntersTheLibrary)
{
    auto processor = makeProcessor();

    // Three sounds; the high-rate file fails; the pipe, the dangling link, the name that is not
    // UTF-8 and the four MIDI entries are skipped; nothing is missing.
    const auto library = importKit (*processor);
    EXPECT_EQ (processor->getStatusText(), "3 sounds ready (8 skipped)");
    EXPECT_TRUE (processor->getMissingSamplePaths().empty());
    ASSERT_NE (library, nullptr);
    ASSERT_EQ (library->samples.size(), 3u);

    const auto* kick = sound (*library, "kick-lying");
    const auto* tom = sound (*library, "tom-truncated");
    const auto* hat = sound (*library, juce::String::fromUTF8 ("line\nfeed"));
    ASSERT_NE (kick, nullptr);
    ASSERT_NE (tom, nullptr);
    ASSERT_NE (hat, nullptr);
    EXPECT_EQ (kick->audio.getNumSamples(), kickFrames);
    EXPECT_EQ (tom->audio.getNumSamples(), tomFrames);
    EXPECT_FALSE (kick->truncated);
    EXPECT_FALSE (tom->truncated);

    // No silence and no DC: every sound swings around zero with real level.
    for (const auto& s : library->samples)
    {
        const auto* data = s->audio.getReadPointer (0);
        const int n = s->audio.getNumSamples();
        double sum = 0.0, squares = 0.0;
        for (int i = 0; i < n; ++i)
        {
            sum += data[i];
            squares += (double) data[i] * data[i];
        }
        const double mean = sum / n, rms = std::sqrt (squares / n);
        EXPECT_GT (rms, 0.05) << s->displayName;
        EXPECT_LT (std::abs (mean), 0.1 * rms) << s->displayName;
    }

    // As Texture Target: each file that names something gives its result; the dangling link
    // is no file, so nothing is asked for.
    struct TargetCase
    {
        std::string name;
        juce::String status;
    };
    const TargetCase targets[] = {
        { "kick-lying.wav", "Texture Target learned from kick-lying" },
        { "tom-truncated.wav", "Texture Target learned from tom-truncated" },
        { "line\nfeed.wav", juce::String::fromUTF8 ("Texture Target learned from line\nfeed") },
        { "high-rate.wav", "Texture Target could not read that audio file" },
        { "pipe.wav", "Texture Target could not read that audio file" },
    };
    for (const auto& t : targets)
    {
        const auto path = kitPath + "/" + t.name;
        processor->analyseTextureTarget (juce::File (juce::String::fromUTF8 (path.data(), (int) path.size())));
        ASSERT_TRUE (processor->textureAnalysed.wait (resultWaitMs)) << t.name;
        EXPECT_EQ (processor->getStatusText(), t.status) << t.name;
    }
    const auto before = processor->getStatusText();
    processor->analyseTextureTarget (kit.getChildFile ("gone.wav"));
    EXPECT_EQ (processor->getStatusText(), before) << "a request would have set its own text first";

    // Learning from the folder: the groove is learned; the pipe, the dangling link and the
    // file named in Latin-1 are skipped; the audio files are no candidates.
    processor->learnRhythmDnaFromMidi ({ kit.getFullPathName() });
    ASSERT_TRUE (processor->trained.wait (resultWaitMs)) << "the training did not finish";
    EXPECT_EQ (processor->getStatusText(), "1 MIDI files learned / 28 note events / preset saved locally / 3 skipped");

    destroyPromptly (std::move (processor));
    wavPipe.disarm();
    midPipe.disarm();
    EXPECT_FALSE (wavPipe.usedForce()) << "a worker opened the pipe";
    EXPECT_FALSE (midPipe.usedForce()) << "a worker opened the pipe";
}

TEST_F (HostileFolder, OnlyMidiFilesThatCannotBeNamedStillCountAsFound)
{
    const auto only = temp.child ("latin1-only");
    ASSERT_TRUE (only.createDirectory());
    std::filesystem::copy_file (kitPath + "/groove.mid", only.getFullPathName().toStdString() + "/caf\xe9.mid");

    auto processor = makeProcessor();
    processor->learnRhythmDnaFromMidi ({ only.getFullPathName() });
    ASSERT_TRUE (processor->trained.wait (resultWaitMs));
    EXPECT_EQ (processor->getStatusText(), "The selected MIDI files did not contain a trainable rhythm / 1 skipped");
    destroyPromptly (std::move (processor));
}

TEST_F (HostileFolder, ASecondInstanceReusesTheCache)
{
    auto first = makeProcessor();
    const auto firstLibrary = importKit (*first);
    ASSERT_NE (firstLibrary, nullptr);
    ASSERT_EQ (firstLibrary->samples.size(), 3u);
    const auto tomFeatures = sound (*firstLibrary, "tom-truncated")->features;
    destroyPromptly (std::move (first));

    // The cache file reads back whole; the sound whose path holds a line feed is not in it.
    const std::filesystem::path cachePath (SampleImportService::defaultCachePath().toStdString());
    std::string error;
    auto [records, ok] = loadFeatureCacheFile (cachePath, &error);
    ASSERT_TRUE (ok) << error;
    EXPECT_EQ (records.size(), 2u);
    bool marked = false;
    for (auto& r : records)
    {
        EXPECT_EQ (r.key.find ('\n'), std::string::npos);
        // A value no analysis of the kick gives: seeing it again proves the record was used.
        if (r.key == kitPath + "/kick-lying.wav")
        {
            r.features.rms = 0.123456f;
            marked = true;
        }
    }
    ASSERT_TRUE (marked);
    ASSERT_TRUE (saveFeatureCacheFile (cachePath, records.data(), records.size(), &error)) << error;

    auto second = makeProcessor();
    const auto secondLibrary = importKit (*second);
    ASSERT_NE (secondLibrary, nullptr);
    EXPECT_EQ (second->getStatusText(), "3 sounds ready (8 skipped)");
    ASSERT_NE (sound (*secondLibrary, "kick-lying"), nullptr);
    EXPECT_EQ (sound (*secondLibrary, "kick-lying")->features.rms, 0.123456f);
    ASSERT_NE (sound (*secondLibrary, "tom-truncated"), nullptr);
    EXPECT_EQ (sound (*secondLibrary, "tom-truncated")->features, tomFeatures);
    const auto* hat = sound (*secondLibrary, juce::String::fromUTF8 ("line\nfeed"));
    ASSERT_NE (hat, nullptr);
    EXPECT_GT (hat->features.rms, 0.05f) << "analysed again, as it has no record";
    destroyPromptly (std::move (second));
}
} // namespace
