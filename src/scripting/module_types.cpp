// The module vantrel: its 21 static types in table order with their GC, weak
// and base flags, the common new / init / dealloc / traverse / clear of their
// object records, the application object's attribute protocol, the module
// initialiser and its registration as a built-in module. Owns the type
// objects and the per-type live counts.
#include "scripting/scripting_internal.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

// Builds the Python types from one table: a row gives a record's size, flags and field offsets,
// and templates over the kind number make slot functions that work from that row.
// registerScriptingTypes fills the type objects and must run before the interpreter starts; the
// first import then readies them and adds them to the module. A new object gets unset marks, may
// run its constructor only while they stand, and is released through the offset lists. The kind
// number indexes the types, traits, slots, names and counts alike, so the table rows must follow
// the order of the kind constants.
PyTypeObject gScriptTypes[kScriptTypeCount];

namespace {

// The module state lives in the program's globals, so the module is made once
// per process (state size -1); 1013 is the API version the module is built for.
constexpr int kModuleApiVersion = 1013;
constexpr Py_ssize_t kNoModuleState = -1;

bool gTypesRegistered = false;
// newObject raises a count and deallocObject lowers it. These are plain integers, so both rely on
// the interpreter lock being held.
int64_t gLiveCounts[kScriptTypeCount] = {};

PyModuleDef gVantrelModuleDefinition = {
    PyModuleDef_HEAD_INIT,
    "vantrel",
    nullptr,
    kNoModuleState,
    kVantrelModuleFunctions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Offsets of a record's fields of one kind; 0 ends a list (no field sits at
// offset 0, where the object header is).
constexpr size_t kMaxOwnedFields = 8;
// Zel fills both map entries and all three list entries, so one more such field on it needs a
// higher limit first; the compiler refuses a longer list.
constexpr size_t kMaxMapFields = 2;
constexpr size_t kMaxListFields = 3;

// A pointer field added to a record must also go into the fitting offset list of its row, or
// releaseFields passes it over. The list decides how the field is freed, so an offset in the wrong
// list would be freed as the wrong type.
struct TypeTraits {
    const char* name;            // module attribute
    const char* allocationText;  // MemoryError text before the report suffix
    const char* initText;        // TypeError text of a second __init__
    Py_ssize_t basicSize;
    // Decides three things together in setUpType: the GC flag, the traverse and clear slots, and
    // which free function is used. A kind without it gives up its owned references by plain
    // reference counting.
    bool gc;
    // BarRange and SliceRange hold 0 here because they inherit the list of IndexedRange;
    // deallocObject then takes the offset from the base's row.
    Py_ssize_t weakListOffset;   // 0: not weakly referenceable (or inherited)
    bool baseType;               // may be subclassed
    int32_t base;                // kind of the base type, -1 object
    // Entries not filled in are zero and are skipped by the loops: Note names six fields, which
    // leaves two zeros.
    std::array<size_t, kMaxOwnedFields> owned;   // strong references
    std::array<size_t, kMaxMapFields> maps;      // ChildObjectMap pointers
    std::array<size_t, kMaxListFields> lists;    // RangeObjectList pointers
};

// The module's types, in set-up order.
const TypeTraits kTypeTraits[kScriptTypeCount] = {
    {"Vantrel", "Failed to allocate a Vantrel object",
     "Calling __init__() manually on Vantrel is not supported", sizeof(VantrelObject), false, 0,
     false, -1, {offsetof(VantrelObject, zellist), offsetof(VantrelObject, dictionary)}, {}, {}},
    {"Zel", "Failed to allocate a Zel object", "Calling __init__() manually on a Zel is not supported",
     sizeof(ZelObject), true, offsetof(ZelObject, weakList), false, -1,
     {offsetof(ZelObject, level), offsetof(ZelObject, selectedNotes), offsetof(ZelObject, bars)},
     {offsetof(ZelObject, noteMap), offsetof(ZelObject, barMap)},
     {offsetof(ZelObject, noteGroups), offsetof(ZelObject, ranges),
      offsetof(ZelObject, zelcutGroups)}},
    {"Note", "Failed to allocate a Note object",
     "Calling __init__() manually on a Note is not supported", sizeof(NoteObject), true,
     offsetof(NoteObject, weakList), false, -1,
     {offsetof(NoteObject, zel), offsetof(NoteObject, pitch), offsetof(NoteObject, formantPitch),
      offsetof(NoteObject, volume), offsetof(NoteObject, panning), offsetof(NoteObject, slices)},
     {offsetof(NoteObject, sliceMap)},
     {offsetof(NoteObject, rangeList)}},
    {"Iterator", "Failed to allocate an Iterator object",
     "Calling __init__() manually on a vantrel.Iterator is not supported", sizeof(IteratorObject),
     false, offsetof(IteratorObject, weakList), false, -1,
     {offsetof(IteratorObject, container)}, {}, {}},
    {"Slice", "Failed to allocate a Slice object",
     "Calling __init__() manually on a Slice is not supported", sizeof(SliceObject), true,
     offsetof(SliceObject, weakList), false, -1,
     {offsetof(SliceObject, note), offsetof(SliceObject, range), offsetof(SliceObject, pitch),
      offsetof(SliceObject, formantPitch), offsetof(SliceObject, volume),
      offsetof(SliceObject, panning)},
     {}, {}},
    {"NoteGroup", "Failed to allocate a NoteGroup object",
     "Calling __init__() manually on a NoteGroup is not supported", sizeof(NoteGroupObject), true,
     offsetof(NoteGroupObject, weakList), false, -1, {offsetof(NoteGroupObject, zel)}, {},
     {offsetof(NoteGroupObject, iterators)}},
    {"TimeRange", "Failed to allocate a TimeRange object",
     "Calling __init__() manually on a TimeRange is not supported", sizeof(TimeRangeObject), false, 0,
     false, -1, {offsetof(TimeRangeObject, zel)}, {}, {}},
    {"Bar", "Failed to allocate a Bar object", "Calling __init__() manually on a Bar is not supported",
     sizeof(BarObject), false, offsetof(BarObject, weakList), false, -1,
     {offsetof(BarObject, zel)}, {}, {}},
    {"IndexedRange", "Failed to allocate a Range object",
     "Calling __init__() manually on a Range is not supported", sizeof(IndexedRangeObject), false,
     offsetof(IndexedRangeObject, weakList), true, -1, {}, {},
     {offsetof(IndexedRangeObject, iterators)}},
    {"BarRange", "Failed to allocate a BarRange object",
     "Calling __init__() manually on a BarRange is not supported", sizeof(BarRangeObject), true, 0,
     false, kTypeIndexedRange, {offsetof(BarRangeObject, zel)}, {},
     {offsetof(BarRangeObject, base.iterators)}},
    {"View", "Failed to allocate a View object", "Calling __init__() manually on a View is not supported",
     sizeof(ViewObject), false, 0, false, -1, {}, {}, {}},
    {"Zellist", "Failed to allocate a Zellist object",
     "Calling __init__() manually on a Zellist is not supported", sizeof(ZellistObject), true, 0,
     false, -1, {offsetof(ZellistObject, selected)}, {}, {offsetof(ZellistObject, groups)}},
    {"ZelGroup", "Failed to allocate a ZelGroup object",
     "Calling __init__() manually on a ZelGroup is not supported", sizeof(ZelGroupObject), true,
     offsetof(ZelGroupObject, weakList), false, -1, {offsetof(ZelGroupObject, zellist)}, {},
     {offsetof(ZelGroupObject, iterators)}},
    {"ZelcutGroup", "Failed to allocate a ZelcutGroup object",
     "Calling __init__() manually on a ZelcutGroup is not supported", sizeof(ZelcutGroupObject), false,
     offsetof(ZelcutGroupObject, weakList), false, -1, {offsetof(ZelcutGroupObject, zel)}, {},
     {offsetof(ZelcutGroupObject, iterators)}},
    {"Harmonic", "Failed to allocate a Harmonic object",
     "Calling __init__() manually on a Harmonic is not supported", sizeof(HarmonicObject), true,
     offsetof(HarmonicObject, weakList), false, -1,
     {offsetof(HarmonicObject, range), offsetof(HarmonicObject, pitch),
      offsetof(HarmonicObject, volume)},
     {offsetof(HarmonicObject, layerMap)}, {offsetof(HarmonicObject, groups)}},
    {"Layer", "Failed to allocate a Layer object",
     "Calling __init__() manually on a Layer is not supported", sizeof(LayerObject), true,
     offsetof(LayerObject, weakList), false, -1,
     {offsetof(LayerObject, harmonic), offsetof(LayerObject, pitch), offsetof(LayerObject, volume)},
     {offsetof(LayerObject, sliceMap)}, {offsetof(LayerObject, groups)}},
    {"LayerSlice", "Failed to allocate a LayerSlice object",
     "Calling __init__() manually on a LayerSlice is not supported", sizeof(LayerSliceObject), true,
     offsetof(LayerSliceObject, weakList), false, -1,
     {offsetof(LayerSliceObject, layer), offsetof(LayerSliceObject, pitch),
      offsetof(LayerSliceObject, volume), offsetof(LayerSliceObject, phase)},
     {}, {}},
    {"SliceRange", "Failed to allocate a SliceRange object",
     "Calling __init__() manually on a SliceRange is not supported", sizeof(SliceRangeObject), true, 0,
     false, kTypeIndexedRange,
     {offsetof(SliceRangeObject, note), offsetof(SliceRangeObject, pitch),
      offsetof(SliceRangeObject, formantPitch), offsetof(SliceRangeObject, volume),
      offsetof(SliceRangeObject, panning)},
     {offsetof(SliceRangeObject, harmonicMap)},
     {offsetof(SliceRangeObject, base.iterators), offsetof(SliceRangeObject, groups)}},
    {"HarmonicGroup", "Failed to allocate a HarmonicGroup object",
     "Calling __init__() manually on a HarmonicGroup is not supported", sizeof(HarmonicGroupObject),
     false, offsetof(HarmonicGroupObject, weakList), false, -1,
     {offsetof(HarmonicGroupObject, range)}, {}, {offsetof(HarmonicGroupObject, iterators)}},
    {"LayerGroup", "Failed to allocate a LayerGroup object",
     "Calling __init__() manually on a LayerGroup is not supported", sizeof(LayerGroupObject), false,
     offsetof(LayerGroupObject, weakList), false, -1, {offsetof(LayerGroupObject, harmonic)}, {},
     {offsetof(LayerGroupObject, iterators)}},
    {"LayerSliceGroup", "Failed to allocate a LayerSliceGroup object",
     "Calling __init__() manually on a LayerSliceGroup is not supported",
     sizeof(LayerSliceGroupObject), false, offsetof(LayerSliceGroupObject, weakList), false, -1,
     {offsetof(LayerSliceGroupObject, layer)}, {}, {offsetof(LayerSliceGroupObject, iterators)}},
};
static_assert(std::size(kTypeTraits) == kScriptTypeCount);

// Returns the field itself and not a copy, so a caller can set it to null after freeing. T has to
// be the type the field points to, and the offset has to be non-zero, since the object header is
// at 0.
template <typename T>
T*& fieldAt(PyObject* object, size_t offset) {
    return *reinterpret_cast<T**>(reinterpret_cast<char*>(object) + offset);
}

// The fields a new object starts with: ids, indexes and positions unset.
void setUnsetFields(PyObject* object, int32_t kind) {
    // tp_alloc hands out zeroed memory, so only marks other than zero are written here. Zero could
    // be a real index, which is why INT_MAX or kDeletedIndex stands for unset. isFresh tests for
    // these marks, so the two switches must be changed together.
    switch (kind) {
    case kTypeZel: {
        auto* zel = reinterpret_cast<ZelObject*>(object);
        zel->slot = INT_MAX;
        zel->progress = kUnsetNumber;
        break;
    }
    case kTypeNote: {
        auto* note = reinterpret_cast<NoteObject*>(object);
        note->index = kDeletedIndex;
        note->progress = kUnsetNumber;
        break;
    }
    case kTypeIterator:
        reinterpret_cast<IteratorObject*>(object)->position = INT_MAX;
        break;
    case kTypeSlice: {
        auto* slice = reinterpret_cast<SliceObject*>(object);
        slice->index = kDeletedIndex;
        slice->progress = kUnsetNumber;
        break;
    }
    case kTypeNoteGroup:
        reinterpret_cast<NoteGroupObject*>(object)->key = kDeletedIndex;
        break;
    case kTypeTimeRange:
        reinterpret_cast<TimeRangeObject*>(object)->key = INT_MAX;
        break;
    case kTypeBar: {
        auto* bar = reinterpret_cast<BarObject*>(object);
        bar->index = kDeletedIndex;
        bar->progress = kUnsetNumber;
        break;
    }
    // The records of BarRange and SliceRange begin with that of IndexedRange, so one cast serves
    // all three kinds.
    case kTypeIndexedRange:
    case kTypeBarRange:
    case kTypeSliceRange: {
        auto* range = reinterpret_cast<IndexedRangeObject*>(object);
        range->first = INT_MAX;
        range->last = INT_MAX;
        if (kind == kTypeSliceRange) {
            // memset writes single bytes, so this sets kMaxScriptHarmonics one-byte entries to 1
            // each: the mask starts with all of them on.
            std::memset(reinterpret_cast<SliceRangeObject*>(object)->harmonicMask, 1,
                        kMaxScriptHarmonics);
        }
        break;
    }
    case kTypeView:
        reinterpret_cast<ViewObject*>(object)->number = INT_MAX;
        break;
    case kTypeHarmonic: {
        auto* harmonic = reinterpret_cast<HarmonicObject*>(object);
        harmonic->multipleIndex = INT_MAX;
        harmonic->progress = kUnsetNumber;
        break;
    }
    case kTypeLayer: {
        auto* layer = reinterpret_cast<LayerObject*>(object);
        layer->layerIndex = INT_MAX;
        layer->progress = kUnsetNumber;
        break;
    }
    case kTypeLayerSlice: {
        auto* slice = reinterpret_cast<LayerSliceObject*>(object);
        slice->position = kDeletedIndex;
        slice->progress = kUnsetNumber;
        break;
    }
    // Kinds without a case, such as Zellist and ZelGroup, have zeroed memory as their unset state.
    default:
        break;
    }
}

// True while the object's identifiers are still unset, so __init__ may run.
bool isFresh(PyObject* object, int32_t kind) {
    // A reference or range list already in place means the object has been set up. Kinds without a
    // case in the switch depend on this alone: an Iterator stops being fresh once it has a
    // container.
    const TypeTraits& traits = kTypeTraits[kind];
    for (size_t offset : traits.owned) {
        if (offset != 0 && fieldAt<PyObject>(object, offset) != nullptr) {
            return false;
        }
    }
    for (size_t offset : traits.lists) {
        if (offset != 0 && fieldAt<RangeObjectList>(object, offset) != nullptr) {
            return false;
        }
    }
    switch (kind) {
    case kTypeVantrel:
        return reinterpret_cast<VantrelObject*>(object)->zelRegistry == nullptr &&
               reinterpret_cast<VantrelObject*>(object)->dictionary == nullptr;
    // An id of 0 marks an unset Zel; setUnsetFields need not write it, since the memory starts
    // zeroed.
    case kTypeZel:
        return reinterpret_cast<ZelObject*>(object)->id == 0;
    case kTypeNote:
        return reinterpret_cast<NoteObject*>(object)->index == kDeletedIndex;
    case kTypeSlice:
        return reinterpret_cast<SliceObject*>(object)->index == kDeletedIndex;
    case kTypeNoteGroup:
        return reinterpret_cast<NoteGroupObject*>(object)->key == kDeletedIndex;
    case kTypeTimeRange:
        return reinterpret_cast<TimeRangeObject*>(object)->key == INT_MAX;
    case kTypeBar:
        return reinterpret_cast<BarObject*>(object)->index == kDeletedIndex;
    case kTypeIndexedRange:
    case kTypeBarRange:
    case kTypeSliceRange:
        // One end that is set is enough to refuse another __init__.
        return reinterpret_cast<IndexedRangeObject*>(object)->first == INT_MAX &&
               reinterpret_cast<IndexedRangeObject*>(object)->last == INT_MAX;
    case kTypeView:
        return reinterpret_cast<ViewObject*>(object)->number == INT_MAX;
    case kTypeZellist:
        return reinterpret_cast<ZellistObject*>(object)->path[0] == 0;
    case kTypeHarmonic:
        return reinterpret_cast<HarmonicObject*>(object)->multipleIndex == INT_MAX;
    case kTypeLayer:
        return reinterpret_cast<LayerObject*>(object)->layerIndex == INT_MAX;
    case kTypeLayerSlice:
        return reinterpret_cast<LayerSliceObject*>(object)->position == kDeletedIndex;
    default:
        return true;
    }
}

// The tp_new slot of a kind. The arguments are left to tp_init. type can be a Python subclass of
// IndexedRange, so the memory comes from that type's own tp_alloc, while the marks and the live
// count go by Kind.
template <int32_t Kind>
PyObject* newObject(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) {
        setErrorUnlessPending(PyExc_MemoryError, kTypeTraits[Kind].allocationText, reportSuffix());
        return nullptr;
    }
    setUnsetFields(object, Kind);
    // Counted only once the allocation has succeeded, so that each increase is matched by one
    // decrease in deallocObject.
    ++gLiveCounts[Kind];
    return object;
}

int initVantrel(PyObject* self) {
    auto* application = reinterpret_cast<VantrelObject*>(self);
    // The nothrow form turns a lack of memory into a null pointer, so no C++ exception passes
    // through Python's C code. If just one of the two allocations succeeds, it stays on the object
    // and releaseFields frees it with the object.
    application->zelRegistry = new (std::nothrow) std::map<int32_t, PyObject*>();
    application->dictionary = PyDict_New();
    if (application->zelRegistry == nullptr || application->dictionary == nullptr) {
        setErrorUnlessPending(PyExc_MemoryError, kTypeTraits[kTypeVantrel].allocationText,
                              reportSuffix());
        return -1;
    }
    return 0;
}

// The tp_init slot of a kind. The choice is made at compile time, so each instance of the template
// holds the freshness check and the call of one constructor. A result of -1 means that an
// exception is set.
template <int32_t Kind>
int initObject(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Python lets a script call __init__ again on a finished object. The constructors write into
    // the fields, so a second run could overwrite references still in use; it ends in a TypeError
    // instead.
    if (!isFresh(self, Kind)) {
        PyErr_SetString(PyExc_TypeError, kTypeTraits[Kind].initText);
        return -1;
    }
    if constexpr (Kind == kTypeVantrel) {
        return initVantrel(self);
    } else if constexpr (Kind == kTypeIterator) {
        return initIterator(self, args, kwargs);
    } else if constexpr (Kind == kTypeZel) {
        return initZelObject(self, args, kwargs);
    } else if constexpr (Kind == kTypeZellist) {
        return initZellistObject(self, args, kwargs);
    } else if constexpr (Kind == kTypeZelGroup) {
        return initZelGroupObject(self, args, kwargs);
    } else if constexpr (Kind == kTypeZelcutGroup) {
        return initZelcutGroupObject(self, args, kwargs);
    } else if constexpr (Kind == kTypeView) {
        return initViewObject(self, args, kwargs);
    } else if constexpr (Kind == kTypeNote) {
        return initNoteObject(self, args, kwargs);
    } else if constexpr (Kind == kTypeNoteGroup) {
        return initNoteGroupObject(self, args, kwargs);
    } else if constexpr (Kind == kTypeBar) {
        return initBarObject(self, args, kwargs);
    } else if constexpr (Kind == kTypeTimeRange) {
        return initTimeRangeObject(self, args, kwargs);
    } else if constexpr (Kind == kTypeSlice) {
        return initSliceObject(self, args, kwargs);
    } else if constexpr (Kind == kTypeSliceRange) {
        return initSliceRangeObject(self, args, kwargs);
    } else if constexpr (Kind == kTypeHarmonic) {
        return initHarmonicObject(self, args, kwargs);
    } else if constexpr (Kind == kTypeLayer) {
        return initLayerObject(self, args, kwargs);
    } else if constexpr (Kind == kTypeHarmonicGroup) {
        return initHarmonicGroupObject(self, args, kwargs);
    } else if constexpr (Kind == kTypeLayerGroup) {
        return initLayerGroupObject(self, args, kwargs);
    } else if constexpr (Kind == kTypeLayerSlice) {
        return initLayerSliceObject(self, args, kwargs);
    } else if constexpr (Kind == kTypeLayerSliceGroup) {
        return initLayerSliceGroupObject(self, args, kwargs);
    } else if constexpr (Kind == kTypeIndexedRange) {
        return initIndexedRangeObject(self, args, kwargs);
    } else if constexpr (Kind == kTypeBarRange) {
        return initBarRangeObject(self, args, kwargs);
    } else {
        // The types' constructors come with their own operations; until then
        // an object takes no arguments and stays unset, which every resolver
        // refuses.
        static char* noKeywords[] = {nullptr};
        const std::string format = std::string(":") + kTypeTraits[Kind].name;
        return PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), noKeywords) ? 0 : -1;
    }
}

