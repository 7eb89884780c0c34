// The UiHost seam and its headless backend, which records every call and
// answers from a script so that no test ever blocks on a box; and the dialog
// model every host runs.
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>

namespace {

// Null means that the headless host answers. The pointer is not owned: nothing here deletes the
// host, so it must outlive its installation.
std::atomic<UiHost*> gInstalledHost{nullptr};

HeadlessUiHost::Call makeCall(HeadlessUiHost::Call::Kind kind) {
    HeadlessUiHost::Call call;
    call.kind = kind;
    return call;
}

}  // namespace

HeadlessUiHost& headlessUiHost() {
    // Built on first use, so it can be reached even from other static initialisers.
    static HeadlessUiHost host;
    return host;
}

namespace {

// The suffix for the line echoed to stderr. Any answer other than the ones tested falls to the
// last choice, so a Question answered with kAnswerCancel reads " -> No".
const char* answerEcho(UiBoxKind kind, int32_t answer) {
    switch (kind) {
        case UiBoxKind::Question:
            return answer == kAnswerYes ? " -> Yes" : " -> No";
        case UiBoxKind::OkCancel:
            return answer == kAnswerOk ? " -> OK" : " -> Cancel";
        case UiBoxKind::YesNoCancel:
            return answer == kAnswerYes ? " -> Yes" : answer == kAnswerNo ? " -> No" : " -> Cancel";
        default:
            return "";
    }
}

}  // namespace

UiHost& uiHost() {
    // Acquire pairs with the release in setUiHost: a thread that sees the new pointer also sees
    // the host as it was set up before being installed.
    UiHost* host = gInstalledHost.load(std::memory_order_acquire);
    return host != nullptr ? *host : headlessUiHost();
}

// Passing null goes back to the headless host.
void setUiHost(UiHost* host) { gInstalledHost.store(host, std::memory_order_release); }

// Answers at once: first from the queue, then from defaultAnswer. A queued answer is returned as
// it is, without a check that the box has such a button.
int32_t HeadlessUiHost::showBox(UiBoxKind kind, std::u16string_view caption, std::u16string_view text,
                                WindowHandle owner) {
    std::lock_guard guard(mMutex);
    int32_t answer = kAnswerOk;
    // An information box has only one outcome, so it leaves the queue alone; a script queues
    // answers for the other kinds only.
    if (kind != UiBoxKind::Information) {
        if (!mAnswers.empty()) {
            answer = mAnswers.front();
            mAnswers.pop_front();
        } else if (kind == UiBoxKind::OkCancel) {
            // defaultAnswer may be a Yes or No meant for questions. This kind of box cannot return
            // those, so everything but OK counts as Cancel.
            answer = defaultAnswer == kAnswerOk ? kAnswerOk : kAnswerCancel;
        } else {
            answer = defaultAnswer;
        }
    }
    Call call = makeCall(Call::Box);
    call.boxKind = kind;
    call.caption = caption;
    call.text = text;
    call.owner = owner;
    call.answer = answer;
    mCalls.push_back(call);
    if (echoToStderr) {
        std::fprintf(stderr, "[%s] %s%s\n", utf16ToUtf8(caption).c_str(), utf16ToUtf8(text).c_str(),
                     answerEcho(kind, answer));
    }
    return answer;
}

// The reply comes from the queue, else from defaultPrompt. A queued nullopt is an answer too: it
// plays the user cancelling, and is different from an empty queue.
std::optional<std::u16string> HeadlessUiHost::promptForText(std::u16string_view prompt,
                                                            std::u16string_view defaultText) {
    std::lock_guard guard(mMutex);
    std::optional<std::u16string> result = defaultPrompt;
    if (!mPrompts.empty()) {
        result = mPrompts.front();
        mPrompts.pop_front();
    }
    Call call = makeCall(Call::Prompt);
    call.caption = prompt;
    // After a cancel the log holds the default text, so the log alone does not tell a cancel from
    // an accepted default; the return value does.
    call.text = result.value_or(std::u16string(defaultText));
    mCalls.push_back(call);
    return result;
}

