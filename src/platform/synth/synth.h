// The software synthesizer seam: a General MIDI synthesizer with a Standard
// MIDI File player, rendered offline into 16-bit stereo or played live
// through an audio driver. The real engine is fluidsynth; a fake stands in
// where a test needs failures.
// Owns nothing global. One engine is used by one thread at a time, except
// that a live driver renders on its own thread.
// Uses: fluidsynth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace synth {

// The General MIDI sound font Debian installs.
constexpr const char* kDefaultSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
// Where the other installed sound fonts live.
constexpr const char* kSoundFontFolder = "/usr/share/sounds/sf2";

struct SynthOptions {
    int32_t sampleRate = 44100;
    // Offline: the player is timed by the samples rendered, no driver.
    // Live: a driver ("jack" or "sdl2") renders on its own thread.
    bool live = false;
    std::string driver;       // live only
    std::string jackServer;   // the JACK server for the "jack" driver, empty = default
};

class SynthEngine {
public:
    virtual ~SynthEngine() = default;
    // Sound font id, -1 when the file cannot be loaded.
    virtual int32_t loadSoundFont(const std::string& path) = 0;
    // Whether a loaded sound font holds the preset.
    virtual bool hasPreset(int32_t bank, int32_t program) const = 0;
    // Hands the player a whole file's bytes (copied); replaces an earlier file.
    virtual bool loadFile(const uint8_t* data, size_t size) = 0;
    virtual bool play() = 0;
    virtual bool stop() = 0;
    virtual bool seek(int32_t tick) = 0;
    virtual int32_t tell() const = 0;          // the player's tick
    virtual int32_t totalTicks() const = 0;
    virtual bool isPlaying() const = 0;
    virtual bool setLoop(bool loop) = 0;
    virtual bool setTempo(double factor) = 0;  // times the file's own tempo
    virtual bool setGain(float gain) = 0;      // linear
    virtual bool setReverb(bool on) = 0;
    virtual bool setChorus(bool on) = 0;
    // Sends the player's events to the sink instead of the synthesizer
    // (empty: back to the synthesizer). Set before play; the sink is called
    // on the player's thread.
    virtual void setEventSink(std::function<void(const uint8_t* bytes, size_t count)> sink) = 0;
    // Silences every sounding voice at once.
    virtual void allSoundOff() = 0;
    // Offline: renders frames of interleaved stereo; false on failure.
    virtual bool render(int16_t* interleaved, int32_t frames) = 0;
    // Live: starts the driver (false when it cannot); the driver goes first at teardown.
    virtual bool startDriver() = 0;
    virtual void stopDriver() = 0;
};

std::unique_ptr<SynthEngine> createFluidSynth(const SynthOptions& options);

// A stand-in whose every step can be made to fail; it plays silence and
// counts ticks as it renders (480 a second).
class FakeSynth final : public SynthEngine {
public:
    bool failSoundFont = false, failLoad = false, failPlay = false, failRender = false,
         failDriver = false;
    int32_t fileTicks = 960;
    int32_t presetBank = 0;   // the only bank whose presets exist
    std::shared_ptr<int32_t> stops = std::make_shared<int32_t>(0);   // stop calls, kept past the fake
    int32_t loadSoundFont(const std::string&) override { return failSoundFont ? -1 : 1; }
    bool hasPreset(int32_t bank, int32_t) const override { return bank == presetBank; }
    bool loadFile(const uint8_t*, size_t) override { return !failLoad; }
    bool play() override { if (failPlay) return false; mPlaying = true; return true; }
    bool stop() override { ++*stops; mPlaying = false; return true; }
    bool seek(int32_t tick) override { mTick = tick; return true; }
    int32_t tell() const override { return mTick; }
    int32_t totalTicks() const override { return fileTicks; }
    bool isPlaying() const override { return mPlaying; }
    bool setLoop(bool) override { return true; }
    bool setTempo(double) override { return true; }
    bool setGain(float) override { return true; }
    bool setReverb(bool) override { return true; }
    bool setChorus(bool) override { return true; }
    void allSoundOff() override {}
    void setEventSink(std::function<void(const uint8_t*, size_t)>) override {}
    bool render(int16_t* interleaved, int32_t frames) override;
    bool startDriver() override { return !failDriver; }
    void stopDriver() override {}

private:
    bool mPlaying = false;
    int32_t mTick = 0;
    int64_t mFrames = 0;
};

}  // namespace synth