// Gives up all that the record's offset lists name and sets each pointer to null, so that code run
// by a later step finds no dangling pointer. Owned references that clearObject has already dropped
// are null by now and are passed over.
void releaseFields(PyObject* object, int32_t kind) {
    const TypeTraits& traits = kTypeTraits[kind];
    for (size_t offset : traits.maps) {
        if (offset != 0) {
            ChildObjectMap*& map = fieldAt<ChildObjectMap>(object, offset);
            freeChildObjectMap(map);
            map = nullptr;
        }
    }
    for (size_t offset : traits.lists) {
        if (offset != 0) {
            RangeObjectList*& list = fieldAt<RangeObjectList>(object, offset);
            freeRangeObjectList(list);
            list = nullptr;
        }
    }
    // The registry is a C++ map and fits none of the offset lists, so it is handled by hand. Its
    // values are strong references and have to be given up before the map is deleted.
    if (kind == kTypeVantrel) {
        auto* application = reinterpret_cast<VantrelObject*>(object);
        if (application->zelRegistry != nullptr) {
            for (auto& entry : *application->zelRegistry) {
                Py_XDECREF(entry.second);
            }
            delete application->zelRegistry;
            application->zelRegistry = nullptr;
        }
    }
    for (size_t offset : traits.owned) {
        if (offset != 0) {
            // Py_CLEAR sets the field to null before it drops the reference, because the drop can
            // run other code that comes back to this object.
            Py_CLEAR(fieldAt<PyObject>(object, offset));
        }
    }
}

