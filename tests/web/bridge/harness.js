// Runs the relay script in headless Chromium against the fake services, with a stand-in for the
// shell's invoke function that records every `bridge_event` call in Node.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startServices } from "../../fakes/services.js";

const here = dirname(fileURLToPath(import.meta.url));
export const RELAY_SOURCE = readFileSync(join(here, "../../../src/bridge/bridge.js"), "utf8");

// The script as the program registers it: the source, then the call with the two host names.
export function relayScript(hosts) {
  return RELAY_SOURCE + "(" + JSON.stringify(hosts) + ");\n";
}

const CHROMIUM_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

export async function startHarness() {
  const services = await startServices();
  const profile = mkdtempSync(join(tmpdir(), "kivo-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.KIVO_CHROMIUM || "/usr/bin/chromium",
    args: CHROMIUM_ARGS,
    headless: true,
    // The fake services' certificates: trusted by this test browser only.
    ignoreHTTPSErrors: true,
  });
  const hosts = [
    new URL(services.endpoints.speech_origin).hostname,
    new URL(services.endpoints.voice_console_origin).hostname,
  ];
  return {
    services,
    context,
    hosts,
    speech: services.endpoints.speech_origin,
    console: services.endpoints.voice_console_origin,
    async close() {
      await context.close();
      await services.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A fresh page with the invoke stand-in and the relay installed at document start. `events`
// collects the `ev` of every bridge_event call, in arrival order. `behaviour.fail(ev)` makes the
// invoke reject for that event; `behaviour.delayMs` holds every invoke a while.
export async function openBridgePage(h, url, behaviour = {}) {
  const page = await h.context.newPage();
  const events = [];
  const waiters = [];
  const stats = { active: 0, maxActive: 0, calls: [] };
  await page.exposeFunction("__kivoTestInvoke", async (cmd, args) => {
    stats.calls.push(cmd);
    stats.active += 1;
    stats.maxActive = Math.max(stats.maxActive, stats.active);
    try {
      if (behaviour.delayMs) await new Promise((r) => setTimeout(r, behaviour.delayMs));
      if (cmd !== "bridge_event") throw new Error("not allowed");
      events.push(args.ev);
      for (const w of [...waiters]) w();
      if (behaviour.fail && behaviour.fail(args.ev)) throw new Error("delivery failed");
      return null;
    } finally {
      stats.active -= 1;
    }
  });
  await page.addInitScript(() => {
    window.kivo = { invoke: (cmd, args) => window.__kivoTestInvoke(cmd, args) };
  });
  await page.addInitScript({ content: behaviour.script ?? relayScript(h.hosts) });
  await page.goto(url);

  const relay = {
    page,
    events,
    stats,
    // Evaluates one relay call exactly as the native side writes it.
    call: (text) => page.evaluate("window.__kivo && window.__kivo." + text),
    // Waits until `pred(events)` holds (at most `ms`).
    until(pred, ms = 10000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          if (pred(events)) {
            clearTimeout(timer);
            waiters.splice(waiters.indexOf(check), 1);
            resolve(events);
            return true;
          }
          return false;
        };
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(check), 1);
          reject(new Error("timed out; events so far: " + JSON.stringify(events)));
        }, ms);
        waiters.push(check);
        check();
      });
    },
    of: (id) => events.filter((e) => e.id === id),
    done: (id) => events.find((e) => e.t === "fetch-done" && e.id === id),
  };
  return relay;
}

export const js = (v) => JSON.stringify(v);
export const b64 = (bytes) => Buffer.from(bytes).toString("base64");
