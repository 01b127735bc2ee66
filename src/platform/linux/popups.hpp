// Pop-up windows of sign-in pages: third-party sign-in opens a window with `window.open` and
// finishes by talking to its opener. The pop-ups share the opener's web process and profile, live
// as child windows of the sign-in window, and close when their page closes them or the sign-in
// window goes.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kivo::platform {

// Lets the pages of `view`, shown in `owner`, open pop-ups.
void allow_popups(WebKitWebView* view, GtkWindow* owner);

}  // namespace kivo::platform
