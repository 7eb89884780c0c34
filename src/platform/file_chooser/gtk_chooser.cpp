// GTK 3's file chooser, where no portal answers: a GtkFileChooserDialog
// shown without its own loop; GTK's events and the caller's are served in
// turns until it answers. A change of filter while saving rewrites the name
// through the request's typeChanged.
#include "platform/file_chooser/file_chooser.h"

#include <cstdio>

// GTK is opened when the first dialog needs it: linked, it and the libraries
// it pulls in would load at every start. Its cast macros then make plain
// casts (the checked ones call GTK's type functions).
#define G_DISABLE_CAST_CHECKS
#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include "platform/shared_library.h"

namespace {

// Builds one GTK dialog from the request, runs it to an answer and turns that answer into UTF-16
// paths. runGtkChooser must pass gtkStarted first, because the gGtk calls go through a table of
// function pointers that is empty until then. The two signal handlers share a GtkChoice on
// runGtkChooser's stack: onResponse sets the flag the wait loop watches, and onFilterChanged uses
// the filter list to number the new filter. Between two rounds of pumpGtk the caller's serve
// function gets its turn, and a false from it in the main loop ends the dialog as a cancel.
constexpr int32_t kServeSliceMilliseconds = 10;

// The single list of GTK and GDK functions reached through gGtk; a new one needs an entry here and
// nowhere else. GLib functions such as g_free and g_signal_connect are not in it and are called
// directly.
#define GTK_FUNCTIONS(X) X(gdk_display_get_default) X(gdk_window_focus) X(gdk_window_set_transient_for) \
    X(gdk_x11_display_get_type) X(gdk_x11_window_foreign_new_for_display) X(gtk_dialog_set_default_response) \
    X(gtk_events_pending) X(gtk_file_chooser_add_filter) X(gtk_file_chooser_dialog_new) \
    X(gtk_file_chooser_get_action) X(gtk_file_chooser_get_current_name) X(gtk_file_chooser_get_filenames) \
    X(gtk_file_chooser_get_filter) X(gtk_file_chooser_set_current_folder) X(gtk_file_chooser_set_current_name) \
    X(gtk_file_chooser_set_do_overwrite_confirmation) X(gtk_file_chooser_set_filter) \
    X(gtk_file_chooser_set_local_only) X(gtk_file_chooser_set_select_multiple) X(gtk_file_filter_add_pattern) \
    X(gtk_file_filter_new) X(gtk_file_filter_set_name) X(gtk_init_check) X(gtk_main_iteration_do) \
    X(gtk_widget_destroy) X(gtk_widget_get_mapped) X(gtk_widget_get_window) X(gtk_widget_hide_on_delete) \
    X(gtk_widget_realize) X(gtk_widget_show_all) X(gtk_window_present) X(gtk_window_set_keep_above) \
    X(gtk_window_set_modal)

struct GtkFunctions {
    GTK_FUNCTIONS(LIBRARY_FUNCTION_FIELD)
};

// All pointers are null until gtkLoaded has filled them, so nothing may be called through it
// before gtkStarted has returned true.
GtkFunctions gGtk{};

// The names and the fields of GtkFunctions expand from the same macro list, so name n belongs to
// field n. An entry added by hand to only one of them would shift the rest.
bool gtkLoaded() {
    static constexpr const char* kNames[] = {GTK_FUNCTIONS(LIBRARY_FUNCTION_NAME)};
    return resolveLibraryTable({"libgtk-3.so.0", "libgdk-3.so.0"}, kNames, &gGtk);
}

// State of one dialog, handed to both handlers as their user data. The request is borrowed from
// the caller and the filters belong to the chooser, so nothing here is freed.
struct GtkChoice {
    FileChooserRequest* request = nullptr;
    std::vector<GtkFileFilter*> filters;
    bool answered = false;
    // Starts as a cancel, so only a response that says accept can yield paths.
    int response = GTK_RESPONSE_CANCEL;
};

// Turns GTK's filter pointer into the 1-based number the request uses: the second filter added
// gives 2. 0 means the pointer is not in the list, as with the null GTK returns when no filter is
// set.
int32_t filterIndexOf(GtkChoice* choice, GtkFileFilter* filter) {
    for (size_t i = 0; i < choice->filters.size(); ++i) {
        if (choice->filters[i] == filter) {
            return static_cast<int32_t>(i + 1);
        }
    }
    return 0;
}

void onFilterChanged(GObject* object, GParamSpec*, gpointer data) {
    auto* choice = static_cast<GtkChoice*>(data);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(object);
    const int32_t index = filterIndexOf(choice, gGtk.gtk_file_chooser_get_filter(chooser));
    // The name stays as it is for an unknown filter, for a dialog that does not save and for a
    // request without a typeChanged function. The action is checked before the name is touched
    // because GTK's current-name calls are meant for save dialogs.
    if (index == 0 || gGtk.gtk_file_chooser_get_action(chooser) != GTK_FILE_CHOOSER_ACTION_SAVE ||
        !choice->request->typeChanged) {
        return;
    }
    // GTK returns a new string, so it is converted first and then freed; null counts as an empty
    // name.
    gchar* current = gGtk.gtk_file_chooser_get_current_name(chooser);
    const std::u16string name = utf8ToUtf16(current != nullptr ? current : "");
    g_free(current);
    const std::u16string renamed = choice->request->typeChanged(index, name);
    // An empty result from typeChanged means that the typed name is kept.
    if (!renamed.empty()) {
        gGtk.gtk_file_chooser_set_current_name(chooser, utf16ToUtf8(renamed).c_str());
    }
}

// Only records the answer. The dialog must stay alive, because runGtkChooser still reads the
// filter and the file names from it.
void onResponse(GtkDialog*, gint response, gpointer data) {
    auto* choice = static_cast<GtkChoice*>(data);
    choice->answered = true;
    choice->response = response;
}

void pumpGtk() {
    while (gGtk.gtk_events_pending()) {
        // FALSE keeps an iteration from blocking, so pumpGtk returns once nothing is pending and
        // the caller's events get their turn.
        gGtk.gtk_main_iteration_do(FALSE);
    }
}

// Tries once and keeps the outcome: after a failure each later call returns false at once, without
// a second attempt or message.
bool gtkStarted() {
    static int state = 0;   // 0 not tried, 1 running, -1 failed
    if (state == 0) {
        // Without a session bus the desktop's settings store cannot be reached:
        // settings then stay in memory instead of warning on every change.
        if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            // FALSE leaves a backend the user has already set. This has to come before GTK starts,
            // since GSettings settles on its default backend at first use.
            g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
        }
        // The && keeps gtk_init_check from being called through an empty table when loading
        // failed. Unlike gtk_init, it returns false instead of ending the process when no display
        // can be opened.
        state = gtkLoaded() && gGtk.gtk_init_check(nullptr, nullptr) ? 1 : -1;
        if (state < 0) {
            std::fprintf(stderr, "zelt: GTK could not start; no file chooser can be shown\n");
        }
    }
    return state > 0;
}

}  // namespace

