// Shared libraries opened on first use. Every library a program links is
// mapped, relocated and initialised before main runs; the heavy ones that
// few runs need (the AAC encoder's, the GTK file chooser's) are opened only
// when their first caller needs them, by soname.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>

// Resolves count functions by name, each from the first of the libraries
// (sonames) that has it. A library is opened once for the whole run and
// never closed. True when every function was found; otherwise every entry of
// functions is null and the reason goes to stderr.
// Any thread.
bool resolveLibraryFunctions(std::initializer_list<const char*> libraries, const char* const* names,
                             void** functions, size_t count);

// The same into a record of function pointers whose fields follow names in
// order. The record is left untouched when a function is missing. With a list
// macro, #define SOME_FUNCTIONS(X) X(first) X(second):
//   struct SomeFunctions { SOME_FUNCTIONS(LIBRARY_FUNCTION_FIELD) };
//   static constexpr const char* kNames[] = {SOME_FUNCTIONS(LIBRARY_FUNCTION_NAME)};
#define LIBRARY_FUNCTION_FIELD(name) decltype(&::name) name;
#define LIBRARY_FUNCTION_NAME(name) #name,
template <typename Table, size_t Count>
bool resolveLibraryTable(std::initializer_list<const char*> libraries, const char* const (&names)[Count],
                         Table* table) {
    static_assert(sizeof(Table) == Count * sizeof(void*), "one pointer field per name");
    void* functions[Count] = {};
    if (!resolveLibraryFunctions(libraries, names, functions, Count)) {
        return false;
    }
    std::memcpy(static_cast<void*>(table), functions, sizeof functions);
    return true;
}
