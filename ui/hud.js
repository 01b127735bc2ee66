// HUD page: draws the messages of the HUD controller and pulses the dot with the microphone level.
(function () {
  "use strict";

  // The shell's page API, in one place so that a rename of it touches only this line.
  const bridge = window.kivo;

  const hud = document.getElementById("hud");
  const dot = document.getElementById("dot");
  const note = document.getElementById("note");
  const text = document.getElementById("text");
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

    dot.style.transform = "scale(1)";
  }

  function level(value) {
    const v = Number(value);
    if (!Number.isFinite(v)) return;
    const clamped = Math.min(1, Math.max(0, v));
    dot.style.transform = "scale(" + (1 + clamped * 1.4) + ")";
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
})();
