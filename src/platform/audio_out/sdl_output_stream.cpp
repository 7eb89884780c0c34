// The default output over SDL2 audio: the default device opened at 16-bit
// signed samples in the machine's byte order (SDL converts to what the
// device takes); SDL's callback reads the ring. A device that goes away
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
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<Uint8>(channels);
        // The device asks for half a segment at a time, so a notification
        // comes while three and a half segments still wait.
        want.samples = static_cast<Uint16>(std::max<uint32_t>(segmentBytes / frameBytes / 2, 64));
        want.callback = &SdlOutputStream::callbackRt;
        want.userdata = this;
        SDL_AudioSpec have{};
        mDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (mDevice == 0) {
            *problem = std::string("the default audio device could not be opened (") + SDL_GetError() + ")";
            close();
            return false;
        }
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

    bool play() override {
        if (mDevice == 0) {
            return false;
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

    SDL_AudioDeviceID mDevice = 0;
    bool mSubsystem = false;
};

}  // namespace

std::unique_ptr<OutputStream> createSdlOutputStream() { return std::make_unique<SdlOutputStream>(); }
