// The value attributes of vantrel.Note: pitch, formant_pitch, volume and
// panning hand out value objects of our Python package that read the live
// value back through the _internal_ methods; assigning one rescales the
// note's analysis data to it. instrument moves the note to a layer type,
// inharmonicity rescales its harmonic frequencies. Also the body edits the
// Note methods share (amplitudes, pans, formants).
#include "scripting/scripting_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "document/edit_hooks.h"
#include "document/layers.h"
#include "document/note_body.h"
#include "document/note_edit_sessions.h"
#include "document/time_base.h"
#include "document/track_store.h"

namespace {

// Ceiling for stored amplitudes as well as the divisor between stored levels and the 0 to 1
// amplitude scripts see. Amplitudes sit in uint16_t, yet the edits here cap them at 32767, not at
// 65535.
constexpr float kFullScale = 32767.0f;
constexpr double kPi = 3.14159265358979323846;

// Picks one of the four cached value objects. noteValueField, ownerCallOf and valueAttribute all
// branch on it, so a new kind needs a case in each.
enum : int32_t { kValuePitch, kValueFormant, kValueVolume, kValuePanning };

// Passing a null out only asks whether the note still resolves, as valueAttribute does.
bool resolve(PyObject* self, ResolvedNote* out) { return resolveNoteAs(self, nullptr, out); }

// A body with no layer type counts as type 0, so the result can be looked up in gLayerTypes once
// it is checked against kMaxLayerTypes.
uint16_t bodyLayerId(const NoteBody* body) {
    const uint16_t id = body->layerTypeSlots[0].type;
    return id == kNoLayerType ? 0 : id;
}

PyObject* getInstrument(PyObject* self, void*) {
    ResolvedNote r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    const uint16_t id = bodyLayerId(r.note->body);
    // The range test has to come first, since it guards the array access in the second half. A
    // slot whose name starts with 0 is a free one, the same test layerTypeNamed uses to find room.
    if (id >= kMaxLayerTypes || gLayerTypes[id].name[0] == 0) {
        return PyUnicode_FromString("Unknown");
    }
    return wideToPyStr(gLayerTypes[id].name);
}

PyObject* getInharmonicity(PyObject* self, void*) {
    ResolvedNote r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    const NoteBody* body = r.note->body;
    // Single-value bodies report 0.0 whatever the field holds, matching setInharmonicity, which
    // leaves such bodies untouched.
    return PyFloat_FromDouble(body->isSingleValue() ? 0.0 : body->inharmonicity);
}

// ---------------------------------------------------------------------------
// Value attributes
// ---------------------------------------------------------------------------

// The owner calls of a value object: "_add_owner" / "_add_formant_owner" or
// the attribute _owner.
bool takeOwnership(PyObject* value, PyObject* owner, const char* ownerCall) {
    if (ownerCall != nullptr) {
        // Only success matters: the call's result is dropped, and a null one means a Python
        // exception is already set.
        PyRef done(PyObject_CallMethod(value, ownerCall, "O", owner));
        return static_cast<bool>(done);
    }
    return PyObject_SetAttrString(value, "_owner", owner) == 0;
}


}  // namespace

// Hands out a reference to the cache slot itself, so callers can test, fill or swap the pointer in
// place. The slot owns one reference to its object and is null until the attribute is first read
// or assigned. Any kind other than the first three lands on panning.
PyObject*& noteValueField(PyObject* self, int32_t kind) {
    NoteObject* note = reinterpret_cast<NoteObject*>(self);
    switch (kind) {
    case kValuePitch:
        return note->pitch;
    case kValueFormant:
        return note->formantPitch;
    case kValueVolume:
        return note->volume;
    default:
        return note->panning;
    }
}

