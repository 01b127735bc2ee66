// HUD page: draws the messages of the HUD controller and pulses the dot with the microphone level.
(function () {
  "use strict";

  // The shell's page API, in one place so that a rename of it touches only this line.
  const bridge = window.kivo;

  const hud = document.getElementById("hud");
  const dot = document.getElementById("dot");
  const note = document.getElementById("note");
  const text = document.getElementById("text");
  const top = hud.querySelector(".top");
  const copy = document.getElementById("copy");
  const close = document.getElementById("close");

  const str = (value) => (typeof value === "string" ? value : "");

  function ignore_failure(call) {
    try {
      Promise.resolve(call()).catch(() => {});
    } catch (_) {
      // The panel shows nothing about failed commands.
    }
  }

  function show(message) {
    const m = message && typeof message === "object" ? message : {};
    const mode = str(m.mode);
    hud.className = mode ? "hud " + mode : "hud";
    // Plain text only: whatever the jobs send is shown as written, never parsed as markup.
    note.textContent = str(m.note);
    text.textContent = str(m.text);

    const card = mode === "card";
    copy.hidden = !(card && text.textContent !== "");
    close.hidden = !card;
    // A translation grows while it streams; keep its newest part in view.
    text.scrollTop = card ? text.scrollHeight : 0;

    set_scale(1);
    if (mode === "error") fit();
  }

  // The height the error's note and whole text need; the native side grows the window to it
  // (within the screen), or back.
  // An error came while the view had no width: fit it once the window has its size.
  let fit_pending = false;

  function fit() {
    // A view that was never shown has no width yet: every word would wrap and the height come
    // out far too tall. It is measured again once the window has its size (below).
    if (window.innerWidth < 100) {
      fit_pending = true;
      return;
    }
    fit_pending = false;
    const cs = getComputedStyle(hud);
    const px = (value) => parseFloat(value) || 0;
    const height = px(cs.paddingTop) + px(cs.paddingBottom) + px(cs.borderTopWidth) +
      px(cs.borderBottomWidth) + top.offsetHeight + px(cs.rowGap) + text.scrollHeight;
    ignore_failure(() => bridge.invoke("fit_hud", { height: Math.ceil(height) }));
  }

  // The dot's scale goes in steps of 0.1, a pixel of its 10 px diameter: levels closer than that
  // look the same, and skipping them spares a repaint. A change is set at once: the engine draws
  // it in its next frame anyway, and asking for an animation frame for every level also woke the
  // window's frame clock (a fifth more CPU time per level, measured).
  let shown_scale = 1;

  function set_scale(scale) {
    shown_scale = scale;
    dot.style.transform = "scale(" + scale + ")";
  }

  function level(value) {
    if (typeof value !== "number" || !Number.isFinite(value)) return;
    const clamped = Math.min(1, Math.max(0, value));
    // 14 steps of 0.1 from 1 to 2.4, counted in whole steps so that no rounding error shows.
    const scale = (10 + Math.round(clamped * 14)) / 10;
    if (scale !== shown_scale) set_scale(scale);
  }

  try {
    bridge.listen("hud", show);
    bridge.listen("level", level);
  } catch (_) {
    // Without the shell's events there is nothing to draw.
  }

  copy.addEventListener("click", () =>
    ignore_failure(() => bridge.invoke("copy_text", { text: text.textContent })),
  );
  close.addEventListener("click", () => ignore_failure(() => bridge.hideWindow()));
  // The first error after start arrives before the window was ever shown; fit it once it is.
  addEventListener("resize", () => {
    if (fit_pending && hud.classList.contains("error")) fit();
  });
})();
