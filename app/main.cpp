// VantorLauncher's entry point: everything happens in RunLauncher (app/startup.h).

#include "app/startup.h"

int main(int argc, char** argv) { return RunLauncher(argc, argv); }
