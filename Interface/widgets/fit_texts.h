// Sizes widgets from their texts, so that no label, button, tab, field or group box
// title is cut at the toolkit's default font: a window built with fixed sizes (a grid
// cell's width, a button's height) grows wherever its content needs more, and its top
// window with it.
#pragma once

#include <fx.h>

// Widens every fixed-size widget under the window that is narrower than its
// content, innermost first: labels and buttons to their texts and icons (their
// height too), frames to what they hold, a scrolled pane to its content's width
// beside its scroll bar; a text field that holds more than its columns show gets
// the columns. Nothing is made smaller.
void FitToTexts(FX::FXWindow* window);

// FitToTexts, then the top window grown to its content's size when it is smaller
// (within the screen), laid out again.
void FitWindowToTexts(FX::FXTopWindow* window);

// A scrolled pane steps a text row of the default font per arrow click (the wheel
// three per notch): the toolkit's own step of one pixel leaves a long pane's last
// rows out of reach of the arrows and the wheel.
void ScrollByTextRows(FX::FXScrollWindow* pane);

// The columns a text field needs to show the text whole, at least `columns`.
int ColumnsForText(FX::FXTextField* field, const FX::FXString& text, int columns);
