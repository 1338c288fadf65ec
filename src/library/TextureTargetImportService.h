#pragma once

#include "library/AnalyzerSettings.h"
#include "library/TextureTarget.h"
#include "platform/AudioFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace veldmoran
{
struct TextureTargetRequest
{
    juce::String file;
    std::uint64_t generation = 0;
};

struct TextureTargetResult
{
    juce::String sourceName;
    double seconds = 0.0;
    bool truncated = false;
    bool learned = false;
    juce::String message;
};

// Worker thread "Veldmoran texture target analysis": measures a bounded excerpt of one reference
// file. A newer request or a cancel makes running work stale; stale work delivers nothing.
class TextureTargetImportService : public juce::Thread
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // Called on the worker thread while the service lock is held.
        virtual void textureTargetAnalysed (TextureTarget target, const TextureTargetResult& result) = 0;
    };

    using FormatRegistrar = std::function<void (juce::AudioFormatManager&)>;
    using TargetBuilder = std::function<TextureTarget (const AudioSpan&, const AnalyzerSettings&, float)>;

    static constexpr double minSampleRate = 1000.0;
    static constexpr double maxSampleRate = 384000.0;
    static constexpr double maxSeconds = 30.0;
    static constexpr std::uint64_t maxSamples = 16777216;
    static constexpr int blockFrames = 65536;

    // The registrar and builder default to the plug-in's formats and the standard target build;
    // tests pass their own to reach the decode and failure paths.
    explicit TextureTargetImportService (Listener* listener,
                                         FormatRegistrar registerFormats = registerAudioFormats,
                                         TargetBuilder buildTarget = buildTextureTargetFromSound);
    ~TextureTargetImportService() override;

    // Message thread. Ignores paths that are empty, relative, missing or folders. False, with
    // nothing changed, when the worker thread is not running and cannot be started.
    bool requestAnalysis (juce::String file);
    void cancel();

    bool isBusy() const noexcept { return busy.load(); }
    float getProgress() const noexcept { return progress.load(); }
    std::uint64_t getGeneration() const noexcept { return generation.load(); }

    void run() override;

private:
    bool isCurrent (const TextureTargetRequest& request) const noexcept;
    // False when the request went stale and nothing was delivered.
    bool analyseFile (const TextureTargetRequest& request);
    bool deliver (const TextureTargetRequest& request, const TextureTarget& target, const TextureTargetResult& result);
    bool deliverFailure (const TextureTargetRequest& request, TextureTargetResult& result, const char* message);

    Listener* listener;
    juce::AudioFormatManager formatManager;
    AnalyzerSettings analyzerSettings;
    TargetBuilder targetBuilder;
    juce::CriticalSection lock;
    std::optional<TextureTargetRequest> pending;
    std::atomic<std::uint64_t> generation { 0 };
    std::atomic<bool> busy { false };
    std::atomic<float> progress { 0.0f };

    JUCE_DECLARE_NON_COPYABLE (TextureTargetImportService)
};
} // namespace veldmoran
