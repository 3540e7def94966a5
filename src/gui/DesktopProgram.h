#pragma once
// The desktop program from process start to its exit code: the language first,
// then the start-up switches through the shared start-up flow, with the main
// window as the place where encodes run and show their progress.
#include <QObject>

#include <memory>

namespace korvane {
struct TStartUpState;
}

namespace korvane::gui {

class TMainWindow;
class TBatchWindow;

// Joins the main window to the batch window (made when first asked for, over the
// start-up's list) and to the options dialog: the batch's busy state, its current
// item and status reach the main window; the main window's own run keeps a batch
// from starting; "Add to batch" lands in the list.
class TDesktopWindows final : public QObject {
public:
    TDesktopWindows(TMainWindow& window, TStartUpState& state);
    ~TDesktopWindows() override;
    // The batch window, made on first use.
    TBatchWindow& Batch();
    // Null until something asked for it.
    TBatchWindow* BatchIfMade() const { return batch_.get(); }

private:
    TMainWindow& window_;
    TStartUpState& state_;
    std::unique_ptr<TBatchWindow> batch_;
    bool ownRun_ = false;
};

// Runs the program; returns the exit code.
int RunDesktopProgram(int argc, char** argv);

} // namespace korvane::gui
