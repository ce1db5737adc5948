// A small modal dialog that asks the user to wait while a worker thread runs, shows
// the worker's progress, ends by itself when the worker ends and lets the user ask
// the worker to stop.
//
// The worker and the dialog share three atomics. The worker keeps `running` true
// while it works and clears it when it ends, for whatever reason; it writes
// `progress` (0 to 1) and watches `stopAsked`, which the dialog's Cancel sets. The
// dialog polls from its timer on the GUI thread and never blocks: a worker that
// ends on its own just after Cancel ends the dialog as surely as one that stops.
// The modal run answers 1 (accept) when the work ended and 0 when it stopped on
// the user's request.
#pragma once

#include <fx.h>

#include <atomic>

class dWaitOrCancel : public FX::FXDialogBox {
    FXDECLARE(dWaitOrCancel)
public:
    enum { ID_CANCEL = FX::FXDialogBox::ID_LAST, ID_WATCH, ID_LAST };

    dWaitOrCancel(std::atomic<bool>* running, std::atomic<float>* progress, std::atomic<bool>* stopAsked,
                  FX::FXWindow* owner);
    ~dWaitOrCancel() override;
    // Arms the watch for 500 ms.
    void create() override;

    // Asks the worker to stop once: the title says so and Cancel goes grey.
    long onCmdCancel(FX::FXObject*, FX::FXSelector, void*);
    // Every 500 ms while watching, every 250 ms once stopping.
    long onTimeoutWatch(FX::FXObject*, FX::FXSelector, void*);

    bool IsStopping() const { return stopping; }
    // The watch's runs so far: which tick ended the dialog, whatever the machine's load.
    int Ticks() const { return ticks; }

    FX::FXProgressBar* progressBar = nullptr;
    FX::FXButton* cancelButton = nullptr;
    FX::FXIcon* cancelIcon = nullptr;

protected:
    dWaitOrCancel() = default;

private:
    std::atomic<bool>* running = nullptr;
    std::atomic<float>* progress = nullptr;
    std::atomic<bool>* stopAsked = nullptr;
    bool stopping = false;
    int ticks = 0;
};
