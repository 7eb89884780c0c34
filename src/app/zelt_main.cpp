// zelt: the program entry. Until the window exists it runs the start-up steps
// that are built and reports what it did.
#include <cstdio>

#include "utils/utils.h"

int main() {
    (void)isMainThread();
    createProgramMutexes();
    std::printf("zelt: start-up steps ran; no window yet\n");
    closeProgramMutexes();
    return 0;
}
