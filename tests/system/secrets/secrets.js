// The secret values of a run against the fake services (session cookies, access tokens, proofs,
// client secrets, sign-in states and codes, transcripts) and the check that none of them reached
// the program's diagnostics (check_secrets.sh beside this file does the search).
//
// From Node: `const secrets = recordSecrets(services)` right after startServices, then after the
// run `assertNoSecrets(secrets(), [stderrFile, debugLogFile])`.
// From a shell, with the fakes' logs saved from GET /__fake/log:
//   node tests/system/secrets/secrets.js speech-log.json voice-log.json >secrets.tsv
//   tests/system/secrets/check_secrets.sh secrets.tsv stderr.log debug.log
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseCookies } from "../../fakes/fake.js";

const here = dirname(fileURLToPath(import.meta.url));
const MARKER = "xai-client-secret.";
// Texts shorter than this cannot be told apart from ordinary words of the log.
const MIN_TEXT = 6;

function add(found, what, value) {
  if (typeof value !== "string") return;
  // The secrets file is one value a line: a text with line breaks is looked for line by line.
  for (const part of value.split(/[\t\r\n]+/)) {
    const v = part.trim();
    if (v.length >= MIN_TEXT && !found.has(v)) found.set(v, what);
  }
}

function fromHeaders(found, headers, marker) {
  for (const [name, value] of Object.entries(parseCookies(headers?.cookie)))
    add(found, `cookie ${name}`, value);
  const auth = headers?.authorization;
  if (typeof auth === "string") add(found, "access token", auth.replace(/^\S+\s+/, ""));
  add(found, "proof", headers?.dpop);
  for (const p of (headers?.["sec-websocket-protocol"] || "").split(","))
    if (p.trim().startsWith(marker)) add(found, "client secret", p.trim().slice(marker.length));
}

function fromSent(found, sent) {
  for (const m of sent || []) {
    if (typeof m !== "string") continue;
    let msg;
    try {
      msg = JSON.parse(m);
    } catch {
      continue;
    }
    if (msg?.type === "TranscriptText" || msg?.type === "TranscriptInterim")
      add(found, "transcript", msg.data);
    if (typeof msg?.type === "string" && msg.type.endsWith(".done")) {
      add(found, "transcript", msg.transcript);
      add(found, "transcript", msg.text);
    }
  }
}

// What a fake's log shows: the credentials the program sent back and the texts the fake sent.
export function secretsFromLog(log, marker = MARKER, found = new Map()) {
  for (const r of log?.requests || []) {
    fromHeaders(found, r.headers, marker);
    // A sign-in flow's state and code travel in its addresses' queries.
    for (const name of ["state", "code"]) add(found, `sign-in ${name}`, r.query?.[name]);
  }
  for (const s of log?.sockets || []) {
    fromHeaders(found, s.headers, marker);
    fromSent(found, s.sent);
    for (const a of s.answers || []) add(found, "transcript", a.text);
  }
  return found;
}

// What a fake handed out, whether or not it came back: sessions, access tokens, client secrets.
function secretsIssued(service, found) {
  for (const s of service.sessions || []) add(found, "session cookie", s);
  for (const t of service.tokens?.keys() || []) add(found, "access token", t);
  for (const s of service.secrets || []) add(found, "client secret", s);
}

// Keeps every secret of both fakes, also across their resets (which forget sessions and logs).
// Call it before the test sends the fakes any control; returns a function listing them all.
export function recordSecrets(services) {
  const found = new Map();
  const collect = () => {
    for (const service of [services.speech, services.voice]) {
      secretsFromLog(service.log, services.endpoints?.client_secret_marker || MARKER, found);
      secretsIssued(service, found);
    }
  };
  for (const service of [services.speech, services.voice]) {
    const control = service.control.bind(service);
    service.control = (cmd) => {
      if (cmd?.reset) collect();
      const answer = control(cmd);
      for (const c of answer?.cookies || []) add(found, `cookie ${c.name}`, c.value);
      return answer;
    };
  }
  return () => {
    collect();
    return [...found].map(([value, what]) => ({ what, value }));
  };
}

// Throws, naming each leak, when a secret is in one of `files` (or when the check cannot run).
export function assertNoSecrets(secrets, files) {
  const dir = mkdtempSync(join(tmpdir(), "kivo-secrets-"));
  try {
    const list = join(dir, "secrets.tsv");
    writeFileSync(list, secrets.map((s) => `${s.what}\t${s.value}\n`).join(""));
    const r = spawnSync(join(here, "check_secrets.sh"), [list, ...files], { encoding: "utf8" });
    if (r.status !== 0) throw new Error(`secrets in the diagnostics:\n${r.stdout}${r.stderr}`);
    return r.stdout.trim();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const found = new Map();
  for (const file of process.argv.slice(2)) secretsFromLog(JSON.parse(readFileSync(file, "utf8")), MARKER, found);
  for (const [value, what] of found) process.stdout.write(`${what}\t${value}\n`);
}