// Takes its replies from the same queue as promptForText, so a script must queue texts and folders
// in the order in which the program asks for them.
std::optional<std::u16string> HeadlessUiHost::chooseFolder(std::u16string_view title,
                                                           std::u16string_view startFolder) {
    std::lock_guard guard(mMutex);
    std::optional<std::u16string> result = defaultFolder;
    if (!mPrompts.empty()) {
        result = mPrompts.front();
        mPrompts.pop_front();
    }
    Call call = makeCall(Call::FolderChoice);
    call.caption = title;
    call.text = result.value_or(std::u16string(startFolder));
    mCalls.push_back(call);
    return result;
}

// Succeeds at once for a window that is not minimised. With restorable off, a minimised one stays
// so and false is returned. Nothing is added to the call log.
bool HeadlessUiHost::restoreMainWindow() {
    std::lock_guard guard(mMutex);
    if (minimised && restorable) {
        minimised = false;
    }
    return !minimised;
}

void HeadlessUiHost::releasePointerCapture() {
    std::lock_guard guard(mMutex);
    mCalls.push_back(makeCall(HeadlessUiHost::Call::PointerRelease));
}

void HeadlessUiHost::beep() {
    std::lock_guard guard(mMutex);
    mCalls.push_back(makeCall(HeadlessUiHost::Call::Beep));
}

void HeadlessUiHost::setCursor(UiCursor cursor) {
    std::lock_guard guard(mMutex);
    Call call = makeCall(Call::Cursor);
    call.cursor = cursor;
    mCalls.push_back(call);
}

bool HeadlessUiHost::isKeyDown(int32_t virtualKey) {
    std::lock_guard guard(mMutex);
    return std::find(keysDown.begin(), keysDown.end(), virtualKey) != keysDown.end();
}

// Plays one queued script against the model and returns its result. Without a script the dialog is
// initialised and closed straight away, so a caller never waits.
int32_t HeadlessUiHost::runDialog(DialogModel& model) {
    std::vector<DialogAction> actions;
    {
        std::lock_guard guard(mMutex);
        if (!mDialogs.empty()) {
            // The script is moved out under the lock because the replay runs without it.
            actions = std::move(mDialogs.front());
            mDialogs.pop_front();
        }
    }
    // The model runs without the lock: its procedure may beep or ask.
    model.initialise();
    replayDialogActions(model, actions);
    // A script that runs out with the dialog open is followed by a close, as if the user dismissed
    // it.
    if (!model.ended()) {
        model.close();
    }
    // The model may answer the close without ending; 0 is then forced so that the dialog is over
    // in every case.
    if (!model.ended()) {
        model.end(0);
    }
    // Logged after the dialog has run, so boxes and beeps raised by its procedure stand before it
    // in the log.
    std::lock_guard guard(mMutex);
    Call call = makeCall(Call::Dialog);
    call.caption = model.caption;
    call.resourceId = model.resourceId;
    call.answer = model.result();
    mCalls.push_back(call);
    return model.result();
}

// Acts on the model as a user could: actions on missing, destroyed, hidden or disabled controls
// are dropped silently. Control state is changed before the command is sent, so the model's
// procedure reads the new value.
void replayDialogActions(DialogModel& model, const std::vector<DialogAction>& actions) {
    for (const DialogAction& action : actions) {
        // Any command or close may end the dialog; the actions after that are ignored.
        if (model.ended()) {
            break;
        }
        if (action.kind == DialogAction::Close) {
            model.close();
            continue;
        }
        DialogControl* control = model.control(action.id);
        // OK and Cancel work even where the dialog has no such button, as the keys do. If the
        // control exists, the ordinary checks below apply, so a disabled OK button blocks the
        // click.
        if (control == nullptr && action.kind == DialogAction::Click &&
            (action.id == kDialogOk || action.id == kDialogCancel)) {
            model.command(action.id);   // Enter or Escape
            continue;
        }
        if (control == nullptr || control->destroyed || control->hidden || !control->enabled) {
            continue;
        }
        switch (action.kind) {
            case DialogAction::SetText:
                // Only the text changes; no command is sent for it.
                control->text = action.text;
                break;
            case DialogAction::SelectItem:
            case DialogAction::DoubleClick:
                // An index outside the list is ignored: with three items, 0 to 2 are taken.
                if (action.index >= 0 && action.index < static_cast<int32_t>(control->items.size())) {
                    control->selectedItem = action.index;
                    control->text = control->items[static_cast<size_t>(action.index)];
                    // A double click also selects the item, but sends one command only, with the
                    // kDialogDoubleClick flag joined to the id so that the procedure can tell it
                    // from a selection.
                    model.command(action.kind == DialogAction::DoubleClick ? kDialogDoubleClick | action.id
                                                                           : action.id);
                }
                break;
            case DialogAction::SetValue:
                // A value beyond the range stops at its end: 150 in a range of 0 to 100 becomes
                // 100. The index field carries the value here.
                control->value = std::clamp(action.index, control->minimum, control->maximum);
                model.command(action.id);
                break;
            case DialogAction::Click:
                (void)model.click(action.id);
                break;
            case DialogAction::Close:
                break;
        }
    }
}