namespace {

// Pitch and formant pitch are both Pitch objects, so the owner call is what tells the object which
// of the two it stands for. Null for volume and panning makes takeOwnership set _owner directly.
const char* ownerCallOf(int32_t kind) {
    return kind == kValuePitch ? "_add_owner" : kind == kValueFormant ? "_add_formant_owner" : nullptr;
}

// Builds the value object on first access and returns the same one afterwards, so repeated reads
// of note.pitch give an identical object. The note is resolved even when the object is cached, so
// a note that no longer resolves raises here and not later.
PyObject* valueAttribute(PyObject* self, int32_t kind) {
    if (!resolve(self, nullptr)) {
        return nullptr;
    }
    PyObject*& field = noteValueField(self, kind);
    if (field != nullptr) {
        return PyRef::borrow(field).release();
    }
    PyObject* made = nullptr;
    switch (kind) {
    case kValuePitch:
        // The zeros passed to these constructors are only starting values; once the object has its
        // owner it reads the live value through the _internal_ methods.
        made = callModuleFunctionWith("midi_number", Py_BuildValue("(d)", 0.0));
        break;
    case kValueFormant:
        made = callModuleFunctionWith("frequency", Py_BuildValue("(d)", 0.0));
        break;
    case kValueVolume:
        made = callModuleFunctionWith("amplitude", Py_BuildValue("(d)", 0.0));
        break;
    case kValuePanning:
        // Distance 1.0 is the only one setPanning accepts and the one internalPanning reports.
        made = callModuleFunctionWith("Panning", Py_BuildValue("(dd)", 0.0, 1.0));
        break;
    }
    if (made == nullptr) {
        return nullptr;
    }
    // The cache slot keeps the reference from the constructor; the caller gets a second one at the
    // return below.
    field = made;
    if (!takeOwnership(made, self, ownerCallOf(kind))) {
        return nullptr;
    }
    return PyRef::borrow(made).release();
}

// Makes value the cached object of its kind (the old one released).
int adoptValue(PyObject* self, int32_t kind, PyObject* value) {
    PyObject*& field = noteValueField(self, kind);
    // Assigning the cached object back to its own note must stop here: the release below would set
    // its _owner to None.
    if (field == value) {
        return 0;
    }
    // The old object is detached before it is replaced, so one a script still holds stops speaking
    // for this note. If that fails, the slot keeps the old object and the exception goes to the
    // caller.
    if (!releaseNoteValueObject(field)) {
        return -1;
    }
    // The slot points to the new object before the old reference is dropped, because Py_XDECREF
    // can run Python code that comes back to this attribute.
    PyObject* old = field;
    field = PyRef::borrow(value).release();
    Py_XDECREF(old);
    return takeOwnership(value, self, ownerCallOf(kind)) ? 0 : -1;
}

PyObject* getPitch(PyObject* self, void*) { return valueAttribute(self, kValuePitch); }
PyObject* getFormantPitch(PyObject* self, void*) { return valueAttribute(self, kValueFormant); }
PyObject* getVolume(PyObject* self, void*) { return valueAttribute(self, kValueVolume); }
PyObject* getPanning(PyObject* self, void*) { return valueAttribute(self, kValuePanning); }

// 1: value is an instance of the module's class; 0 not; -1 error.
int isInstanceOf(PyObject* value, const char* className) {
    // A failed class lookup gives -1 with the exception set, which setterPrelude passes on without
    // replacing it by a TypeError.
    PyRef type(moduleMember(className));
    if (!type) {
        return -1;
    }
    return PyObject_IsInstance(value, type.get());
}

bool readFloatAttribute(PyObject* value, const char* name, double* out) {
    PyRef attribute(PyObject_GetAttrString(value, name));
    if (!attribute) {
        return false;
    }
    *out = PyFloat_AsDouble(attribute.get());
    // -1.0 is both a legal value and PyFloat_AsDouble's error mark, so only a pending exception
    // tells them apart.
    return !(*out == -1.0 && PyErr_Occurred());
}

// Steps shared by the setters: resolved, not deleted, of the class.
bool setterPrelude(PyObject* self, PyObject* value, const char* attribute, const char* className,
                   const char* typeText, ResolvedNote* r) {
    if (!resolve(self, r)) {
        return false;
    }
    // Python calls a setter with a null value for "del note.pitch".
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "A Note's %s cannot be deleted", attribute);
        return false;
    }
    const int instance = isInstanceOf(value, className);
    if (instance < 0) {
        return false;
    }
    if (instance == 0) {
        PyErr_SetString(PyExc_TypeError, typeText);
        return false;
    }
    return true;
}


