// The VST 3 instrument host. The plug-in runs in our helper program zelt-vst
// (one per host), never in the program: VTVSTApp starts it, forwards each
// plug-in call over a socket and shows the step's message when a call fails.
// A helper that dies, stays silent for the answer timeout or answers outside
// the protocol ends the host with the message of that step; the program goes
// on. Main thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "editing/vsthost_protocol.h"

namespace Steinberg::Vst::EditorHost {

class VTVSTApp {
public:
    VTVSTApp();
    ~VTVSTApp();
    VTVSTApp(const VTVSTApp&) = delete;
    VTVSTApp& operator=(const VTVSTApp&) = delete;

    // Starts the helper, loads the module and lists its instrument classes;
    // with openFlag 0 opens the first class's editor too. False after a message.
    bool start(const std::string& modulePath, int32_t sampleRate, int32_t openFlag);
    // The editor of a class (nullptr: the first listed). False after a message.
    bool openEditor(const std::string* classId);
    bool render(const vsthost::VstRenderRequest& request);
    // Serves the editor: shows what the plug-in reported since the last tick
    // and resizes the window when the view asked for it.
    void tick();
    // The editor window's own events.
    void windowResized(int32_t width, int32_t height);
    void windowScaleChanged(float factor);
    void terminate();

    int32_t classCount() const { return static_cast<int32_t>(classIds_.size()); }
    std::string classId(int32_t index) const;
    std::string className(const std::string& id) const;
    // The helper was lost (died, stayed silent, broke the protocol): the host
    // must be closed.
    bool lost() const { return lost_; }
    bool editorShown() const { return window_ != 0; }
    uint64_t editorWindow() const { return window_; }
    pid_t helperProcess() const { return pid_; }

private:
    bool spawnHelper();
    // Sends a request and reads its reply; false when the helper was lost.
    bool call(const std::string& frame, vsthost::VstOp op, vsthost::VstReply* reply);
    void endHelper(bool kill);
    bool openEditorWindow(const vsthost::VstReply& view);

    pid_t pid_ = -1;
    int socket_ = -1;
    bool lost_ = false;
    std::string modulePath_;
    std::vector<std::string> classIds_;
    std::map<std::string, std::string> classNames_;
    int32_t sampleRate_ = 44100;
    uint64_t window_ = 0;
};

}  // namespace Steinberg::Vst::EditorHost

using Steinberg::Vst::EditorHost::VTVSTApp;

// The one host, nullptr when none is open.
extern std::unique_ptr<VTVSTApp> gVstHost;

// The editor's window, made by the program's window layer. Each is nullptr
// until installed; without makeWindow no editor is shown (the host is
// still usable).
struct VstEditorWindowHooks {
    // A window of the title and size; its token (never 0), 0 when none.
    uint64_t (*makeWindow)(const char16_t* title, int32_t width, int32_t height, bool resizable) = nullptr;
    // The window's X11 id, 0 when it has none (another window system).
    uint64_t (*nativeWindow)(uint64_t window) = nullptr;
    void (*closeWindow)(uint64_t window) = nullptr;
    void (*resizeWindow)(uint64_t window, int32_t width, int32_t height) = nullptr;
};
extern VstEditorWindowHooks gVstEditorWindowHooks;

// Destroys any current host and opens the module (UTF-8 path of a ".vst3"
// bundle or of its own module inside it); true on success.
bool openVstInstrument(const char* modulePath, int32_t sampleRate, int32_t openFlag);
// Destroys the host (nothing when none).
void closeVstInstrument();
// Renders the notes through the host's plug-in into a 16-bit stereo wave at
// outputPath; false when there is no host or after the step's message. The
// output is replaced only by a complete render.
bool renderVstNotes(int32_t sampleRate, int32_t count, const float* durations, const float* gaps,
                    const uint8_t* pitches, const float* velocities, const char16_t* outputPath);
int32_t vstClassCount();
std::string vstClassId(int32_t index);
std::string vstClassName(const std::string& id);
bool openVstClassEditor(const std::string& id);
// The editor window's events (the window layer calls them).
void vstEditorWindowClosed();
void vstEditorWindowResized(int32_t width, int32_t height);
void vstEditorScaleChanged(float factor);
// Served from the main loop while an editor is shown.
void vstHostTick();

// The bundle's own module for a path: a ".vst3" folder gives
// "<folder>/Contents/x86_64-linux/<name>.so"; that module's path is taken as
// it is; anything else is refused (false).
bool vstBundleModulePath(const std::string& path, std::string* modulePath);

// Tests: the helper executable (empty: "zelt-vst" beside the program) and
// the answer timeout (0: 10 s).
void setVstHelperPath(const std::string& path);
void setVstAnswerTimeout(int32_t milliseconds);
