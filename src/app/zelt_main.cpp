// zelt: the program. Boxes, prompts and dialogs are drawn by the program
// itself; the rest is startProgram's.
#include <string>
#include <vector>

#include "app/app.h"
#include "app/modal_windows.h"

int main(int argc, char** argv) {
    setUiHost(&drawnUiHost());
    installAreaHooks();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return startProgram(arguments);
}