// The tp_dealloc slot of a kind. The order matters: the kind's own release step and the weak
// references come while the fields are still filled, then the fields go, and the memory last.
template <int32_t Kind>
void deallocObject(PyObject* self) {
    const TypeTraits& traits = kTypeTraits[Kind];
    // Leaving the collector comes first; otherwise a collection started by the clean-up below
    // could traverse a half-released record.
    if (traits.gc) {
        PyObject_GC_UnTrack(self);
    }
    if constexpr (Kind == kTypeNoteGroup) {
        releaseNoteGroupObject(self);
    }
    if constexpr (Kind == kTypeTimeRange) {
        releaseTimeRangeObject(self);
    }
    // BarRange has no offset of its own and takes that of IndexedRange. View has neither an offset
    // nor a base kind, so it gets 0 and the next step is skipped.
    const Py_ssize_t weakOffset =
        traits.weakListOffset != 0 ? traits.weakListOffset
                                 : (traits.base >= 0 ? kTypeTraits[traits.base].weakListOffset : 0);
    // Weak references have to be cleared before the memory goes, or they would point at a freed
    // object. An object that was never weakly referenced has a null list and needs no call.
    if (weakOffset != 0 && fieldAt<PyObject>(self, static_cast<size_t>(weakOffset)) != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    releaseFields(self, Kind);
    --gLiveCounts[Kind];
    // The free function is taken from the object's actual type. A Python subclass of IndexedRange
    // can be a GC type although IndexedRange is not, and its memory then needs another free
    // function.
    Py_TYPE(self)->tp_free(self);
}

// The tp_traverse slot, which shows the collector the owned references without changing their
// counts. It covers the same offsets that clearObject drops. Py_VISIT returns from this function
// at once when visit gives a non-zero result.
template <int32_t Kind>
int traverseObject(PyObject* self, visitproc visit, void* arg) {
    for (size_t offset : kTypeTraits[Kind].owned) {
        if (offset != 0) {
            Py_VISIT(fieldAt<PyObject>(self, offset));
        }
    }
    return 0;
}

// The tp_clear slot, which the collector calls to break a reference cycle. It drops the owned
// references only; maps, lists and the memory itself wait for deallocObject, so the object must
// stay usable with these fields null.
template <int32_t Kind>
int clearObject(PyObject* self) {
    for (size_t offset : kTypeTraits[Kind].owned) {
        if (offset != 0) {
            Py_CLEAR(fieldAt<PyObject>(self, offset));
        }
    }
    return 0;
}

PyObject* getVantrelAttribute(PyObject* self, PyObject* name) {
    return getAttributeWithDict(self, name, reinterpret_cast<VantrelObject*>(self)->dictionary,
                                "vantrel");
}

int setVantrelAttribute(PyObject* self, PyObject* name, PyObject* value) {
    // The type's own attributes answer for themselves, deleting included.
    if (PyUnicode_Check(name)) {
        // _PyType_Lookup searches the type and its bases but not the instance, and returns a
        // borrowed reference, so there is nothing to release here.
        PyObject* descriptor = _PyType_Lookup(Py_TYPE(self), name);
        // Only data descriptors go this way, so assigning to a read-only attribute of the type
        // raises its error and does not hide it behind a dictionary entry. A method is no data
        // descriptor, so assigning to its name goes on to setAttributeWithDict. A null value means
        // deletion.
        if (descriptor != nullptr && PyDescr_IsData(descriptor)) {
            return PyObject_GenericSetAttr(self, name, value);
        }
    }
    return setAttributeWithDict(self, name, value, reinterpret_cast<VantrelObject*>(self)->dictionary,
                                "vantrel");
}

// Per-kind slot functions, one entry per kind in table order.
struct KindSlots {
    newfunc create;
    initproc init;
    destructor dealloc;
    // Present for all kinds, but setUpType installs traverse and clear only where the row asks for
    // gc.
    traverseproc traverse;
    inquiry clear;
};

template <int32_t Kind>
constexpr KindSlots slotsOf() {
    return {newObject<Kind>, initObject<Kind>, deallocObject<Kind>, traverseObject<Kind>,
            clearObject<Kind>};
}

// Expands the sequence from 0 to kScriptTypeCount - 1 into one slotsOf call per number, so entry 3
// holds the functions made for kind 3 and no list has to be kept by hand.
template <size_t... Kinds>
constexpr std::array<KindSlots, sizeof...(Kinds)> slotTable(std::index_sequence<Kinds...>) {
    return {slotsOf<static_cast<int32_t>(Kinds)>()...};
}

const std::array<KindSlots, kScriptTypeCount> kKindSlots =
    slotTable(std::make_index_sequence<kScriptTypeCount>());

// Fully qualified names ("vantrel.View"); the type objects point at them.
std::string gQualifiedNames[kScriptTypeCount];

// Fills one type object from its table row. The type is not usable from Python until PyType_Ready
// has run on it in the module initialiser, which also lets it inherit the slots left null here.
void setUpType(int32_t kind) {
    const TypeTraits& traits = kTypeTraits[kind];
    const KindSlots& slots = kKindSlots[static_cast<size_t>(kind)];
    PyTypeObject& type = gScriptTypes[kind];
    std::memset(static_cast<void*>(&type), 0, sizeof(type));
    // The memset has zeroed the reference count as well. Type objects in static memory must not be
    // freed, so the program keeps this one reference for good.
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&type), 1);
    // tp_name keeps a pointer into this string, so the string must not change while the types are
    // in use. Python splits the name at its last dot: "vantrel.Note" gives the module vantrel and
    // the name Note.
    gQualifiedNames[kind] = std::string("vantrel.") + traits.name;
    type.tp_name = gQualifiedNames[kind].c_str();
    type.tp_basicsize = traits.basicSize;
    type.tp_itemsize = 0;
    type.tp_flags = Py_TPFLAGS_DEFAULT | (traits.gc ? Py_TPFLAGS_HAVE_GC : 0) |
                    (traits.baseType ? Py_TPFLAGS_BASETYPE : 0);
    type.tp_alloc = PyType_GenericAlloc;
    type.tp_new = slots.create;
    type.tp_init = slots.init;
    type.tp_dealloc = slots.dealloc;
    // The free function has to match the allocation: a GC object has a collector header in front
    // of it, which PyObject_GC_Del accounts for and PyObject_Del does not.
    type.tp_free = traits.gc ? PyObject_GC_Del : PyObject_Del;
    // A type with the GC flag must supply a traverse function, so these slots are filled under the
    // same condition as the flag.
    if (traits.gc) {
        type.tp_traverse = slots.traverse;
        type.tp_clear = slots.clear;
    }
    if (traits.weakListOffset != 0) {
        type.tp_weaklistoffset = traits.weakListOffset;
    }
    // Only the address of the base is needed here; its contents are read later by PyType_Ready, so
    // the order in which the types are set up does not matter.
    if (traits.base >= 0) {
        type.tp_base = &gScriptTypes[traits.base];
    }
    if (kind == kTypeVantrel) {
        type.tp_getattro = getVantrelAttribute;
        type.tp_setattro = setVantrelAttribute;
    }
    if (kind == kTypeIterator) {
        // An iterator answers iter() with itself, so a for loop can run over it directly and goes
        // on from its current position.
        type.tp_iter = PyObject_SelfIter;
        type.tp_iternext = nextIteratorItem;
    }
    // These calls come last, so an install function finds the general slots filled and what it
    // writes is not overwritten here.
    switch (kind) {
    case kTypeVantrel:
        installVantrelProtocols(&type);
        break;
    case kTypeZel:
        installZelProtocols(&type);
        break;
    case kTypeZellist:
    case kTypeZelGroup:
    case kTypeZelcutGroup:
        installZelListProtocols(kind, &type);
        break;
    case kTypeView:
        installViewProtocols(&type);
        break;
    case kTypeNote:
        installNoteProtocols(&type);
        break;
    case kTypeNoteGroup:
        installNoteGroupProtocols(&type);
        break;
    case kTypeBar:
        installBarProtocols(&type);
        break;
    case kTypeTimeRange:
        installTimeRangeProtocols(&type);
        break;
    case kTypeSliceRange:
        installSliceRangeProtocols(&type);
        break;
    case kTypeSlice:
        installSliceProtocols(&type);
        break;
    case kTypeHarmonic:
        installHarmonicProtocols(&type);
        break;
    case kTypeLayer:
        installLayerProtocols(&type);
        break;
    case kTypeHarmonicGroup:
        installHarmonicGroupProtocols(&type);
        break;
    case kTypeLayerGroup:
        installLayerGroupProtocols(&type);
        break;
    case kTypeLayerSlice:
        installLayerSliceProtocols(&type);
        break;
    case kTypeLayerSliceGroup:
        installLayerSliceGroupProtocols(&type);
        break;
    case kTypeIndexedRange:
        installIndexedRangeProtocols(&type);
        break;
    case kTypeBarRange:
        installBarRangeProtocols(&type);
        break;
    default:
        break;
    }
}

}  // namespace

