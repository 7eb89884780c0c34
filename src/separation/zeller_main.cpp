// zeller: the separation worker. Started without arguments by the program;
// takes jobs from the job file until none is left for it (runZellerWorker).
// The documents it writes carry their key candidates like the program's.
#include "editing/scale_hooks.h"
#include "separation/separation.h"

int main() {
    installScaleHooks();
    return runZellerWorker();
}
