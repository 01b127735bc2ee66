// Start-up time and idle memory of kivo beside its bare WebKitGTK peer (bench/startup_peer.cpp:
// the same windows, pages and process model, nothing else), measured in the same run: the two
// programs take turns, each run in its own desktop session (Xvfb, D-Bus, a tray host, a fresh
// HOME) against the fake services, with their test CA trusted in a private mount namespace.
//   startup.tray_ms  exec until the tray host has embedded the icon ("tray: icon embedded")
//   startup.ready    exec until both bridge pages reported ready and the settings page's
//                    get_state was answered
//   idle.pss         proportional set size of the program and every process under it, 10 s
//                    after ready. It falls when neighbours map the same libraries (other WebKit
//                    programs on a shared machine), so also:
//   idle.pss_alone   the same with shared pages split among the program's own processes only:
//                    PSS as it reads when nothing else maps those libraries; .ui, .web and
//                    .network split it by process
// Every figure is the median of KIVO_BENCH_ROUNDS runs of each program (5 unless set).
// KIVO_BENCH_QUICK: one run of each and 1 s of idling, only to check that the benchmark works.
// Environment: KIVO_BINARY, KIVO_STARTUP_PEER, KIVO_X_SESSION; KIVO_BENCH_TRACE=<file> appends
// every run's timed log there; KIVO_BENCH_ENV="[-u NAME] NAME=VALUE ..." changes the environment
// of both programs (for experiments).
import { spawn } from "node:child_process";
import {
  appendFileSync, closeSync, createReadStream, mkdtempSync, openSync, readdirSync, readFileSync, readSync,
  rmSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { createInterface } from "node:readline";
import { startServices } from "../tests/fakes/services.js";

const QUICK = Boolean(process.env.KIVO_BENCH_QUICK);
const ROUNDS = QUICK ? 1 : Number(process.env.KIVO_BENCH_ROUNDS || 5);
const IDLE_MS = QUICK ? 1000 : 10000;
const READY_TIMEOUT_MS = 60000;
const BUNDLE = "/etc/ssl/certs/ca-certificates.crt";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Inside the session: trust the test CA, start a tray host, then hand standard error to our FIFO
// and exec the program (its pid is the shell's, written first).
const INNER = `
mount --bind "$1" ${BUNDLE} || exit 1
fifo="$2"
shift 2
( trayer --edge bottom --align left --widthtype request --height 32 --SetDockType false \
    --expand false --transparent false >/dev/null 2>&1 & )
for i in $(seq 100); do
  xwininfo -root -tree 2>/dev/null | grep -q '"panel"' && break
  sleep 0.02
done
exec 2>"$fifo"
echo "pid $$" >&2
echo "exec" >&2
exec "$@"
`;

function processTable() {
  const table = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const ppid = Number(stat.slice(close + 2).split(" ")[1]);
      const comm = stat.slice(stat.indexOf("(") + 1, close);
      table.set(Number(name), { ppid, comm });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

function pssKb(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// The physical pages a process maps, each once: page frame numbers from /proc/<pid>/pagemap
// (root sees them), read only for the mappings that have resident pages.
function residentFrames(pid) {
  const frames = new Set();
  let smaps;
  try {
    smaps = readFileSync(`/proc/${pid}/smaps`, "utf8");
  } catch {
    return frames;
  }
  const ranges = [];
  let current = null;
  for (const line of smaps.split("\n")) {
    const head = line.match(/^([0-9a-f]+)-([0-9a-f]+) /);
    if (head) {
      current = [parseInt(head[1], 16), parseInt(head[2], 16)];
      continue;
    }
    const rss = line.match(/^Rss:\s+(\d+) kB/);
    if (rss && current && Number(rss[1]) > 0) ranges.push(current);
  }
  let fd;
  try {
    fd = openSync(`/proc/${pid}/pagemap`, "r");
  } catch {
    return frames;
  }
  const CHUNK = 1 << 16; // entries per read
  const buf = Buffer.alloc(CHUNK * 8);
  try {
    for (const [start, end] of ranges) {
      for (let page = start / 4096; page < end / 4096; page += CHUNK) {
        const count = Math.min(CHUNK, end / 4096 - page);
        const got = readSync(fd, buf, 0, count * 8, page * 8);
        for (let i = 0; i + 8 <= got; i += 8) {
          const high = buf.readUInt32LE(i + 4);
          if (!(high & 0x80000000)) continue; // not present
          frames.add((high & 0x7fffff) * 0x100000000 + buf.readUInt32LE(i));
        }
      }
    }
  } catch {
    // the process went away
  } finally {
    closeSync(fd);
  }
  return frames;
}

// Memory of `root` and everything below it: each physical page counted once and shared among the
// program's own processes that map it. This is PSS as it reads when nothing else on the machine
// maps the same libraries; plain PSS would fall whenever a neighbour runs WebKit too.
function treePss(root) {
  const table = processTable();
  const members = [];
  for (const [pid, info] of table) {
    let p = pid;
    for (let hops = 0; p > 1 && p !== root && hops < 64; hops++) p = table.get(p)?.ppid ?? 0;
    if (p === root) members.push({ pid, comm: info.comm, frames: residentFrames(pid) });
  }
  const sharers = new Map();
  for (const m of members) for (const f of m.frames) sharers.set(f, (sharers.get(f) || 0) + 1);
  const out = { ui: 0, web: 0, network: 0, other: 0, pss: 0, processes: [] };
  for (const m of members) {
    let kb = 0;
    for (const f of m.frames) kb += 4 / sharers.get(f);
    const pss = pssKb(m.pid);
    out.pss += pss;
    const kind = m.pid === root ? "ui"
      : m.comm.startsWith("WebKitWebProces") ? "web"
      : m.comm.startsWith("WebKitNetwork") ? "network" : "other";
    out[kind] += kb;
    out.processes.push(`${m.comm}(${m.pid}) ${(kb / 1024).toFixed(1)} MB alone, ${(pss / 1024).toFixed(1)} MB PSS`);
  }
  out.total = out.ui + out.web + out.network + out.other;
  return out;
}

// One start-up of `argv` in a fresh session. Returns {tray, ready, pss, trace}.
async function runOnce(label, argv, services) {
  const dir = mkdtempSync(join(tmpdir(), "kivo-startup-bench-"));
  const fifo = join(dir, "stderr");
  await new Promise((resolve, reject) =>
    spawn("mkfifo", [fifo]).on("exit", (c) => (c === 0 ? resolve() : reject(new Error("mkfifo")))));
  // Without the tests' WEBKIT_DISABLE_COMPOSITING_MODE: what a user's session gives.
  const env = ["-u", "WEBKIT_DISABLE_COMPOSITING_MODE",
               ...(process.env.KIVO_BENCH_ENV ? process.env.KIVO_BENCH_ENV.split(" ") : []),
               `KIVO_ENDPOINTS=${services.endpointsFile}`, "KIVO_DEBUG="];
  const child = spawn(process.env.KIVO_X_SESSION,
    ["env", ...env, "unshare", "-m", "--propagation", "private", "sh", "-c", INNER, "sh",
     services.caFile, fifo, ...argv],
    { stdio: ["ignore", "ignore", "pipe"] });
  let sessionErr = "";
  child.stderr.on("data", (d) => (sessionErr += d));
  const exited = new Promise((r) => child.on("exit", r));

  const marks = {};
  const trace = [];
  let t0 = null;
  let pid = 0;
  const lines = createInterface({ input: createReadStream(fifo) });
  const want = {
    tray: "tray: icon embedded",
    claude: "bridge Claude ready",
    xai: "bridge Xai ready",
    state: "command get_state from main answered",
  };
  lines.on("line", (line) => {
    const now = performance.now();
    if (line.startsWith("pid ")) pid = Number(line.slice(4));
    if (line === "exec") t0 = now;
    const at = t0 === null ? 0 : now - t0;
    trace.push(`${at.toFixed(1).padStart(8)} ms ${line}`);
    const text = line.replace(/^(kivo|peer): /, "");
    for (const [key, value] of Object.entries(want))
      if (text === value && marks[key] === undefined) marks[key] = at;
  });

  const ready = () => ["claude", "xai", "state"].every((k) => marks[k] !== undefined);
  const deadline = Date.now() + READY_TIMEOUT_MS;
  while (!ready() && Date.now() < deadline) await sleep(20);
  let result = null;
  if (ready()) {
    const readyAt = Math.max(marks.claude, marks.xai, marks.state);
    await sleep(IDLE_MS);
    const pss = treePss(pid);
    trace.push(`idle: ${pss.processes.join(", ")}`);
    result = { tray: marks.tray, ready: readyAt, pss, trace };
  }
  if (pid) {
    try {
      process.kill(pid, "SIGTERM");
    } catch {}
  }
  const killer = setTimeout(() => child.kill("SIGTERM"), 10000);
  await exited;
  clearTimeout(killer);
  lines.close();
  rmSync(dir, { recursive: true, force: true });
  if (process.env.KIVO_BENCH_TRACE)
    appendFileSync(process.env.KIVO_BENCH_TRACE, `--- ${label}\n${trace.join("\n")}\n`);
  if (!result) throw new Error(`${label}: never ready\n${trace.join("\n")}\n${sessionErr}`);
  return result;
}

function median(values) {
  const v = values.filter((x) => x !== undefined).sort((a, b) => a - b);
  if (!v.length) return undefined;
  const mid = Math.floor(v.length / 2);
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

const services = await startServices();
const runs = { ours: [], peer: [] };
try {
  const start = (kind) => `${services.endpoints[kind]}/robots.txt`;
  const programs = {
    ours: [process.env.KIVO_BINARY],
    peer: [process.env.KIVO_STARTUP_PEER, start("speech_origin"), start("voice_console_origin")],
  };
  for (let round = 0; round < ROUNDS; round++) {
    // Take turns, and swap who goes first each round, so a busy neighbour hits both alike.
    const order = round % 2 ? ["peer", "ours"] : ["ours", "peer"];
    for (const who of order) runs[who].push(await runOnce(`${who} ${round + 1}`, programs[who], services));
  }
} finally {
  await services.close();
}

const mb = (kb) => kb / 1024;
const print = (name, ours, peer, unit, digits) => {
  console.log(`${name}: ${ours.toFixed(digits)} ${unit}`);
  if (peer === undefined) return;
  console.log(`${name}.peer: ${peer.toFixed(digits)} ${unit}`);
  console.log(`${name}.ratio: ${(ours / peer).toFixed(2)}`);
};
const med = (who, f) => median(runs[who].map(f));
const tray = med("ours", (r) => r.tray);
if (tray === undefined) console.error("startup: the tray host never embedded the icon");
else print("startup.tray_ms", tray, undefined, "ms", 0);
print("startup.ready", med("ours", (r) => r.ready), med("peer", (r) => r.ready), "ms", 0);
print("idle.pss", mb(med("ours", (r) => r.pss.pss)), mb(med("peer", (r) => r.pss.pss)), "MB", 1);
print("idle.pss_alone", mb(med("ours", (r) => r.pss.total)), mb(med("peer", (r) => r.pss.total)), "MB", 1);
for (const part of ["ui", "web", "network"])
  print(`idle.pss_alone.${part}`, mb(med("ours", (r) => r.pss[part])), mb(med("peer", (r) => r.pss[part])), "MB", 1);
