// The voice service's sign-in pages in a real browser: both variants must leave a session cookie
// that the console, accounts and API hosts all receive, and end on the console.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { chromium } from "playwright-core";
import { startServices } from "../../fakes/services.js";

let s;
let profile;
let context;
before(async () => {
  s = await startServices();
  profile = mkdtempSync(join(tmpdir(), "kivo-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.KIVO_CHROMIUM || "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    headless: true,
    ignoreHTTPSErrors: true, // the run's own test CA
  });
});
after(async () => {
  await context?.close();
  await s?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

const hostsWithSession = async () => {
  const e = s.endpoints;
  const origins = [e.voice_console_origin, e.voice_accounts_origin, `https://${e.voice_api_host}`];
  const seen = [];
  for (const origin of origins)
    if ((await context.cookies(origin)).some((c) => c.name === "sso" && s.voice.sessions.has(c.value)))
      seen.push(new URL(origin).hostname);
  return seen;
};

describe("voice sign-in pages", () => {
  for (const variant of ["form", "popup"]) {
    test(`${variant}: signs in for every voice host and lands on the console`, async () => {
      await context.clearCookies();
      s.voice.control({ reset: true, settings: { signInPage: variant } });
      const target = s.endpoints.voice_console_origin + "/";
      const page = await context.newPage();
      await page.goto(`${s.endpoints.voice_accounts_origin}/sign-in?redirect=${encodeURIComponent(target)}`);
      if (variant === "form") {
        await page.click("#sign-in");
      } else {
        const [popup] = await Promise.all([page.waitForEvent("popup"), page.click("#sign-in-popup")]);
        await popup.waitForLoadState();
        assert.equal(new URL(popup.url()).hostname, "provider.localhost");
        const closed = popup.waitForEvent("close");
        await popup.click("#sign-in");
        await closed;
      }
      await page.waitForURL(target);
      assert.equal(await page.textContent("#status"), "Signed in");
      assert.deepEqual(await hostsWithSession(),
                       ["console.voice.localhost", "accounts.voice.localhost", "api.voice.localhost"]);
      await page.close();
    });
  }
});
