// Shared rig for the page tests: serves ui/ over loopback HTTP with the program's content security
// policy, runs headless Chromium, and stands in for the shell's page API (window.kivo).
import { chromium } from "playwright-core";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, extname, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const UI_DIR = fileURLToPath(new URL("../../../ui/", import.meta.url));
const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                ".css": "text/css; charset=utf-8" };

export const SHOT_DIR = process.env.KIVO_SHOT_DIR || join(tmpdir(), "kivo-page-shots");

function serve() {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).slice(1);
    const type = TYPES[extname(path)];
    if (path === "favicon.ico") {
      res.writeHead(204).end();  // the browser asks for one on its own
      return;
    }
    if (!type || path.includes("..") || path.includes("/")) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = readFileSync(join(UI_DIR, path));
      res.writeHead(200, { "content-type": type, "content-security-policy": CSP }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Runs in the page before its own scripts. Records every call, answers from a reply table and lets
// the test emit events. A reply is {ok: value}, {err: text} or {defer: true} (settled by the test).
function stand_in(replies) {
  const calls = [];
  const listeners = {};
  const deferred = {};
  const errors = [];
  window.addEventListener("securitypolicyviolation", (e) => errors.push("csp: " + e.violatedDirective));
  window.__kivo = {
    calls, errors,
    emit(name, payload) {
      for (const cb of listeners[name] || []) cb(JSON.parse(JSON.stringify(payload)));
    },
    settle(command, reply) {
      const d = deferred[command];
      delete deferred[command];
      if ("err" in reply) d.reject(reply.err); else d.resolve(reply.ok);
    },
    listening: () => Object.keys(listeners).sort(),
  };
  const answer = (command) => {
    const r = replies[command];
    if (!r) return Promise.resolve(null);
    if (r.defer) return new Promise((resolve, reject) => { deferred[command] = { resolve, reject }; });
    if ("err" in r) return Promise.reject(r.err);
    return Promise.resolve(JSON.parse(JSON.stringify(r.ok)));
  };
  window.kivo = {
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      return answer(command);
    },
    listen(name, callback) {
      (listeners[name] ||= []).push(callback);
      return Promise.resolve(() => {});
    },
    hideWindow() {
      calls.push({ command: "hideWindow" });
      return answer("hideWindow");
    },
  };
}

export async function start_rig() {
  const server = await serve();
  const profile = mkdtempSync(join(tmpdir(), "kivo-chromium-"));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    // Show real scroll bars, as the program's own windows do.
    ignoreDefaultArgs: ["--hide-scrollbars"],
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const base = `http://127.0.0.1:${server.address().port}/`;
  return {
    // Opens a page of ui/ with the stand-in installed; `replies` maps command names to answers.
    async open(file, { replies = {}, viewport, colorScheme = "light" } = {}) {
      const page = await browser.newPage();
      const page_errors = [];
      page.on("pageerror", (e) => page_errors.push(String(e)));
      page.on("console", (m) => { if (m.type() === "error") page_errors.push(m.text()); });
      if (viewport) await page.setViewportSize(viewport);
      await page.emulateMedia({ colorScheme });
      await page.addInitScript(stand_in, replies);
      await page.goto(base + file);
      page.problems = async () => [...page_errors, ...(await page.evaluate(() => __kivo.errors))];
      page.calls = () => page.evaluate(() => __kivo.calls);
      page.fire = (name, payload) => page.evaluate(([n, p]) => __kivo.emit(n, p), [name, payload]);
      return page;
    },
    async shot(page, name, options = {}) {
      mkdirSync(SHOT_DIR, { recursive: true });
      await page.screenshot({ path: join(SHOT_DIR, name + ".png"), ...options });
    },
    async stop() {
      await browser.close();
      server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
