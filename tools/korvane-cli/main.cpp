// korvane-cli: the headless command line.
#include "app/CommandLine.h"

int main(int argc, char** argv) { return korvane::RunCommandLine(argc, argv); }