// The layer type of the name: through the hook, else the type named so or a
// new user type in the first free slot; kNoLayerType when none is free.
uint16_t layerTypeNamed(const char16_t* name, int32_t track) {
    if (gNoteScriptingHooks.findOrAddLayerType != nullptr) {
        return gNoteScriptingHooks.findOrAddLayerType(name, randomLayerColour(), track);
    }
    // Looks through built-in and user types alike, so an existing name is reused and not added
    // twice. The name must not be empty, as that would equal the first free slot.
    for (int32_t id = 0; id < kMaxLayerTypes; ++id) {
        if (std::u16string_view(gLayerTypes[id].name) == name) {
            return static_cast<uint16_t>(id);
        }
    }
    // New types start after the built-in range, so a built-in slot is never handed out, even a
    // nameless one.
    for (int32_t id = kBuiltinLayerTypes; id < kMaxLayerTypes; ++id) {
        if (gLayerTypes[id].name[0] == 0) {
            LayerTypeEntry& entry = gLayerTypes[id];
            wideCopy(entry.name, kNameLength, name);
            entry.colour = randomLayerColour();
            entry.size = 6;
            return static_cast<uint16_t>(id);
        }
    }
    return kNoLayerType;
}

// Pitch, formant pitch and inharmonicity assignments on such a body succeed without changing
// anything, and the assigned object is not adopted.
bool isUnpitched(const NoteBody* body) { return body->isSingleValue(); }

// Every amplitude of every layer of every harmonic, in every frame.
template <typename Change>
void forEachAmplitude(NoteBody* body, Change change) {
    const int32_t frames = body->frameCount();
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        HarmonicArrays* arrays = body->harmonics[h];
        if (arrays == nullptr || arrays->amplitudes == nullptr) {
            continue;
        }
        // The layers of one harmonic lie in a single flat array, layerCounts[h] times frames long.
        // The product is taken in 64 bits so that long notes with many layers cannot overflow it.
        const int64_t values = static_cast<int64_t>(body->layerCounts[h]) * frames;
        for (int64_t i = 0; i < values; ++i) {
            arrays->amplitudes[i] = change(arrays->amplitudes[i]);
        }
    }
}

// Same walk as forEachAmplitude over the signed pan values; harmonics without a pan array are
// skipped.
template <typename Change>
void forEachPan(NoteBody* body, Change change) {
    const int32_t frames = body->frameCount();
    for (int32_t h = 0; h < body->harmonicCount; ++h) {
        HarmonicArrays* arrays = body->harmonics[h];
        if (arrays == nullptr || arrays->pannings == nullptr) {
            continue;
        }
        const int64_t values = static_cast<int64_t>(body->layerCounts[h]) * frames;
        for (int64_t i = 0; i < values; ++i) {
            arrays->pannings[i] = change(arrays->pannings[i]);
        }
    }
}

// Used by both setFormantPitch and internalFormantPitch, so the ratio is worked out against the
// very figure a script reads back.
float formantFrequency(const NoteRecord& note) {
    return noteWeightedFrequency(note, true, -1, -1, nullptr, -1, true);
}

