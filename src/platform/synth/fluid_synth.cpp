// The synthesizer seam over fluidsynth: one settings object, one synthesizer,
// one player fed from memory and, when live, one audio driver.
#include <fluidsynth.h>

#include <mutex>
#include <vector>

#include "platform/synth/synth.h"

namespace synth {
namespace {

// The log handlers belong to the whole process, so they are set once however many engines are
// built. A null handler drops the messages of that level; FLUID_PANIC is not in the list and keeps
// its handler.
void quietFluidLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG}) {
            fluid_set_log_function(level, nullptr, nullptr);
        }
    });
}

class FluidSynth final : public SynthEngine {
public:
    explicit FluidSynth(const SynthOptions& options) : mOptions(options) {
        quietFluidLog();
        mSettings = new_fluid_settings();
        if (mSettings == nullptr) {
            return;
        }
        // The settings are filled in before new_fluid_synth, which reads values such as the sample
        // rate when it creates the synthesizer.
        fluid_settings_setnum(mSettings, "synth.sample-rate", options.sampleRate);
        fluid_settings_setstr(mSettings, "player.timing-source", options.live ? "system" : "sample");
        fluid_settings_setint(mSettings, "synth.lock-memory", 0);
        if (options.live) {
            fluid_settings_setstr(mSettings, "audio.driver", options.driver.c_str());
            if (options.driver == "jack") {
                fluid_settings_setstr(mSettings, "audio.jack.server", options.jackServer.c_str());
                fluid_settings_setint(mSettings, "audio.jack.autoconnect", 0);
            }
        }
        mSynth = new_fluid_synth(mSettings);
    }

    // Users go before what they use: the driver and the player both work on the synthesizer, and
    // the synthesizer on the settings. The null checks also cover a constructor that gave up
    // early.
    ~FluidSynth() override {
        stopDriver();
        deletePlayer();
        if (mSynth != nullptr) {
            delete_fluid_synth(mSynth);
        }
        if (mSettings != nullptr) {
            delete_fluid_settings(mSettings);
        }
    }

    // The other methods use mSynth unchecked, so createFluidSynth hands out an engine only when
    // this is true.
    bool ok() const { return mSynth != nullptr; }

    int32_t loadSoundFont(const std::string& path) override {
        // The last argument resets the channels' presets, so that they are chosen anew with this
        // font loaded. The id is kept for hasPreset to search.
        int id = fluid_synth_sfload(mSynth, path.c_str(), 1);
        if (id == FLUID_FAILED) {
            return -1;
        }
        mFonts.push_back(id);
        return id;
    }

    bool hasPreset(int32_t bank, int32_t program) const override {
        for (int id : mFonts) {
            fluid_sfont_t* font = fluid_synth_get_sfont_by_id(mSynth, id);
            if (font != nullptr && fluid_sfont_get_preset(font, bank, program) != nullptr) {
                return true;
            }
        }
        return false;
    }

    // Each file gets a new player. Loop and tempo live in the player and have to be set again
    // after a load; the sink is kept in mSink and applied here.
    bool loadFile(const uint8_t* data, size_t size) override {
        deletePlayer();
        mPlayer = new_fluid_player(mSynth);
        if (mPlayer == nullptr) {
            return false;
        }
        if (fluid_player_add_mem(mPlayer, data, size) != FLUID_OK) {
            return false;
        }
        applySink();
        return true;
    }

    bool play() override {
        if (mPlayer == nullptr) {
            return false;
        }
        return fluid_player_play(mPlayer) == FLUID_OK;
    }

    bool stop() override {
        if (mPlayer == nullptr) {
            return false;
        }
        bool ok = fluid_player_stop(mPlayer) == FLUID_OK;
        // A stopped player sends no more note-offs, so notes still held would otherwise go on
        // sounding.
        allSoundOff();
        return ok;
    }

    bool seek(int32_t tick) override {
        return mPlayer != nullptr && fluid_player_seek(mPlayer, tick) == FLUID_OK;
    }
    int32_t tell() const override {
        return mPlayer == nullptr ? 0 : fluid_player_get_current_tick(mPlayer);
    }
    int32_t totalTicks() const override {
        return mPlayer == nullptr ? 0 : fluid_player_get_total_ticks(mPlayer);
    }
    bool isPlaying() const override {
        return mPlayer != nullptr && fluid_player_get_status(mPlayer) == FLUID_PLAYER_PLAYING;
    }
    bool setLoop(bool loop) override {
        // For fluidsynth -1 repeats without end and 0 plays once.
        return mPlayer != nullptr && fluid_player_set_loop(mPlayer, loop ? -1 : 0) == FLUID_OK;
    }
    bool setTempo(double factor) override {
        // With the internal tempo type the factor scales the file's tempo: 2.0 plays a passage
        // marked 120 beats a minute at 240.
        return mPlayer != nullptr &&
               fluid_player_set_tempo(mPlayer, FLUID_PLAYER_TEMPO_INTERNAL, factor) == FLUID_OK;
    }
    bool setGain(float gain) override {
        fluid_synth_set_gain(mSynth, gain);
        return true;
    }
    bool setReverb(bool on) override { return fluid_synth_reverb_on(mSynth, -1, on ? 1 : 0) == FLUID_OK; }
    bool setChorus(bool on) override { return fluid_synth_chorus_on(mSynth, -1, on ? 1 : 0) == FLUID_OK; }
    void setEventSink(std::function<void(const uint8_t*, size_t)> sink) override {
        mSink = std::move(sink);
        applySink();
    }
    void allSoundOff() override { fluid_synth_all_sounds_off(mSynth, -1); }

