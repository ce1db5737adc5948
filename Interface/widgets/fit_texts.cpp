/*
 * Widens widgets whose texts would be cut off, by walking a window's tree and comparing each size
 * with what its text or content needs. Sizes only grow during the walk, and explicit widths and
 * heights are touched only where the layout hints fix them, since FOX computes the others itself.
 * The top-level entry runs this walk first, then enlarges the window to its new default size,
 * limited to the screen.
 */
#include "Interface/widgets/fit_texts.h"

#include <algorithm>

int ColumnsForText(FX::FXTextField* field, const FX::FXString& text, int columns) {
    FX::FXFont* font = field->getFont();
    // FOX measures a text field's columns in widths of the digit 8; the minimum of 1 keeps the
    // division below valid.
    const int digit = std::max(1, font->getTextWidth("8", 1));
    const int width = font->getTextWidth(text);
    // Rounds up and adds a spare column: a text 100 wide with digits of 7 gives 15 + 1 = 16
    // columns, so a field of 10 becomes 16 and one of 20 stays.
    return std::max(columns, (width + digit - 1) / digit + 1);
}

namespace {

bool fixed_width(FX::FXWindow* w) { return (w->getLayoutHints() & FX::LAYOUT_FIX_WIDTH) != 0; }
bool fixed_height(FX::FXWindow* w) { return (w->getLayoutHints() & FX::LAYOUT_FIX_HEIGHT) != 0; }

void fit(FX::FXWindow* window) {
    // Children first, because a parent's default width is computed from theirs.
    for (FX::FXWindow* child = window->getFirst(); child; child = child->getNext()) fit(child);
    if (auto* field = dynamic_cast<FX::FXTextField*>(window)) {
        // A combo box's field shows any of its items, a spinner's any number of its range.
        FX::FXString widest = field->getText();
        FX::FXFont* font = field->getFont();
        if (auto* combo = dynamic_cast<FX::FXComboBox*>(field->getParent()))
            for (int i = 0; i < combo->getNumItems(); ++i)
                if (font->getTextWidth(combo->getItem(i)) > font->getTextWidth(widest)) widest = combo->getItem(i);
        if (auto* spinner = dynamic_cast<FX::FXSpinner*>(field->getParent())) {
            FX::FXint low = 0, high = 0;
            spinner->getRange(low, high);
            // Both ends are measured, as the low one can be the wider: -100 against 99.
            for (const FX::FXString& end : {FX::FXStringVal(low), FX::FXStringVal(high)})
                if (font->getTextWidth(end) > font->getTextWidth(widest)) widest = end;
        }
        const int need = font->getTextWidth(widest) + field->getPadLeft() + field->getPadRight() +
                         2 * field->getBorderWidth();
        // Columns set the default width; a field with a fixed width ignores that and needs the
        // explicit change below.
        if (field->getNumColumns() > 0 && field->getDefaultWidth() < need)
            field->setNumColumns(ColumnsForText(field, widest, field->getNumColumns()));
        if (fixed_width(field) && field->getWidth() < need) field->setWidth(need);
        return;
    }
    if (auto* header = dynamic_cast<FX::FXHeader*>(window)) {
        // Each column grows until its own title fits; the rows under it are not measured.
        for (int i = 0; i < header->getNumItems(); ++i)
            if (header->getItemSize(i) < header->getItem(i)->getWidth(header))
                header->setItemSize(i, header->getItem(i)->getWidth(header));
        return;
    }
    const bool scrolled = dynamic_cast<FX::FXScrollArea*>(window) != nullptr;
    // Lists and trees scroll their items; a scrolled pane grows to its content's width.
    if (scrolled && !dynamic_cast<FX::FXScrollWindow*>(window)) return;
    int need_width = 0, need_height = 0;
    if (auto* pane = dynamic_cast<FX::FXScrollWindow*>(window)) {
        FX::FXWindow* content = pane->contentWindow();
        if (!content) return;
        // Room for the vertical bar is always added, so that its appearance does not cover the
        // content.
        need_width = content->getDefaultWidth() + pane->verticalScrollBar()->getDefaultWidth();
        ScrollByTextRows(pane);
        need_height = 0;  // a pane scrolls down; only its width is fitted
    } else if (dynamic_cast<FX::FXLabel*>(window)) {
        // Buttons come here too, since FXButton derives from FXLabel; their default size includes
        // icon and padding.
        need_width = window->getDefaultWidth();
        need_height = window->getDefaultHeight();
    } else if (dynamic_cast<FX::FXComposite*>(window)) {
        // A frame of a fixed height keeps it: its rows are laid out to it.
        need_width = window->getDefaultWidth();
    } else {
        return;
    }
    if (fixed_width(window) && window->getWidth() < need_width) window->setWidth(need_width);
    if (fixed_height(window) && window->getHeight() < need_height) window->setHeight(need_height);
}

}  // namespace

void FitToTexts(FX::FXWindow* window) {
    fit(window);
    // Marks the layout as out of date, so the new sizes take effect at the next layout.
    window->recalc();
}

void ScrollByTextRows(FX::FXScrollWindow* pane) {
    // A text field's height: the font's (before the font exists, a usual one's), its
    // padding and its sunken frame.
    const FX::FXFont* font = pane->getApp()->getNormalFont();
    // A font has an id only once created. Without one the row is 13 + 8 = 21 pixels.
    const int row = (font && font->id() ? font->getFontHeight() : 13) + 8;
    pane->verticalScrollBar()->setLine(row);
    pane->horizontalScrollBar()->setLine(row);
}

void FitWindowToTexts(FX::FXTopWindow* window) {
    FitToTexts(window);
    FX::FXWindow* root = window->getRoot();
    // The screen limit is applied last and wins: a window 300 wide that needs 420 becomes 420, but
    // only 400 on a root of 400.
    const int width = std::min(std::max(window->getWidth(), window->getDefaultWidth()), root->getWidth());
    const int height = std::min(std::max(window->getHeight(), window->getDefaultHeight()), root->getHeight());
    if (width != window->getWidth() || height != window->getHeight()) window->resize(width, height);
    // Lays out at once, even when the size did not change, because widgets inside may have grown.
    window->layout();
}
