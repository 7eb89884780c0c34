// The default output over SDL2 audio: the default device opened at 16-bit
// signed samples in the machine's byte order (SDL converts to what the
// device takes) when playback begins; SDL's callback reads the ring. A device that goes away
// (unplugged, driver gone) reports itself stopped, which ends the playback.
#include <algorithm>

#include <SDL.h>

#include "platform/audio_out/audio_out.h"

namespace {

class SdlOutputStream : public OutputStream {
public:
    ~SdlOutputStream() override { close(); }

    bool open(int32_t rate, int32_t channels, uint32_t segmentBytes, std::string* problem) override {
        close();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            *problem = std::string("SDL audio could not start (") + SDL_GetError() + ")";
            return false;
        }
        mSubsystem = true;
        const uint32_t frameBytes = static_cast<uint32_t>(2 * channels);
        if (!mRing.allocate(segmentBytes, frameBytes)) {
            *problem = "no memory for the output ring";
            close();
            return false;
        }
        mWant = SDL_AudioSpec{};
        mWant.freq = rate;
        mWant.format = AUDIO_S16SYS;
        mWant.channels = static_cast<Uint8>(channels);
        // The device asks for half a segment at a time, so a notification
        // comes while three and a half segments still wait.
        mWant.samples = static_cast<Uint16>(std::max<uint32_t>(segmentBytes / frameBytes / 2, 64));
        mWant.callback = &SdlOutputStream::callbackRt;
        mWant.userdata = this;
        return true;
    }

    void close() override {
        if (mDevice != 0) {
            SDL_CloseAudioDevice(mDevice);   // waits for a running callback
            mDevice = 0;
        }
        mRing.setRunningRt(false);
        mRing.release();
        if (mSubsystem) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            mSubsystem = false;
        }
    }

    // The device opens here, so that what it plays starts with the ring
    // (an open device plays silence until it is resumed).
    bool play() override {
        if (!mSubsystem || mRing.bufferBytes() == 0) {
            return false;
        }
        if (mDevice == 0) {
            SDL_AudioSpec have{};
            mDevice = SDL_OpenAudioDevice(nullptr, 0, &mWant, &have, 0);
            if (mDevice == 0) {
                return false;
            }
        }
        mRing.setRunningRt(true);
        SDL_PauseAudioDevice(mDevice, 0);
        return SDL_GetAudioDeviceStatus(mDevice) == SDL_AUDIO_PLAYING;
    }

    void stop() override {
        mRing.setRunningRt(false);
        if (mDevice != 0) {
            SDL_PauseAudioDevice(mDevice, 1);
        }
    }

    // SDL reports a lost device as stopped.
    bool isPlaying() override {
        return mDevice != 0 && SDL_GetAudioDeviceStatus(mDevice) == SDL_AUDIO_PLAYING;
    }

private:
    // audio thread
    static void SDLCALL callbackRt(void* user, Uint8* stream, int length) {
        static_cast<SdlOutputStream*>(user)->mRing.readRt(stream, static_cast<uint32_t>(length));
    }

    SDL_AudioSpec mWant{};
    SDL_AudioDeviceID mDevice = 0;
    bool mSubsystem = false;
};

}  // namespace

std::unique_ptr<OutputStream> createSdlOutputStream() { return std::make_unique<SdlOutputStream>(); }
