// Windows with a transparent background around a web view (the HUD): their alpha channel is
// cleared before every paint, and a window shown again stays empty until its page has drawn anew.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kivo::platform {

// Gives `window` an RGBA visual (when the screen has one) and a paint that starts from clear
// pixels, so translucent content is drawn over nothing rather than over its previous frame.
void make_transparent(GtkWidget* window);

// Call before hiding: a hidden web view does not draw, so what it shows on its next map is the
// frame it had when it was hidden (the previous job's content), whatever its page holds by then.
void forget_frame(GtkWidget* window);

// Call after showing: the window stays clear until `view` has drawn two frames since, then shows
// it. A page that does not answer is shown anyway after a short while.
void show_when_drawn(GtkWidget* window, WebKitWebView* view);

}  // namespace kivo::platform