// Returns the chosen paths, or an empty list on a cancel, a failed start or a false from serve in
// the main loop. Only an accepted dialog changes request.filterIndex.
std::vector<std::u16string> runGtkChooser(FileChooserRequest& request, bool save, const ChooserWait& wait) {
    if (!gtkStarted()) {
        return {};
    }
    // A folder request wins over save when both are set.
    const GtkFileChooserAction action = request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                        : save            ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gGtk.gtk_file_chooser_dialog_new(utf16ToUtf8(request.title).c_str(), nullptr, action,
                                                         "_Cancel", GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open",
                                                         GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gGtk.gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gGtk.gtk_file_chooser_set_select_multiple(chooser, !save && request.multiple ? TRUE : FALSE);
    gGtk.gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);   // the program asks itself
    gGtk.gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!request.folder.empty()) {
        (void)gGtk.gtk_file_chooser_set_current_folder(chooser, utf16ToUtf8(request.folder).c_str());
    }
    if (save && !request.name.empty()) {
        gGtk.gtk_file_chooser_set_current_name(chooser, utf16ToUtf8(request.name).c_str());
    }
    GtkChoice choice;
    choice.request = &request;
    // The parsed list and choice.filters are filled in the same order, so a number found in one
    // can index the other when the answer is read.
    const std::vector<FileFilter> filters = request.directory ? std::vector<FileFilter>() : parseFileFilters(request.filters);
    for (const FileFilter& filter : filters) {
        GtkFileFilter* own = gGtk.gtk_file_filter_new();
        gGtk.gtk_file_filter_set_name(own, utf16ToUtf8(filter.description).c_str());
        for (const std::u16string& pattern : splitFilterPatterns(filter.pattern)) {
            // GTK matches patterns with regard to case, so *.txt goes in as *.[tT][xX][tT].
            gGtk.gtk_file_filter_add_pattern(own, caseFreePattern(pattern).c_str());
        }
        gGtk.gtk_file_chooser_add_filter(chooser, own);   // the chooser owns it
        choice.filters.push_back(own);
    }
    // The number is 1-based: 3 selects choice.filters[2]. 0 or a number past the end selects
    // nothing here.
    if (request.filterIndex >= 1 && request.filterIndex <= static_cast<int32_t>(choice.filters.size())) {
        gGtk.gtk_file_chooser_set_filter(chooser, choice.filters[static_cast<size_t>(request.filterIndex - 1)]);
    }
    // Connected after the first filter is set, so that setting it does not reach onFilterChanged
    // and rewrite the suggested name.
    g_signal_connect(dialog, "notify::filter", G_CALLBACK(onFilterChanged), &choice);
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), &choice);
    // The window's close answers as a cancel and leaves the dialog for us to destroy.
    g_signal_connect(dialog, "delete-event", G_CALLBACK(gGtk.gtk_widget_hide_on_delete), nullptr);
    gGtk.gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gGtk.gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Creates the dialog's GdkWindow before it is shown; without it gtk_widget_get_window would
    // give null to the transient-for call below.
    gGtk.gtk_widget_realize(dialog);
    // Above the program's window: transient for it where GTK runs on X11.
    GdkWindow* parent = nullptr;
    GdkDisplay* display = gGtk.gdk_display_get_default();
    // parentWindow is an X11 window id, so it means something only if the display is GDK's X11
    // kind; on Wayland the dialog gets no parent.
    if (wait.parentWindow != 0 && display != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(display, gGtk.gdk_x11_display_get_type())) {
        parent = gGtk.gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(wait.parentWindow));
        if (parent != nullptr) {
            gGtk.gdk_window_set_transient_for(gGtk.gtk_widget_get_window(dialog), parent);
        }
    }
    gGtk.gtk_widget_show_all(dialog);
    gGtk.gtk_window_present(GTK_WINDOW(dialog));
    // Without a window manager nobody hands the keyboard over: once shown, take it.
    for (int round = 0; round < 100 && !gGtk.gtk_widget_get_mapped(dialog); ++round) {
        pumpGtk();
        // The loop is bounded to 100 rounds, about a second if serve uses its full 10 ms, so a
        // dialog that is never mapped cannot hold it forever. A false from serve only leaves this
        // loop; the next one pumps and asks again.
        if (!gGtk.gtk_widget_get_mapped(dialog) && !wait.serve(kServeSliceMilliseconds)) {
            break;
        }
    }
    // X refuses the focus to a window that is not viewable, hence the second look at the mapped
    // state.
    if (GdkWindow* window = gGtk.gtk_widget_get_window(dialog); window != nullptr && gGtk.gtk_widget_get_mapped(dialog)) {
        gGtk.gdk_window_focus(window, GDK_CURRENT_TIME);
    }
    bool cancelledHere = false;
    while (!choice.answered) {
        pumpGtk();
        // An answer that came in during the pump ends the loop before serve is asked, so a false
        // from serve cannot turn it into a cancel.
        if (choice.answered) {
            break;
        }
        if (!wait.serve(kServeSliceMilliseconds)) {
            cancelledHere = true;
            break;
        }
    }
    std::vector<std::u16string> paths;
    if (!cancelledHere && choice.response == GTK_RESPONSE_ACCEPT) {
        // No known filter counts as 1. In a dialog without filters that 1 lies past the empty
        // list, and the pattern further down becomes empty.
        request.filterIndex = std::max(filterIndexOf(&choice, gGtk.gtk_file_chooser_get_filter(chooser)), 1);
        // Both the list and its strings belong to the caller: each name is freed once converted,
        // the list cells after the loop.
        GSList* names = gGtk.gtk_file_chooser_get_filenames(chooser);
        for (GSList* item = names; item != nullptr; item = item->next) {
            auto* name = static_cast<gchar*>(item->data);
            std::u16string path = utf8ToUtf16(name);
            g_free(name);
            if (path.size() < kMaxPathUnits) {
                paths.push_back(std::move(path));
            } else {
                std::fprintf(stderr, "zelt: a chosen path is too long; it was left out\n");
            }
        }
        g_slist_free(names);
        if (save && !paths.empty()) {
            const std::u16string pattern =
                request.filterIndex >= 1 && request.filterIndex <= static_cast<int32_t>(filters.size())
                    ? filters[static_cast<size_t>(request.filterIndex - 1)].pattern
                    : std::u16string();
            // GTK renamed on every type change: only a name without an extension gets one.
            const size_t slash = paths.front().rfind(u'/');
            // The search starts after the last slash, so a dot in a folder does not count:
            // /a.b/file gets an extension, /a/file.txt keeps its own. A leading dot does count, so
            // /a/.profile stays unchanged.
            if (paths.front().find(u'.', slash == std::u16string::npos ? 0 : slash + 1) == std::u16string::npos) {
                paths.front() = applyFilterExtension(paths.front(), pattern, request.extension);
            }
            paths.resize(1);
        }
    }
    // Comes after the last read from the chooser and before choice goes out of scope, since the
    // handlers hold a pointer to it.
    gGtk.gtk_widget_destroy(dialog);
    if (parent != nullptr) {
        g_object_unref(parent);
    }
    // Serves what the destroy left pending, because the loops above no longer run.
    pumpGtk();
    return paths;
}
