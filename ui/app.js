// Settings page: shows the sign-in state of both services and stores the four preferences.
(function () {
  "use strict";

  // The shell's page API, in one place so that a rename of it touches only this line.
  const bridge = window.kivo;

  const STATUS_LABELS = {
    in: "Đã đăng nhập",
    out: "Chưa đăng nhập",
    unknown: "Chưa kiểm tra được",
  };
  const AUTO_TARGET = { value: "auto", text: "Tự động (Việt ⇄ Anh)" };
  const PREF_SELECTS = [
    ["stt_language", "stt"],
    ["translate_target", "target"],
    ["voice", "voice"],
    ["insert_mode", "insert"],
  ];

  const $ = (id) => document.getElementById(id);

  // The Wayland paragraph's own text: what is said when no global key can be heard at all.
  const NO_KEYS_TEXT = $("wayland").textContent;
  const GROUP_NAME = /^[a-z_][a-z0-9_-]{0,31}$/;

  // One line of the Wayland paragraph: texts, and a command as {code}.
  function line(...parts) {
    const span = document.createElement("span");
    for (const part of parts) {
      if (typeof part === "string") {
        span.append(part);
      } else {
        const code = document.createElement("code");
        code.textContent = part.code;
        span.append(code);
      }
    }
    return span;
  }

  // What the Wayland session still lacks, one line each; none when gestures and typing work. A
  // program too old to say (no wayland_access) gets the general warning.
  function wayland_lines(s) {
    if (s.wayland !== true) return [];
    const access = s.wayland_access;
    if (!access || typeof access !== "object") return [line(NO_KEYS_TEXT)];
    const group = GROUP_NAME.test(access.group) ? access.group : "input";
    const lines = [];
    if (access.keys === "join_group") {
      lines.push(line(
        "Để nghe phím tắt trên Wayland, Kivo cần đọc bàn phím: hãy thêm tài khoản của bạn vào nhóm " +
          group + " bằng lệnh ",
        { code: "sudo usermod -aG " + group + " $USER" },
        ", rồi đăng xuất và đăng nhập lại (nhóm mới chỉ có hiệu lực từ lần đăng nhập sau).",
      ));
    } else if (access.keys === "new_login") {
      lines.push(line(
        "Tài khoản của bạn đã ở trong nhóm " + group +
          " nhưng phiên này bắt đầu trước đó: hãy đăng xuất và đăng nhập lại để Kivo nghe được phím tắt.",
      ));
    } else if (access.keys === "unavailable") {
      lines.push(line(NO_KEYS_TEXT));
    }
    if (access.typing === "ask") {
      lines.push(line(
        "Lần đầu Kivo gõ chữ, màn hình sẽ hỏi có cho Kivo điều khiển bàn phím không: hãy chọn " +
          "Cho phép. Nếu đã từ chối, hãy khởi động lại Kivo để được hỏi lại.",
      ));
    } else if (access.typing === "x11_only") {
      lines.push(line(
        "Trên màn hình này Kivo chỉ gõ chữ, dán và lấy chỗ bôi đen được trong các ứng dụng X11 " +
          "(XWayland); với ứng dụng Wayland, bản dịch vẫn được chép sẵn để bạn tự dán.",
      ));
    } else if (access.typing === "unavailable") {
      lines.push(line(
        "Màn hình này không cho app gõ phím giả lập: Kivo không chèn được chữ đọc chính tả và " +
          "không lấy được chỗ bôi đen.",
      ));
    }
    return lines;
  }

  // The last state object received; its prefs are also updated by our own changes.
  let state = null;
  // Set once a "state" event has been drawn, so a late answer to the initial get_state cannot
  // paint an older state over a newer one.
  let event_seen = false;

  // Fire-and-forget command: the page waits for the next "state" event instead of results.
  function send(command, args) {
    try {
      Promise.resolve(bridge.invoke(command, args || {})).catch(() => {});
    } catch (_) {
      // No shell bridge (or it threw): nothing the page could do about it.
    }
  }

  const list = (value) => (Array.isArray(value) ? value : []);
  const text = (value) => (value === undefined || value === null ? "" : String(value));

  function fill(select, options, selected) {
    select.replaceChildren(...options.map((o) => new Option(text(o.text), text(o.value))));
    // A value that is not among the options leaves the select without a selection.
    select.value = text(selected);
  }

  function render(s) {
    if (!s || typeof s !== "object") return;
    state = s;
    const prefs = s.prefs && typeof s.prefs === "object" ? s.prefs : {};

    let signed_out = 0;
    for (const service of ["claude", "grok"]) {
      const value = Object.hasOwn(STATUS_LABELS, s[service]) ? s[service] : "unknown";
      if (value === "out") signed_out += 1;
      const status = $(service + "-status");
      status.textContent = STATUS_LABELS[value];
      status.className = "status " + value;
      $(service + "-login").hidden = value === "in";
    }
    // Nothing to sign out of: offered again as soon as either service is (or may be) signed in.
    $("logout").disabled = signed_out === 2;

    fill($("stt"), list(s.sttLangs).map((code) => ({ value: code, text: code })), prefs.stt_language);
    fill(
      $("target"),
      [AUTO_TARGET, ...list(s.langs).map((l) => ({ value: l && l.code, text: l && l.name }))],
      prefs.translate_target,
    );
    fill($("voice"), list(s.voices).map((v) => ({ value: v && v.id, text: v && v.name })), prefs.voice);
    $("insert").value = text(prefs.insert_mode);

    const wayland = wayland_lines(s);
    $("wayland").replaceChildren(...wayland.flatMap((l, i) => (i ? [document.createElement("br"), l] : [l])));
    $("wayland").hidden = wayland.length === 0;
    $("version").textContent = "Kivo " + text(s.version) + " · " + text(s.os);
  }

  function save() {
    // Nothing to build on before the first state: saving now would overwrite the stored
    // preferences with empty selects.
    if (!state) return;
    const stored = state.prefs || {};
    const prefs = {};
    for (const [member, id] of PREF_SELECTS) {
      const select = $(id);
      // A select showing no selection keeps the stored value rather than wiping it to "".
      prefs[member] = select.selectedIndex >= 0 ? select.value : text(stored[member]);
    }
    state.prefs = prefs;
    send("set_prefs", { prefs });
  }

  try {
    bridge.listen("state", (payload) => {
      event_seen = true;
      render(payload);
    });
  } catch (_) {
    // Without the shell's events the page still shows what get_state returns.
  }
  try {
    Promise.resolve(bridge.invoke("get_state", {}))
      .then((s) => {
        if (!event_seen) render(s);
      })
      .catch(() => {});
  } catch (_) {
    // No shell bridge: the page stays in its load-time form.
  }

  for (const [, id] of PREF_SELECTS) $(id).addEventListener("change", save);
  $("claude-login").addEventListener("click", () => send("login", { service: "claude" }));
  $("grok-login").addEventListener("click", () => send("login", { service: "grok" }));
  $("logout").addEventListener("click", () => send("logout"));
  $("test").addEventListener("click", () => send("speak_test"));
})();
