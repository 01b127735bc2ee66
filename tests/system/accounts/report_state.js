// Injected into the settings page (KIVO_DEBUG_SCRIPT): whenever what the page shows changes, it
// copies a report to the clipboard, where the test reads it like any other X client would: both
// status texts and the centres of the buttons a person would press (page coordinates). A test that
// has used the clipboard since clicks the middle button in the window for a fresh report, and the
// right one to hide the window again (without a window manager nothing else closes it). Mouse
// buttons, not keys: the first key a window gets when it is shown again may be lost.
addEventListener("load", () => {
  const centre = (id) => {
    const el = document.getElementById(id);
    if (!el || el.hidden) return null;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return null;
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  };
  let last = "";
  const report = (always) => {
    const text = JSON.stringify({
      claude: document.getElementById("claude-status").textContent,
      grok: document.getElementById("grok-status").textContent,
      buttons: { claude: centre("claude-login"), grok: centre("grok-login"), logout: centre("logout") },
    });
    if (text === last && !always) return;
    last = text;
    window.kivo.invoke("copy_text", { text }).catch(() => {});
  };
  setInterval(() => report(false), 100);
  addEventListener("contextmenu", (e) => e.preventDefault());
  addEventListener("mouseup", (e) => {
    if (e.button === 1) report(true);
    if (e.button === 2) window.kivo.hideWindow().catch(() => {});
  });
});
