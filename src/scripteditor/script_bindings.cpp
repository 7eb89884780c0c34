// The scripts' event bindings: View.bind adds one to the current script's
// list, View.unbind and a replacing bind remove the matching ones, "<All>"
// without a handler removes every binding of the view. Owns the binding id
// counter.
#include "scripteditor/scripteditor_internal.h"

#include <cstdlib>
#include <string>

namespace {

// Keeps each script's event bindings in a doubly linked list headed by its ScriptRecord.
// bindScriptEvent parses the sequence and then, depending on handler and add, removes matching
// bindings, appends a new one, or does both. A binding holds one reference to its view and one to
// its handler, taken when it is made and dropped in freeScriptBinding, so it must be removed
// through that function. Ids start at 1, which leaves 0 free to mean "no particular binding".
int32_t gNextBindingId = 1;

bool isButtonOrKey(int32_t kind) {
    return kind == kEventKindButtonPress || kind == kEventKindButtonRelease || kind == kEventKindKeyPress ||
           kind == kEventKindKeyRelease;
}

// Whether binding stands for the same event as the parsed sequence. A timer
// is told by its interval (its modifiers field holds the time of its last
// call, which differs for every parse).
bool bindsSameEvent(const ScriptBinding& binding, const EventDescriptor& event) {
    if (binding.kind != event.kind) {
        return false;
    }
    if (event.kind == kEventKindTimer) {
        return binding.detail == event.detail;
    }
    if (binding.modifiers != event.modifiers) {
        return false;
    }
    // For kinds without a key or button, equal kind and modifiers are enough.
    return !isButtonOrKey(event.kind) || (binding.detail == event.detail && binding.clickCount == event.clickCount);
}

void removeBindingsOfView(ScriptRecord* record, PyObject* view) {
    for (ScriptBinding* binding = record->bindings; binding != nullptr;) {
        // Read first, because freeScriptBinding frees the node.
        ScriptBinding* next = binding->next;
        if (binding->view == view) {
            freeScriptBinding(record, binding);
        }
        binding = next;
    }
}

}  // namespace

void resetScriptBindingIds() { gNextBindingId = 1; }

void freeScriptBinding(ScriptRecord* record, ScriptBinding* binding) {
    (binding->previous != nullptr ? binding->previous->next : record->bindings) = binding->next;
    if (binding->next != nullptr) {
        binding->next->previous = binding->previous;
    }
    // The node is out of the list before its references go, since dropping the last one can run
    // Python code that may come back to this list.
    dropPythonReference(binding->view);
    dropPythonReference(binding->handler);
    std::free(binding);
}

int32_t bindScriptEvent(PyObject* view, const char* sequence, PyObject* handler, bool add, int32_t* inOutId) {
    ScriptRecord* record = currentScript();
    if (record == nullptr) {
        return kBindNoScript;
    }
    // The parser cuts words out of its buffer, so it gets a copy. A null sequence becomes empty
    // text and ends as an unknown event.
    std::string text = sequence != nullptr ? sequence : "";
    const EventDescriptor event = parseEventDescriptor(text.data());
    if (event.kind == 0) {
        return kBindUnknownEvent;
    }
    if (event.kind == kEventKindAll) {
        if (handler != nullptr) {
            return kBindAllWithHandler;
        }
        if (gScriptViewController == static_cast<int32_t>(record->id)) {
            gScriptViewController = -1;
            script_hooks::syncSonoforgeToolSelection();
        }
        removeBindingsOfView(record, view);
        return kBindDone;
    }
    const bool unbinding = handler == nullptr;
    // A replacing bind leaves this 0 and so removes the matching bindings whatever their ids.
    const int32_t onlyId = unbinding && inOutId != nullptr ? *inOutId : 0;
    if (unbinding || !add) {
        bool removed = false;
        for (ScriptBinding* binding = record->bindings; binding != nullptr;) {
            ScriptBinding* next = binding->next;
            if (binding->view == view && bindsSameEvent(*binding, event) &&
                (onlyId == 0 || binding->bindingId == onlyId)) {
                freeScriptBinding(record, binding);
                removed = true;
            }
            binding = next;
        }
        if (unbinding) {
            return removed ? kBindDone : kBindNothingMatched;
        }
    }
    // Zeroed memory leaves next null, which marks the end of the list.
    auto* binding = static_cast<ScriptBinding*>(std::calloc(1, sizeof(ScriptBinding)));
    if (binding == nullptr) {
        return kBindOutOfMemory;
    }
    binding->kind = event.kind;
    binding->modifiers = event.modifiers;
    binding->detail = event.detail;
    binding->clickCount = event.clickCount;
    keepPythonReference(view);
    keepPythonReference(handler);
    binding->view = view;
    binding->handler = handler;
    binding->bindingId = gNextBindingId++;
    // link points at the pointer to fill, so an empty list needs no special case: link stays at
    // record->bindings and previous stays null, which freeScriptBinding takes as the head.
    ScriptBinding** link = &record->bindings;
    ScriptBinding* previous = nullptr;
    while (*link != nullptr) {
        previous = *link;
        link = &(*link)->next;
    }
    binding->previous = previous;
    *link = binding;
    if (inOutId != nullptr) {
        *inOutId = binding->bindingId;
    }
    return kBindDone;
}