    bool render(int16_t* interleaved, int32_t frames) override {
        // Both channels go to the same buffer, left from index 0 and right from index 1, each in
        // steps of 2. Frame 3 lands in elements 6 and 7, so the buffer must hold twice frames
        // samples.
        return fluid_synth_write_s16(mSynth, frames, interleaved, 0, 2, interleaved, 1, 2) == FLUID_OK;
    }

    bool startDriver() override {
        if (!mOptions.live) {
            return false;
        }
        if (mDriver == nullptr) {
            mDriver = new_fluid_audio_driver(mSettings, mSynth);
        }
        return mDriver != nullptr;
    }
    void stopDriver() override {
        if (mDriver != nullptr) {
            delete_fluid_audio_driver(mDriver);
            mDriver = nullptr;
        }
    }

private:
    // Run after either the player or the sink changes, since the callback is stored in the player.
    // The data pointer must suit the callback: this engine for toSink, the synthesizer for
    // fluidsynth's own handler.
    void applySink() {
        if (mPlayer == nullptr) {
            return;
        }
        if (mSink) {
            fluid_player_set_playback_callback(mPlayer, &FluidSynth::toSink, this);
        } else {
            fluid_player_set_playback_callback(mPlayer, fluid_synth_handle_midi_event, mSynth);
        }
    }
    // A player event as the bytes of a short message.
    static int toSink(void* self, fluid_midi_event_t* event) {
        auto* engine = static_cast<FluidSynth*>(self);
        const int type = fluid_midi_event_get_type(event);
        // The type fills the high four bits and the channel the low four: a note-on (0x90) on
        // channel 2 becomes 0x92. Channels above 15 wrap, so 17 is sent as 1.
        const uint8_t status = static_cast<uint8_t>(type | (fluid_midi_event_get_channel(event) & 0x0F));
        uint8_t bytes[3] = {status, 0, 0};
        size_t count = 3;
        switch (type) {
            case 0x80: case 0x90:
                bytes[1] = static_cast<uint8_t>(fluid_midi_event_get_key(event));
                bytes[2] = static_cast<uint8_t>(fluid_midi_event_get_velocity(event));
                break;
            case 0xA0:
                bytes[1] = static_cast<uint8_t>(fluid_midi_event_get_key(event));
                bytes[2] = static_cast<uint8_t>(fluid_midi_event_get_value(event));
                break;
            case 0xB0:
                bytes[1] = static_cast<uint8_t>(fluid_midi_event_get_control(event));
                bytes[2] = static_cast<uint8_t>(fluid_midi_event_get_value(event));
                break;
            case 0xC0: case 0xD0:
                // Program change and channel pressure carry one data byte, which fluidsynth keeps
                // in the same event field, so one getter serves both and the message is two bytes
                // long.
                bytes[1] = static_cast<uint8_t>(fluid_midi_event_get_program(event));
                count = 2;
                break;
            case 0xE0: {
                // The 14-bit value is split into two 7-bit halves, low half first: the centre,
                // 8192, becomes 0 and 64.
                const int pitch = fluid_midi_event_get_pitch(event);
                bytes[1] = static_cast<uint8_t>(pitch & 0x7F);
                bytes[2] = static_cast<uint8_t>((pitch >> 7) & 0x7F);
                break;
            }
            default:
                return FLUID_OK;   // meta and system events stay here
        }
        engine->mSink(bytes, count);
        return FLUID_OK;
    }

    // The join waits for playback to end before the player is freed, so its callback no longer
    // uses this engine or the synthesizer afterwards.
    void deletePlayer() {
        if (mPlayer != nullptr) {
            fluid_player_stop(mPlayer);
            fluid_player_join(mPlayer);
            delete_fluid_player(mPlayer);
            mPlayer = nullptr;
        }
    }

    SynthOptions mOptions;
    fluid_settings_t* mSettings = nullptr;
    fluid_synth_t* mSynth = nullptr;
    fluid_player_t* mPlayer = nullptr;
    fluid_audio_driver_t* mDriver = nullptr;
    std::vector<int> mFonts;
    std::function<void(const uint8_t*, size_t)> mSink;
};

}  // namespace

std::unique_ptr<SynthEngine> createFluidSynth(const SynthOptions& options) {
    auto engine = std::make_unique<FluidSynth>(options);
    if (!engine->ok()) {
        return nullptr;
    }
    return engine;
}

bool FakeSynth::render(int16_t* interleaved, int32_t frames) {
    if (failRender) {
        return false;
    }
    for (int32_t i = 0; i < frames * 2; ++i) {
        interleaved[i] = 0;
    }
    if (mPlaying) {
        mFrames += frames;
        // Worked out from the running total, so rounding does not add up: two renders of 1000
        // frames give 21 ticks, not 10 twice. The 64-bit total keeps the product from overflowing.
        // With the default fileTicks of 960, playback ends at 88200 frames.
        mTick = static_cast<int32_t>(mFrames * 480 / 44100);
        if (mTick >= fileTicks) {
            mPlaying = false;
        }
    }
    return true;
}

}  // namespace synth
