#pragma once

#include "widgets/navigator.h"

// A modal sheet rising from the bottom of the window: white, rounded top
// corners, full width up to 640, closed by a click outside or Escape unless
// the options say otherwise.
namespace BottomSheet {

DialogRoute *show(Navigator *navigator, QWidget *content, DialogOptions options = DialogOptions());

} // namespace BottomSheet
