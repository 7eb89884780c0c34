// zelt: the program. Boxes and questions go through SDL; the rest is
// startProgram's.
#include <string>
#include <vector>

#include "app/app.h"

int main(int argc, char** argv) {
    setUiHost(&sdlUiHost());
    installAreaHooks();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return startProgram(arguments);
}