namespace {

// The chooser's answer to a scripted choice.
std::vector<std::u16string> playFileChoice(const HeadlessUiHost::FileChoice& choice,
                                           FileChooserRequest& request, bool saving) {
    // The type change is played first, since the callback may rename the file and the accepted
    // name below has to be the new one. Zero keeps the filter the caller chose.
    if (choice.typeChange > 0) {
        request.filterIndex = choice.typeChange;
        if (saving && request.typeChanged) {
            request.name = request.typeChanged(choice.typeChange, request.name);
        }
    }
    // Explicit paths win over acceptName.
    if (!choice.paths.empty()) {
        return choice.paths;
    }
    if (choice.acceptName && !request.name.empty()) {
        // Joins folder and name with exactly one slash when the folder does not end in one; an
        // empty folder gives the bare name rather than a path at the root.
        std::u16string path = request.folder;
        if (!path.empty() && path.back() != u'/') {
            path += u'/';
        }
        return {path + request.name};
    }
    // No path means that the chooser was cancelled.
    return {};
}

}  // namespace

// The queue is locked only while the choice is taken and again for the log, not while the choice
// is played. An empty queue acts as a cancel.
std::vector<std::u16string> HeadlessUiHost::chooseOpenFiles(FileChooserRequest& request) {
    std::optional<FileChoice> choice;
    {
        std::lock_guard guard(mMutex);
        if (!mFileChoices.empty()) {
            choice = std::move(mFileChoices.front());
            mFileChoices.pop_front();
        }
    }
    Call call = makeCall(Call::OpenChoice);
    call.caption = request.title;
    // Copied before the choice is played, so the log shows the request as the caller made it,
    // while the caller's own object receives the new filter index.
    call.request = request;
    std::vector<std::u16string> paths;
    if (choice) {
        paths = playFileChoice(*choice, request, false);
    }
    // A script may list several paths, but a request for a single file gets just the first.
    if (!request.multiple && paths.size() > 1) {
        paths.resize(1);
    }
    call.text = paths.empty() ? std::u16string() : paths.front();
    std::lock_guard guard(mMutex);
    mCalls.push_back(std::move(call));
    return paths;
}

// Like chooseOpenFiles, but the type-change callback runs and a missing extension is added. The
// callback is called without the lock, so it may use this host itself.
std::optional<std::u16string> HeadlessUiHost::chooseSaveFile(FileChooserRequest& request) {
    std::optional<FileChoice> choice;
    {
        std::lock_guard guard(mMutex);
        if (!mFileChoices.empty()) {
            choice = std::move(mFileChoices.front());
            mFileChoices.pop_front();
        }
    }
    Call call = makeCall(Call::SaveChoice);
    call.caption = request.title;
    // The request as passed in; playing the choice can change its filter index and name.
    call.request = request;
    std::optional<std::u16string> result;
    if (choice) {
        const std::vector<std::u16string> paths = playFileChoice(*choice, request, true);
        if (!paths.empty()) {
            result = paths.front();
        }
    }
    if (result) {
        // A name without an extension gets the chosen filter's.
        const size_t slash = result->rfind(u'/');
        const size_t dot = result->rfind(u'.');
        // A dot counts only in the last path component: "/a.b/song" has its dot at 2 and its slash
        // at 4, so it still gets an extension, while "/a/song.x" keeps its own.
        if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) {
            const std::vector<FileFilter> filters = parseFileFilters(request.filters);
            std::u16string extension = request.extension;
            // filterIndex counts from 1. An index outside the list, or a filter that yields no
            // extension, leaves the request's default extension in force.
            if (request.filterIndex >= 1 && request.filterIndex <= static_cast<int32_t>(filters.size())) {
                const std::u16string own =
                    filterExtension(filters[static_cast<size_t>(request.filterIndex - 1)].pattern);
                if (!own.empty()) {
                    extension = own;
                }
            }
            if (!extension.empty()) {
                *result += u"." + extension;
            }
        }
    }
    // Set last, so the log holds the path with its extension, just as the caller receives it.
    call.text = result.value_or(std::u16string());
    std::lock_guard guard(mMutex);
    mCalls.push_back(std::move(call));
    return result;
}

