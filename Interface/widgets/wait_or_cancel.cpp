/*
 * Shows a worker's progress and turns Cancel, Escape or closing the window into a request to stop.
 * create() arms a timer, and its handler polls the shared flags, re-arming itself until the worker
 * has cleared `running`; only then does the modal run end. The dialog does not own the three
 * atomics, so they must outlive it.
 */
#include "Interface/widgets/wait_or_cancel.h"

#include "Interface/widgets/dialog_icons.h"
#include "Interface/common/language.h"

FXDEFMAP(dWaitOrCancel) dWaitOrCancelMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, dWaitOrCancel::ID_CANCEL, dWaitOrCancel::onCmdCancel),
    // Closing the window or Escape would end the wait with the worker still running:
    // both ask it to stop, as Cancel does.
    FXMAPFUNC(FX::SEL_CLOSE, 0, dWaitOrCancel::onCmdCancel),
    FXMAPFUNC(FX::SEL_COMMAND, FX::FXDialogBox::ID_CANCEL, dWaitOrCancel::onCmdCancel),
    FXMAPFUNC(FX::SEL_TIMEOUT, dWaitOrCancel::ID_WATCH, dWaitOrCancel::onTimeoutWatch),
};

FXIMPLEMENT(dWaitOrCancel, FX::FXDialogBox, dWaitOrCancelMap, ARRAYNUMBER(dWaitOrCancelMap))

dWaitOrCancel::dWaitOrCancel(std::atomic<bool>* running_flag, std::atomic<float>* progress_value,
                             std::atomic<bool>* stop_flag, FX::FXWindow* owner)
    : FX::FXDialogBox(owner, GetLanguageString(WAIT_TITLE), FX::DECOR_TITLE | FX::DECOR_BORDER | FX::DECOR_CLOSE | FX::DECOR_MENU,
                      0, 0, 300, 100, 10, 10, 10, 10, 4, 4),
      running(running_flag),
      progress(progress_value),
      stopAsked(stop_flag) {
    auto* frame = new FX::FXVerticalFrame(this, FX::LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4);
    progressBar = new FX::FXProgressBar(frame, nullptr, 0,
                                        FX::PROGRESSBAR_NORMAL | FX::FRAME_SUNKEN | FX::FRAME_THICK |
                                            FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT | FX::LAYOUT_CENTER_X,
                                        0, 0, 280, 24);
    // The bar counts 300 steps; the factor in onTimeoutWatch must match this total.
    progressBar->setTotal(300);
    cancelIcon = NewCrossIcon(getApp());
    cancelButton = new FX::FXButton(frame, GetLanguageString(COM_CANCEL), cancelIcon, this, ID_CANCEL,
                                    FX::BUTTON_NORMAL | FX::ICON_BEFORE_TEXT | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_X,
                                    0, 0, 100, 0);
}

dWaitOrCancel::~dWaitOrCancel() {
    // A timeout still pending would otherwise be delivered to a destroyed dialog.
    getApp()->removeTimeout(this, ID_WATCH);
    // A FOX button does not own its icon, so the dialog deletes it.
    delete cancelIcon;
}

void dWaitOrCancel::create() {
    FX::FXDialogBox::create();
    getApp()->addTimeout(this, ID_WATCH, 500);
}

long dWaitOrCancel::onCmdCancel(FX::FXObject*, FX::FXSelector, void*) {
    // A worker that has already ended is left to the next tick, so `stopping` stays false and the
    // run answers 1 rather than 0. The `stopping` test makes repeated requests harmless.
    if (stopping || !running->load(std::memory_order_acquire)) return 1;
    stopAsked->store(true, std::memory_order_release);
    setTitle(GetLanguageString(WAIT_STOPPING));
    cancelButton->disable();
    stopping = true;
    return 1;
}

long dWaitOrCancel::onTimeoutWatch(FX::FXObject*, FX::FXSelector, void*) {
    ++ticks;
    // Acquire ordering pairs with a releasing store by the worker, so results written before it
    // cleared the flag are visible once the dialog has ended.
    if (!running->load(std::memory_order_acquire)) {
        // Ended: by itself (accept) or on the user's request (cancel).
        getApp()->stopModal(this, stopping ? 0 : 1);
        hide();
        return 1;
    }
    if (!stopping) {
        float value = progress->load(std::memory_order_relaxed);
        // Clamped because a negative float has no defined conversion to unsigned. A value of 0.5
        // gives 150 of 300 steps, and 1.2 gives a full bar.
        value = value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
        progressBar->setProgress(static_cast<FX::FXuint>(value * 300.0f));
    }
    // FOX timeouts fire once, so each run has to arm the next. The shorter interval starts with
    // the first tick after Cancel; the one already pending keeps its 500 ms.
    getApp()->addTimeout(this, ID_WATCH, stopping ? 250 : 500);
    return 1;
}
