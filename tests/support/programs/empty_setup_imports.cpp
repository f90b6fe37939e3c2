// Does nothing, with the imports of "ZELTAR Setup.exe": what Wine's start-up
// and exit of such a program cost, for the benchmarks to report apart.
#include "setup_imports.h"

int main() { return setup_imports[0] == nullptr ? 1 : 0; }
