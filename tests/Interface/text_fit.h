// Whether a window's texts can be read whole: every shown label, button, tab, group
// box title, text field, spinner, combo box and header item compared with the width
// (and height) its text takes at its font. What is cut is listed, one line a widget,
// naming the widget's kind, its text and the two widths.
#pragma once

#include <fx.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace text_fit {

inline std::string cut(const char* kind, const FX::FXString& text, int have, int need) {
    return std::string(kind) + " \"" + text.text() + "\": " + std::to_string(have) + " of " + std::to_string(need);
}

// How much of the span [x0, x1) x [y0, y1) of the widget its ancestors leave in
// view: each clips it to its own bounds, up to the top window, or up to a scrolled
// pane's content (which scrolls to show the rest). The visible width and height.
inline std::pair<int, int> visible(FX::FXWindow* w, int x0, int x1, int y0, int y1) {
    for (FX::FXWindow* p = w->getParent(); p && !dynamic_cast<FX::FXShell*>(w); w = p, p = p->getParent()) {
        if (dynamic_cast<FX::FXScrollArea*>(p)) break;
        x0 += w->getX(), x1 += w->getX(), y0 += w->getY(), y1 += w->getY();
        x0 = std::max(x0, 0), y0 = std::max(y0, 0);
        x1 = std::min(x1, p->getWidth()), y1 = std::min(y1, p->getHeight());
        if (x1 <= x0 || y1 <= y0) return {0, 0};
    }
    return {x1 - x0, y1 - y0};
}

// The text's span as the label places it: centred unless justified to a side.
inline void check_label(FX::FXLabel* label, std::vector<std::string>& found) {
    const int need = label->getDefaultWidth(), need_height = label->getDefaultHeight();
    const int w = label->getWidth(), h = label->getHeight();
    if (w < need) return found.push_back(cut("label", label->getText(), w, need));
    if (h < need_height) return found.push_back(cut("label (height)", label->getText(), h, need_height));
    const FX::FXuint justify = label->getJustify();
    const int x0 = (justify & FX::JUSTIFY_LEFT) && !(justify & FX::JUSTIFY_RIGHT) ? 0
                   : (justify & FX::JUSTIFY_RIGHT) && !(justify & FX::JUSTIFY_LEFT) ? w - need
                                                                                      : (w - need) / 2;
    const FX::FXuint vertical = justify & (FX::JUSTIFY_TOP | FX::JUSTIFY_BOTTOM);
    const int y0 = vertical == FX::JUSTIFY_TOP ? 0 : vertical == FX::JUSTIFY_BOTTOM ? h - need_height : (h - need_height) / 2;
    const std::pair<int, int> seen = visible(label, x0, x0 + need, y0, y0 + need_height);
    if (seen.first < need) found.push_back(cut("label (hidden by its frame)", label->getText(), seen.first, need));
    else if (seen.second < need_height)
        found.push_back(cut("label (hidden by its frame, height)", label->getText(), seen.second, need_height));
}

inline void walk(FX::FXWindow* window, std::vector<std::string>& found) {
    for (FX::FXWindow* w = window->getFirst(); w; w = w->getNext()) {
        if (!w->shown()) continue;
        if (auto* field = dynamic_cast<FX::FXTextField*>(w)) {
            if (!(field->getTextStyle() & FX::TEXTFIELD_PASSWD)) {
                FX::FXString text = field->getText();
                // A spinner's field holds any number of its range.
                if (auto* spinner = dynamic_cast<FX::FXSpinner*>(field->getParent())) {
                    FX::FXint low = 0, high = 0;
                    spinner->getRange(low, high);
                    const FX::FXString a = FX::FXStringVal(low), b = FX::FXStringVal(high);
                    const FX::FXString& wide =
                        field->getFont()->getTextWidth(a) > field->getFont()->getTextWidth(b) ? a : b;
                    if (field->getFont()->getTextWidth(wide) > field->getFont()->getTextWidth(text)) text = wide;
                }
                // A combo box's field shows any of its items.
                if (auto* combo = dynamic_cast<FX::FXComboBox*>(field->getParent()))
                    for (int i = 0; i < combo->getNumItems(); ++i)
                        if (field->getFont()->getTextWidth(combo->getItem(i)) > field->getFont()->getTextWidth(text))
                            text = combo->getItem(i);
                const int need = field->getFont()->getTextWidth(text) + field->getPadLeft() + field->getPadRight() +
                                 2 * field->getBorderWidth();
                if (!text.empty() && field->getWidth() < need)
                    found.push_back(cut("field", text, field->getWidth(), need));
                else if (!text.empty() &&
                         visible(field, 0, field->getWidth(), 0, field->getHeight()).first < field->getWidth())
                    found.push_back(cut("field (hidden by its frame)", text,
                                        visible(field, 0, field->getWidth(), 0, field->getHeight()).first, need));
            }
        } else if (auto* label = dynamic_cast<FX::FXLabel*>(w)) {
            if (!label->getText().empty()) check_label(label, found);
        } else if (auto* header = dynamic_cast<FX::FXHeader*>(w)) {
            for (int i = 0; i < header->getNumItems(); ++i) {
                FX::FXHeaderItem* item = header->getItem(i);
                const int need = item->getWidth(header);
                if (!item->getText().empty() && item->getSize() < need)
                    found.push_back(cut("header", item->getText(), item->getSize(), need));
            }
        } else if (auto* box = dynamic_cast<FX::FXGroupBox*>(w)) {
            if (!box->getText().empty()) {
                const int need = box->getFont()->getTextWidth(box->getText()) + 16;
                const int seen = visible(box, 0, need, 0, box->getFont()->getFontHeight()).first;
                if (box->getWidth() < need || seen < need)
                    found.push_back(cut("group", box->getText(), std::min(seen, box->getWidth()), need));
            }
        }
        walk(w, found);
    }
}

// The cut texts of the window's shown widgets (the current page of each tab book).
inline std::vector<std::string> cut_texts(FX::FXWindow* window) {
    std::vector<std::string> found;
    walk(window, found);
    return found;
}

// Every tab book of the window, outermost first.
inline void tab_books(FX::FXWindow* window, std::vector<FX::FXTabBook*>& books) {
    for (FX::FXWindow* w = window->getFirst(); w; w = w->getNext()) {
        if (auto* book = dynamic_cast<FX::FXTabBook*>(w)) books.push_back(book);
        tab_books(w, books);
    }
}

}  // namespace text_fit