// Moves the whole note by the difference between the wanted and the present pitch, so the movement
// inside the note is not flattened. With the note at 60 and a value of 62.5, callShiftNotePitch
// gets 2.5.
int setPitch(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    if (!setterPrelude(self, value, "pitch", "Pitch", "A Note's pitch must be set to a pitch object", &r)) {
        return -1;
    }
    if (isUnpitched(r.note->body)) {
        return 0;
    }
    double midi = 0;
    if (!readFloatAttribute(value, "midi_number", &midi) ||
        !passScriptEdit(r.zelId, r.index, true, false, 0, true)) {
        return -1;
    }
    float m = static_cast<float>(midi);
    // NaN needs its own case: std::min and std::max in this argument order would let it through
    // into delta. It becomes the highest pitch.
    m = std::isnan(m) ? gDocHighPitch : std::max(std::min(m, gDocHighPitch), gDocLowPitch);
    const float delta = m - r.note->pitch;
    if (delta != 0) {
        callShiftNotePitch(r.slot, static_cast<uint32_t>(r.index), delta);
    }
    return adoptValue(self, kValuePitch, value);
}

int setFormantPitch(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    if (!setterPrelude(self, value, "formant_pitch", "Pitch",
                       "A Note's formant_pitch must be set to a pitch object", &r)) {
        return -1;
    }
    if (isUnpitched(r.note->body)) {
        return 0;
    }
    double hz = 0;
    if (!readFloatAttribute(value, "frequency", &hz) || !checkFiniteArgument(hz, "frequency")) {
        return -1;
    }
    // The finite check above has to come first, since this clamp would pass a NaN on.
    const float f = std::max(std::min(static_cast<float>(hz), gDocHighFreq), gDocLowFreq);
    if (!passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return -1;
    }
    NoteBody* body = r.note->body;
    const float current = formantFrequency(*r.note);
    // A ratio of 0 marks a note whose present formant is 0 and so cannot be scaled. With 500 Hz
    // now and 1000 wanted the ratio is 2: an entry of 400 becomes 800, while an entry of 0 is set
    // to 1000 outright.
    const double ratio = current != 0 ? f / static_cast<double>(current) : 0.0;
    if (body->formantTrack != nullptr) {
        const int32_t values = body->valueCount();
        for (int32_t i = 0; i < values; ++i) {
            float& formant = body->formantTrack[i];
            formant = ratio != 0 && formant != 0 ? static_cast<float>(formant * ratio) : f;
        }
    }
    return adoptValue(self, kValueFormant, value);
}

int setVolume(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    if (!setterPrelude(self, value, "volume", "Volume", "A Note's volume must be set to a volume object", &r)) {
        return -1;
    }
    double amplitude = 0;
    if (!readFloatAttribute(value, "amplitude", &amplitude) || !checkFiniteArgument(amplitude, "amplitude") ||
        !passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return -1;
    }
    NoteBody* body = r.note->body;
    const float current = noteAverageLevel(*r.note, -1, -1, nullptr);
    // Negative amplitudes count as silence. An amplitude of 0.5 gives 16383.5, so a note now
    // averaging 8191.75 is scaled by 2.
    const float target = std::max(static_cast<float>(amplitude) * kFullScale, 0.0f);
    if (current != 0) {
        const float ratio = target / current;
        if (ratio != 1.0f) {
            scaleNoteAmplitudes(body, ratio);
        }
    } else {
        // A silent note has no level to scale from, so the target is split evenly over all layers
        // of all harmonics. For 16383.5 and 4 layers each gets 4095.875, stored as 4095.
        int32_t layers = 0;
        for (int32_t h = 0; h < body->harmonicCount; ++h) {
            layers += body->layerCounts[h];
        }
        // A silent body without layers has nothing to give the level to.
        if (layers > 0) {
            // The cap comes before the cast, so a large amplitude on few layers still fits
            // uint16_t.
            const auto level = static_cast<uint16_t>(std::min(target / static_cast<float>(layers), kFullScale));
            setNoteAmplitudes(body, level);
        }
    }
    return adoptValue(self, kValueVolume, value);
}

