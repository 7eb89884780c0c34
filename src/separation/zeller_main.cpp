// zeller: the separation worker. Started without arguments by the program;
// takes jobs from the job file until none is left for it (runZellerWorker).
#include "separation/separation.h"

int main() { return runZellerWorker(); }
