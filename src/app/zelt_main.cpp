// zelt: the program. Boxes, prompts and dialogs are drawn by the program
// itself; the rest is startProgram's.
#include <string>
#include <vector>

#include <malloc.h>

#include "app/app.h"
#include "app/modal_windows.h"

int main(int argc, char** argv) {
    // Blocks up to 4 MB come from the heap, and up to 16 MB freed at its top
    // stay there: the start-up's passing buffers (images decoded into
    // textures, file buffers) reuse pages instead of faulting in fresh ones.
    (void)mallopt(M_MMAP_THRESHOLD, 4 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 16 << 20);
    setUiHost(&drawnUiHost());
    installAreaHooks();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return startProgram(arguments);
}