int setPanning(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    if (!setterPrelude(self, value, "panning", "Panning", "A Note's panning must be set to a Panning object", &r)) {
        return -1;
    }
    double angle = 0;
    double distance = 0;
    if (!readFloatAttribute(value, "angle", &angle) || !readFloatAttribute(value, "distance", &distance) ||
        !checkFiniteArgument(angle, "angle")) {
        return -1;
    }
    const float single = static_cast<float>(angle);
    // Out-of-range angles are refused, whereas pitch and volume are clamped. NaN would slip past
    // both comparisons, which is why the finite check runs earlier.
    if (single < -45.0f || single > 45.0f) {
        PyErr_SetString(PyExc_TypeError, "Panning angle must currently be between -45 (left) and 45 degrees (right)");
        return -1;
    }
    if (distance != 1.0) {
        PyErr_SetString(PyExc_TypeError, "Panning distance must currently be set to 1");
        return -1;
    }
    if (!passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return -1;
    }
    const int32_t target = panFromAngle(single);
    const int32_t current = static_cast<int16_t>(notePanningOverRange(*r.note, -1, -1, nullptr, -1, true));
    // Every pan moves by the same amount in stored units, so layers keep their spacing until they
    // reach an edge. With a target of 10000 and a present 4000, diff is 6000: a pan of 1000
    // becomes 7000, and one of 30000 stops at 32767.
    const int32_t diff = target - current;
    if (diff != 0) {
        forEachPan(r.note->body, [diff](int16_t pan) {
            // The sum is formed and clamped as int32_t; narrowing it unclamped could wrap a hard
            // right pan to the left.
            return static_cast<int16_t>(std::max(-32767, std::min(32767, pan + diff)));
        });
    }
    return adoptValue(self, kValuePanning, value);
}

// Finds or creates the type, passes the edit check, puts a layer of that type on the track, and
// writes the note's own slot last. A failure on the way therefore leaves the note on its former
// type.
int setInstrument(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    if (!resolve(self, &r)) {
        return -1;
    }
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "A Note's layer cannot be deleted");
        return -1;
    }
    if (!PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "A Note's layer must be a string");
        return -1;
    }
    // The -le codec writes no byte order mark, which plain utf-16 would put in front of the name.
    // Strict mode fails on lone surrogates; that codec error is replaced by the RuntimeError
    // below.
    PyRef encoded(PyUnicode_AsEncodedString(value, "utf-16-le", "strict"));
    if (!encoded) {
        PyErr_Clear();
        setErrorWithSuffix(PyExc_RuntimeError, "Layer could not be set", reportSuffix());
        return -1;
    }
    // Two bytes per UTF-16 unit. Names longer than 127 units are cut without an error, and
    // characters outside the basic plane use up two units each.
    const Py_ssize_t units = PyBytes_GET_SIZE(encoded.get()) / 2;
    std::u16string name(static_cast<size_t>(std::min<Py_ssize_t>(units, 127)), u'\0');
    std::memcpy(name.data(), PyBytes_AS_STRING(encoded.get()), name.size() * sizeof(char16_t));
    if (name.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Layer name cannot be empty");
        return -1;
    }
    const uint16_t id = layerTypeNamed(name.c_str(), r.slot);
    if (id == kNoLayerType) {
        PyErr_SetString(PyExc_RuntimeError, "Cannot add new layer as maximum number of 512 has been reached");
        return -1;
    }
    if (!passScriptEdit(r.zelId, r.index, false, false, 0, false)) {
        return -1;
    }
    if (!addLayerOfType(id, false, r.slot, -1, false)) {
        PyErr_SetString(PyExc_RuntimeError, "Cannot add layer to track as maximum number of 512 has been reached");
        return -1;
    }
    // If the track has a selected layer, the note's new layer is selected too; with no selection,
    // none is started.
    if (firstSelectedLayerIndex(r.slot) != -1) {
        if (LayerEntry* layer = layerSlotById(id, r.slot)) {
            layer->flags |= kLayerFlagSelected;
        }
    }
    // Slot 0 is the one bodyLayerId reads, so getInstrument reports the new name from here on.
    r.note->body->layerTypeSlots[0].type = id;
    return 0;
}

