// Sign-in windows on WebKitGTK. A person types a password there, so:
//  - the window's title names the host of the page it shows, and says when the connection is not
//    secure (sign_in_view.hpp);
//  - its pages, pop-ups included, go only to HTTPS addresses and the configured extra origins;
//  - third-party sign-in may open one pop-up with `window.open`, and only from a click or a key
//    (a user gesture); a pop-up opens no further windows. Pop-ups share the opener's web process
//    and profile, show their own host in their title, and close with the sign-in window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace kivo::platform {

// Guards the sign-in page of `view`, shown in `owner`, whose title is `title` before the host.
void guard_sign_in(WebKitWebView* view, GtkWindow* owner, std::string title,
                   std::vector<std::string> extra_origins);

}  // namespace kivo::platform
