// The scale services this area gives the document writer: the key
// candidates of two windows of each stored document.
// Owns nothing. Install on the main thread at start-up (installEditingHooks;
// the worker program installs it itself).
// Uses: document (document_file.h); scales.h.
#pragma once

#include <cstdint>

// The two key-candidate records of a document as the file stores them.
void documentScalesForFile(int32_t track, uint32_t* opening, uint32_t* closing);
void installScaleHooks();
