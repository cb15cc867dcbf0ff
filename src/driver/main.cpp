// The entry point: hooks, the run object, the catch that reports a runtime error.
#include "driver/entry.h"

int main(int argc, char** argv) { return GrandVarok::varokMain(argc, argv); }