int setInharmonicity(PyObject* self, PyObject* value, void*) {
    ResolvedNote r;
    if (!resolve(self, &r)) {
        return -1;
    }
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "A Note's inharmonicity cannot be deleted");
        return -1;
    }
    // bool passes as well, being a subclass of int, so True sets 1.
    if (!PyFloat_Check(value) && !PyLong_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "A Note's inharmonicity must be a number");
        return -1;
    }
    NoteBody* body = r.note->body;
    if (isUnpitched(body)) {
        return 0;
    }
    const double b = PyFloat_AsDouble(value);
    // Reached with an exception set when a Python int is too large for a double.
    if (b == -1.0 && PyErr_Occurred()) {
        return -1;
    }
    if (!checkFiniteArgument(b, "inharmonicity")) {
        return -1;
    }
    if (b < 0 || b > 1) {
        PyErr_SetString(PyExc_TypeError, "A Note's inharmonicity must be between 0 and 1");
        return -1;
    }
    if (!passScriptEdit(r.zelId, r.index, false, false, 0, true)) {
        return -1;
    }
    // Has to run before the loop below, while the harmonic frequencies are still unscaled.
    if (gNoteScriptingHooks.snapshotNoteHarmonics != nullptr) {
        gNoteScriptingHooks.snapshotNoteHarmonics(r.zelId, r.note);
    }
    const float old = body->inharmonicity;
    // Frequencies are counted with valueCount(), unlike amplitudes and pans, which go by
    // frameCount().
    const int32_t values = body->valueCount();
    // Harmonic m is stored at index m - 1. The first one is left out because k would be 0 and its
    // factor 1.
    for (int32_t m = 2; m <= body->harmonicCount; ++m) {
        HarmonicArrays* arrays = body->harmonics[m - 1];
        if (arrays == nullptr || arrays->frequencies == nullptr) {
            continue;
        }
        const float k = static_cast<float>(m * m - 1);
        // Divides out the stretch of the old inharmonicity and applies the new one in a single
        // step. Going from 0 to 0.01, harmonic 3 has k = 8 and factor 1.08, so 300 Hz becomes 324;
        // harmonic 10 has k = 99 and factor 1.99. Setting 0 again divides by the same amounts.
        const float factor = (k * static_cast<float>(b) + 1.0f) / (k * old + 1.0f);
        const int64_t count = static_cast<int64_t>(body->layerCounts[m - 1]) * values;
        for (int64_t i = 0; i < count; ++i) {
            arrays->frequencies[i] *= factor;
        }
    }
    // Stored after the loop, as the next assignment divides by it; a stale value would make the
    // factors pile up.
    body->inharmonicity = static_cast<float>(b);
    return 0;
}

// The value objects read the live value through these.
PyObject* internalPitch(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    // While a harmonic snapshot exists, even reading the pitch goes through passScriptEdit, with
    // the same arguments as setPitch, before r.note->pitch is read. A plain read can therefore
    // raise.
    if (hasScriptSnapshot(r.zelId, r.note) && !passScriptEdit(r.zelId, r.index, true, false, 0, true)) {
        return nullptr;
    }
    // False goes with a MIDI number; internalFormantPitch pairs its frequency in Hz with True.
    return Py_BuildValue("(dO)", static_cast<double>(r.note->pitch), Py_False);
}

PyObject* internalFormantPitch(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    return Py_BuildValue("(dO)", static_cast<double>(formantFrequency(*r.note)), Py_True);
}

PyObject* internalVolume(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    // Inverse of the scaling in setVolume: an average level of 32767 reads as 1.0.
    return PyFloat_FromDouble(noteAverageLevel(*r.note, -1, -1, nullptr) / 32767.0);
}

PyObject* internalPanning(PyObject* self, PyObject*) {
    ResolvedNote r;
    if (!resolve(self, &r)) {
        return nullptr;
    }
    const int32_t pan = static_cast<int16_t>(notePanningOverRange(*r.note, -1, -1, nullptr, -1, true));
    // The stored pan is the sine of twice the angle, so half the arcsine gives it back: 32767 is
    // 45 degrees, 16384 about 15 and 0 the centre.
    const float angle = static_cast<float>(std::asin(pan / 32767.0) * 0.5 * 180.0 / kPi);
    return Py_BuildValue("(dd)", static_cast<double>(angle), 1.0);
}


}  // namespace

