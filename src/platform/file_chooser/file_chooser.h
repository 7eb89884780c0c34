// platform_file_chooser: the desktop's file chooser. The xdg-desktop-portal
// FileChooser over the session bus (sd-bus) when a portal answers there,
// otherwise GTK 3's GtkFileChooserDialog. Both wait through the caller's
// serve function, so the program's own events go on while a chooser is open.
// Owns the GTK start-up mark. Main thread.
// Uses: platform, libsystemd (sd-bus), GTK 3 (opened on first use).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

struct ChooserWait {
    // Called while the chooser is open: waits up to the given milliseconds
    // for the program's own events and serves them; false ends the chooser
    // as a cancel (the program is ending).
    std::function<bool(int32_t timeoutMilliseconds)> serve;
    // The X11 window the chooser belongs to; 0 none.
    unsigned long parentWindow = 0;
};

enum class ChooserBackend { Automatic, Portal, Gtk };

// Runs a chooser (save: the save chooser; request.directory: a folder).
// Returns the chosen absolute paths, empty when cancelled; sets
// request.filterIndex to the chosen filter.
std::vector<std::u16string> runFileChooser(FileChooserRequest& request, bool save, const ChooserWait& wait,
                                           ChooserBackend backend = ChooserBackend::Automatic);

// The portal's part: nullopt when no portal answered (the caller then uses
// GTK), else the choice as above.
std::optional<std::vector<std::u16string>> runPortalChooser(FileChooserRequest& request, bool save,
                                                            const ChooserWait& wait);
std::vector<std::u16string> runGtkChooser(FileChooserRequest& request, bool save, const ChooserWait& wait);

// A URI of the portal's answer as a path: only "file://" URIs (with an empty
// or "localhost" host), percent-decoded, absolute, valid UTF-8 without NUL,
// under kMaxPathUnits UTF-16 units (longer ones are refused, never cut).
constexpr size_t kMaxPathUnits = 260;
std::optional<std::u16string> decodeFileUri(std::string_view uri);

// Saving: after a choice, the chosen filter's extension replaces a name's
// extension that none of the filter's patterns has (the portal rule; GTK's
// type change does the same while the chooser is open); a name without one
// gets it.
std::u16string applyFilterExtension(std::u16string_view path, std::u16string_view pattern,
                                    std::u16string_view fallbackExtension);
