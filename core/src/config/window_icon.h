#pragma once
#include "config/app_context.h"

namespace tamsel {

// The default window icon: the product mark in "#EEF1FA" on a "#10142A"
// square with rounded, transparent corners, drawn like the page's
// app-icon.svg and reduced to 32 x 32 pixels.
WindowIcon make_window_icon();

}  // namespace tamsel