// A null value counts as released, so callers can pass a cache slot that was never filled. On
// false the Python exception is still set.
bool releaseNoteValueObject(PyObject* value) {
    return value == nullptr || PyObject_SetAttrString(value, "_owner", Py_None) == 0;
}

// Without the hook installed no note has a snapshot, and internalPitch reads straight away.
bool hasScriptSnapshot(int32_t zelId, const NoteRecord* note) {
    return gNoteScriptingHooks.hasHarmonicSnapshot != nullptr && gNoteScriptingHooks.hasHarmonicSnapshot(zelId, note);
}

// Adding 0.5 before the cast rounds to the nearest step: 3 times 1.5 is 4.5 and is stored as 5.
// Results over 32767 are cut there, so louder layers can lose their proportion to the rest. The
// factor must not be negative, since the result is cast to an unsigned type.
void scaleNoteAmplitudes(NoteBody* body, float factor) {
    forEachAmplitude(body, [factor](uint16_t value) {
        return static_cast<uint16_t>(std::min(static_cast<float>(value) * factor + 0.5f, kFullScale));
    });
}

// Overwrites every layer with one level and so drops the balance between them; setVolume uses it
// only for notes whose average level is 0.
void setNoteAmplitudes(NoteBody* body, uint16_t level) {
    forEachAmplitude(body, [level](uint16_t) { return level; });
}

// Turns each pan in degrees, not in stored units as setPanning does: the value is converted to an
// angle, moved, limited to 45 degrees either side and converted back. A pan of 16384 is about 15
// degrees; turned by 40 it would reach 55 and stops at 45.
void turnNotePans(NoteBody* body, double byDegrees) {
    forEachPan(body, [byDegrees](int16_t pan) {
        float angle = static_cast<float>(std::asin(pan / 32767.0) * 0.5 * 180.0 / kPi);
        angle = static_cast<float>(std::max(-45.0, std::min(45.0, angle + byDegrees)));
        return static_cast<int16_t>(panFromAngle(angle));
    });
}

// Multiplies each formant entry and keeps every result between gDocLowFreq and gDocHighFreq. A
// body without a formant track is left alone.
void scaleNoteFormants(NoteBody* body, float ratio) {
    if (body->formantTrack == nullptr) {
        return;
    }
    const int32_t values = body->valueCount();
    for (int32_t i = 0; i < values; ++i) {
        const float scaled = body->formantTrack[i] * ratio;
        body->formantTrack[i] = std::max(std::min(scaled, gDocHighFreq), gDocLowFreq);
    }
}

PyGetSetDef kNoteValueAttributes[] = {
    {"pitch", getPitch, setPitch, ":rtype: vantrel.Pitch", nullptr},
    {"formant_pitch", getFormantPitch, setFormantPitch, ":rtype: vantrel.Pitch", nullptr},
    {"volume", getVolume, setVolume, ":rtype: vantrel.Volume", nullptr},
    {"panning", getPanning, setPanning, ":rtype: vantrel.Panning", nullptr},
    {"instrument", getInstrument, setInstrument, ":rtype: str", nullptr},
    {"inharmonicity", getInharmonicity, setInharmonicity, ":rtype: float", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// Leaves out the null entry that ends the table, and must be raised along with any attribute added
// there.
const int32_t kNoteValueAttributeCount = 6;

// Backs the value objects, which call these on their owner by name, so the strings must match
// those the Python package uses.
PyMethodDef kNoteValueMethods[] = {
    {"_internal_pitch", internalPitch, METH_NOARGS, nullptr},
    {"_internal_formant_pitch", internalFormantPitch, METH_NOARGS, nullptr},
    {"_internal_volume", internalVolume, METH_NOARGS, nullptr},
    {"_internal_panning", internalPanning, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
// Counts the methods without the closing null entry.
const int32_t kNoteValueMethodCount = 4;
