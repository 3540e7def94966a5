// The desktop program: a Qt window over the same core, encode run and batch runner
// as korvane-cli.
#include "gui/DesktopProgram.h"

int main(int argc, char** argv) {
    return korvane::gui::RunDesktopProgram(argc, argv);
}
