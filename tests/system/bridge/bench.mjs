// Bridge figures: the round trip of a dictation-sized binary frame through the program's own
// WebKitGTK bridge page and an echo socket, the round trip of a small buffered fetch, each beside
// a direct Node client against the same fake service, and the CPU the program's process tree
// uses while relaying frames at the dictation pace (one 3200-byte frame every 100 ms): echoed
// back (bridge.frame_cpu) and one way to a socket that answers nothing, as a dictation's audio
// goes up (bridge.send_cpu). KIVO_BENCH_QUICK: a few of each, only to check that it runs.
import https from "node:https";
import WebSocket from "ws";
import { startServices } from "../../fakes/services.js";
import { startInSession } from "./session.js";

const QUICK = Boolean(process.env.KIVO_BENCH_QUICK);
const FRAMES = QUICK ? 2 : 200;
const FETCHES = QUICK ? 2 : 100;
const PACED = QUICK ? 3 : 50;
const lookup = (h, o, cb) => (o && o.all ? cb(null, [{ address: "127.0.0.1", family: 4 }]) : cb(null, "127.0.0.1", 4));

function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.floor((p / 100) * v.length))];
}

async function peerFrames(url, ca) {
  const ws = new WebSocket(url, { ca, lookup });
  await new Promise((r) => ws.on("open", r));
  const frame = Buffer.alloc(3200, 0x41);
  const out = [];
  for (let i = 0; i < FRAMES; i++) {
    const t0 = process.hrtime.bigint();
    await new Promise((r) => {
      ws.once("message", r);
      ws.send(frame);
    });
    out.push(Number(process.hrtime.bigint() - t0) / 1000);
  }
  ws.close();
  return out;
}

async function peerFetch(url, ca) {
  const agent = new https.Agent({ ca, lookup, keepAlive: true });
  const out = [];
  for (let i = 0; i < FETCHES; i++) {
    const t0 = process.hrtime.bigint();
    await new Promise((resolve, reject) => {
      https.get(url, { agent, headers: { "cache-control": "no-cache" } }, (res) => {
        res.on("data", () => {});
        res.on("end", resolve);
      }).on("error", reject);
    });
    out.push(Number(process.hrtime.bigint() - t0) / 1000);
  }
  agent.destroy();
  return out;
}

const services = await startServices();
// Takes frames and answers nothing.
services.speech.socket("/bench/sink", () => {});
const session = startInSession(process.env.KIVO_BRIDGE_DRIVER, { ...services, debug: false });
try {
  const echo = services.endpoints.speech_origin.replace("https:", "wss:") + "/__fake/echo";
  const robots = services.endpoints.speech_origin + "/robots.txt";
  const ready = await session.request({ op: "wait_ready", kind: "claude" });
  if (!ready.ready) throw new Error("the bridge page never got ready");
  // Warm-up, then the measured runs.
  await session.request({ op: "bench_frames", kind: "claude", url: echo, count: QUICK ? 1 : 20, size: 3200 });
  const frames = await session.request({ op: "bench_frames", kind: "claude", url: echo, count: FRAMES, size: 3200 });
  await session.request({ op: "bench_fetch", kind: "claude", url: robots, count: QUICK ? 1 : 10 });
  const fetches = await session.request({ op: "bench_fetch", kind: "claude", url: robots, count: FETCHES });
  const paced = await session.request({ op: "bench_frames", kind: "claude", url: echo, count: PACED, size: 3200, interval_ms: 100 });
  const sink = services.endpoints.speech_origin.replace("https:", "wss:") + "/bench/sink";
  const oneWay = await session.request({ op: "bench_send", kind: "claude", url: sink, count: PACED, size: 3200, interval_ms: 100 });
  for (const r of [frames, fetches, paced, oneWay]) if (r.error) throw new Error(r.error);

  await peerFrames(echo, services.ca);
  const peerF = await peerFrames(echo, services.ca);
  await peerFetch(robots, services.ca);
  const peerH = await peerFetch(robots, services.ca);

  const ms = (us) => (us / 1000).toFixed(3);
  const line = (name, ours, peer) => {
    console.log(`${name}: ${ms(ours)} ms`);
    console.log(`${name}.peer: ${ms(peer)} ms`);
    console.log(`${name}.ratio: ${(ours / peer).toFixed(2)}`);
  };
  for (const p of [50, 99]) {
    line(`bridge.frame_latency.p${p}`, percentile(frames.latencies_us, p), percentile(peerF, p));
    line(`bridge.fetch_rtt.p${p}`, percentile(fetches.latencies_us, p), percentile(peerH, p));
  }
  console.log(`bridge.frame_cpu: ${paced.cpu_percent.toFixed(1)} %`);
  console.log(`bridge.send_cpu: ${oneWay.cpu_percent.toFixed(1)} %`);
} finally {
  session.child.stdin.write(JSON.stringify({ op: "quit" }) + "\n");
  const timer = setTimeout(() => session.stop(), 10000);
  await session.exited;
  clearTimeout(timer);
  await services.close();
}
