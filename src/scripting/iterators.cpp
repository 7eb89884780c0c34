// vantrel.Iterator, the iterator of every group type: its construction, its
// step through the container's at-end and item functions, and the two rules
// that keep live iterators on their items when the document inserts or
// removes things under a running loop.
#include "scripting/scripting_internal.h"

namespace {

IteratorObject* asIterator(PyObject* object) { return reinterpret_cast<IteratorObject*>(object); }

// Calls change(position) for every live Iterator of the list that has
// returned an item (an invalid one, below 0, is left alone).
template <typename Change>
void forEachStartedIterator(RangeObjectList* list, Change change) {
    if (list == nullptr) {
        return;
    }
    for (PyObject* reference : *list) {
        PyObject* object = PyWeakref_GetObject(reference);
        if (!isScriptObject(object, kTypeIterator)) {
            continue;
        }
        int32_t& position = asIterator(object)->position;
        if (position != INT_MAX && position >= 0) {
            change(position);
        }
    }
}

}  // namespace

int initIterator(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char emptyName[] = "";
    static char beginName[] = "begin";
    static char* keywords[] = {emptyName, beginName, nullptr};
    PyObject* container = nullptr;
    unsigned int begin = INT_MAX;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|I:Iterator", keywords, &container, &begin)) {
        return -1;
    }
    IteratorObject* iterator = asIterator(self);
    Py_INCREF(container);
    iterator->container = container;
    iterator->position = static_cast<int32_t>(begin);
    return 0;
}

PyObject* nextIteratorItem(PyObject* self) {
    IteratorObject* iterator = asIterator(self);
    if (iterator->position < 0) {
        setErrorWithSuffix(PyExc_RuntimeError, "Invalid iterator", reportSuffix());
        return nullptr;
    }
    iterator->position = iterator->position == INT_MAX ? 0 : iterator->position + 1;
    // An Iterator made by a script holds no functions: it yields nothing.
    if (iterator->atEnd == nullptr || iterator->item == nullptr) {
        return nullptr;
    }
    if (iterator->atEnd(iterator->container, &iterator->position)) {
        return nullptr;   // StopIteration, or the at-end function's exception
    }
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return iterator->item(iterator->container, iterator->position);
}

PyObject* makeScriptIterator(PyObject* container, RangeObjectList** list, IteratorAtEnd atEnd,
                             IteratorItem item) {
    PyRef object(newScriptObject(kTypeIterator));
    if (!object) {
        return nullptr;
    }
    IteratorObject* iterator = asIterator(object.get());
    Py_INCREF(container);
    iterator->container = container;
    iterator->atEnd = atEnd;
    iterator->item = item;
    if (!appendRangeObject(list, object.get())) {
        return nullptr;
    }
    return object.release();
}

void stepIteratorPositions(RangeObjectList* list, int32_t at, bool removed) {
    forEachStartedIterator(list, [&](int32_t& position) {
        if (position < at) {
            return;
        }
        if (!removed) {
            ++position;
        } else if (position == 0) {
            position = INT_MAX;
        } else {
            --position;
        }
    });
}

void shiftIteratorPositions(RangeObjectList* list, int32_t at, int32_t count) {
    forEachStartedIterator(list, [&](int32_t& position) {
        if (count > 0) {
            if (position >= at) {
                position += count;
            }
            return;
        }
        // count < 0: -count items removed from at. An iterator inside the
        // removed block goes on with the first item after it.
        const int64_t p = position;
        const int64_t blockLast = int64_t{at} - count - 1;
        if (p >= at - 1 && p < blockLast) {
            position = at == 0 ? INT_MAX : at - 1;
        } else if (p >= blockLast) {
            const int64_t moved = p + count;
            position = moved < 0 ? INT_MAX : static_cast<int32_t>(moved);
        }
    });
}
