#pragma once
// The desktop program from process start to its exit code: the language first,
// then the start-up switches through the shared start-up flow, with the main
// window as the place where encodes run and show their progress.
namespace korvane::gui {

class TMainWindow;

// Runs the program; returns the exit code.
int RunDesktopProgram(int argc, char** argv);

} // namespace korvane::gui