// Choices are used up in order, by the open and save choosers alike.
void HeadlessUiHost::queueFileChoice(FileChoice choice) {
    std::lock_guard guard(mMutex);
    mFileChoices.push_back(std::move(choice));
}

void HeadlessUiHost::queueDialog(std::vector<DialogAction> actions) {
    std::lock_guard guard(mMutex);
    mDialogs.push_back(std::move(actions));
}

void HeadlessUiHost::queueAnswer(int32_t answer) {
    std::lock_guard guard(mMutex);
    mAnswers.push_back(answer);
}

// Serves both promptForText and chooseFolder; nullopt queues a cancel.
void HeadlessUiHost::queuePrompt(std::optional<std::u16string> text) {
    std::lock_guard guard(mMutex);
    mPrompts.push_back(std::move(text));
}

// Returns a copy taken under the lock, so the caller can go through it while other threads add
// calls.
std::vector<HeadlessUiHost::Call> HeadlessUiHost::calls() const {
    std::lock_guard guard(mMutex);
    return mCalls;
}

std::vector<HeadlessUiHost::Call> HeadlessUiHost::boxes() const {
    std::lock_guard guard(mMutex);
    std::vector<Call> result;
    std::copy_if(mCalls.begin(), mCalls.end(), std::back_inserter(result),
                 [](const Call& call) { return call.kind == Call::Box; });
    return result;
}

// Empties the log and all the queues. The default answers, the keys held down and the minimised
// state are kept, so a test that changed those has to reset them itself.
void HeadlessUiHost::clear() {
    std::lock_guard guard(mMutex);
    mCalls.clear();
    mAnswers.clear();
    mPrompts.clear();
    mDialogs.clear();
    mFileChoices.clear();
}

// With duplicate ids the first control added is found. Destroyed and hidden controls are returned
// too; callers test those flags.
DialogControl* DialogModel::control(int32_t id) {
    for (DialogControl& control : controls) {
        if (control.id == id) {
            return &control;
        }
    }
    return nullptr;
}

const DialogControl* DialogModel::control(int32_t id) const {
    // The cast only shares the search above, which changes nothing; the result is const again for
    // the caller.
    return const_cast<DialogModel*>(this)->control(id);
}

DialogControl& DialogModel::addControl(int32_t id, DialogControlKind kind, std::u16string text) {
    DialogControl& control = controls.emplace_back();
    control.id = id;
    control.kind = kind;
    control.text = std::move(text);
    return control;
}

// Returns false, sending no command, when a user could not click the control.
bool DialogModel::click(int32_t id) {
    DialogControl* target = control(id);
    if (target == nullptr || target->destroyed || target->hidden || !target->enabled) {
        return false;
    }
    if (target->kind == DialogControlKind::RadioButton) {
        const int32_t group = target->group;
        // The whole group is cleared first, hidden and disabled buttons included, so exactly the
        // target remains checked. Clicking the checked button again leaves it checked.
        for (DialogControl& other : controls) {
            if (other.kind == DialogControlKind::RadioButton && other.group == group) {
                other.checked = false;
            }
        }
        target->checked = true;
    } else if (target->kind == DialogControlKind::CheckBox) {
        target->checked = !target->checked;
    }
    // Sent after the check marks have changed, and for push buttons as well, so the procedure sees
    // the state the click produced.
    command(id);
    return true;
}

// Only records the outcome; whoever runs the dialog has to test ended(). A second call replaces
// the first result.
void DialogModel::end(int32_t result) {
    mEnded = true;
    mResult = result;
}