// A kind outside the table, such as -1, gives empty text, so the result is never null for it and
// the table is not read out of bounds.
const char* scriptTypeName(int32_t kind) {
    return kind >= 0 && kind < kScriptTypeCount ? kTypeTraits[kind].name : "";
}

// The number of objects made and not yet freed. A kind outside the table gives 0, the same answer
// as a kind with no live objects.
int64_t scriptObjectLiveCount(int32_t kind) {
    return kind >= 0 && kind < kScriptTypeCount ? gLiveCounts[kind] : 0;
}

bool areScriptingTypesRegistered() { return gTypesRegistered; }

void registerScriptingTypes() {
    // A second run would zero type objects that live objects still point at and enter the module
    // name twice.
    if (gTypesRegistered) {
        return;
    }
    for (int32_t kind = 0; kind < kScriptTypeCount; ++kind) {
        setUpType(kind);
    }
    // Python takes over this table when it starts, so the call has to come before the interpreter
    // is initialised. It only stores the function, which runs at the first import of vantrel.
    PyImport_AppendInittab("vantrel", VTPyVanTrelModule_init);
    gTypesRegistered = true;
}

// Makes an object from C++ through tp_new alone, so __init__ does not run and the unset marks stay
// until the caller fills the fields. kind must be within the table and the types registered, since
// tp_new is null before that. The result is a new reference, or null with an exception set.
PyObject* newScriptObject(int32_t kind) {
    PyTypeObject* type = &gScriptTypes[kind];
    return type->tp_new(type, nullptr, nullptr);
}

extern "C" PyObject* VTPyVanTrelModule_init() {
    for (int32_t kind = 0; kind < kScriptTypeCount; ++kind) {
        // PyType_Ready readies a base that is not ready yet, so a derived type does not depend on
        // its place in the table. Doing all types before the module is made means a failure here
        // has no module to release.
        if (PyType_Ready(&gScriptTypes[kind]) < 0) {
            return nullptr;
        }
    }
    PyObject* module = PyModule_Create2(&gVantrelModuleDefinition, kModuleApiVersion);
    if (module == nullptr) {
        return nullptr;
    }
    for (int32_t kind = 0; kind < kScriptTypeCount; ++kind) {
        PyObject* type = reinterpret_cast<PyObject*>(&gScriptTypes[kind]);
        // On success PyModule_AddObject takes over a reference. The extra one goes to the module,
        // so the program's own reference to the static type remains.
        Py_INCREF(type);
        // A failed add keeps the reference it was given.
        if (PyModule_AddObject(module, kTypeTraits[kind].name, type) < 0) {
            Py_DECREF(type);
            // Releasing the module also gives back the references of the types added in earlier
            // rounds.
            Py_DECREF(module);
            return nullptr;
        }
    }
    return module;
}
