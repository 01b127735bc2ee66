// Sign-in check figures: the round trip of the speech service's account check and of the voice
// service's sign-in check (a token request with the public key) through the program's own
// WebKitGTK bridge pages, signed in, against the fake services. Median of 20 each (of 1 with
// KIVO_BENCH_QUICK, which only checks that the benchmark runs).
import { startServices } from "../../fakes/services.js";
import { startInSession } from "../bridge/session.js";

const QUICK = Boolean(process.env.KIVO_BENCH_QUICK);
const RUNS = QUICK ? 1 : 20;
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

const services = await startServices();
const session = startInSession(process.env.KIVO_BRIDGE_DRIVER, { ...services, debug: false });
try {
  for (const kind of ["claude", "xai"]) {
    const ready = await session.request({ op: "wait_ready", kind });
    if (!ready.ready) throw new Error(`the ${kind} bridge page never got ready`);
  }
  // Signed in on both, through the pages themselves.
  await session.request({ op: "fetch", kind: "claude", url: services.endpoints.speech_origin + "/__fake/sign-in" });
  await session.request({ op: "fetch", kind: "xai", url: services.endpoints.voice_console_origin + "/__fake/sign-in" });
  if (!QUICK) await session.request({ op: "bench_checks", count: 3 });  // warm-up
  const r = await session.request({ op: "bench_checks", count: RUNS });
  if (r.speech !== "in" || r.voice !== "in") throw new Error(`not signed in: ${JSON.stringify(r)}`);
  console.log(`signin.claude_check_ms: ${median(r.speech_ms).toFixed(2)} ms`);
  console.log(`signin.grok_check_ms: ${median(r.voice_ms).toFixed(2)} ms`);
} finally {
  session.child.stdin.write(JSON.stringify({ op: "quit" }) + "\n");
  const timer = setTimeout(() => session.stop(), 10000);
  await session.exited;
  clearTimeout(timer);
  await services.close();
}
