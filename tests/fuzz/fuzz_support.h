// Support for the fuzz targets: a private VANTREL_HOME and a scratch file to
// hand each input to the reader under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Sets VANTREL_HOME to a fresh temporary folder (once) and returns it.
const std::string& fuzzHome();
// fuzzHome with the program's folders and data folders made there (once).
void prepareFuzzFolders();
// Writes the input to <fuzzHome>/<name> and returns the path.
std::string writeFuzzInput(const std::string& name, const uint8_t* data, size_t size);
