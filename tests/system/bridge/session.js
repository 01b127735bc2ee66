// Starts a program under the shared desktop-session script (Xvfb, D-Bus, temporary HOME) with
// the test CA bound over the system bundle in a private mount namespace, pointed at the fakes.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { assertNoSecrets } from "../secrets/secrets.js";

const BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

// Returns {child, request(req), logged(text), log(), stop({secrets})}.
export function startInSession(program, { caFile, endpointsFile, debug = true }) {
  // The program's standard error goes to a file of ours (the session script filters its own
  // through a pipe that would hold lines back). The inner shell writes its pid there first: after
  // exec it is the program's. The settings folder is ours too, so that debug.log outlives the
  // session's temporary HOME.
  const logDir = mkdtempSync(join(tmpdir(), "kivo-bridge-system-"));
  const logFile = join(logDir, "stderr.log");
  const configHome = join(logDir, "config");
  mkdirSync(join(configHome, "kivo"), { recursive: true });
  const debugLogFile = join(configHome, "kivo", "debug.log");
  const env = [`KIVO_ENDPOINTS=${endpointsFile}`, `XDG_CONFIG_HOME=${configHome}`];
  if (debug) env.push("KIVO_DEBUG=");
  const inner = `echo "pid $$" >"$3" && mount --bind "$1" ${BUNDLE} && exec "$2" 2>>"$3"`;
  const child = spawn(process.env.KIVO_X_SESSION,
    ["env", ...env, "unshare", "-m", "--propagation", "private", "sh", "-c", inner, "sh",
     caFile, program, logFile],
    { stdio: ["pipe", "pipe", "inherit"] });
  const session = { child };
  const lines = () => {
    try {
      return readFileSync(logFile, "utf8").split("\n");
    } catch {
      return [];
    }
  };
  session.programPid = () => Number(lines()[0]?.match(/^pid (\d+)$/)?.[1] || 0);
  const out = createInterface({ input: child.stdout });
  const pending = [];
  // Other processes of the session (the accessibility registry) share this output: answers are
  // the lines that are JSON objects.
  out.on("line", (line) => {
    if (!line.startsWith("{")) return;
    pending.shift()?.(JSON.parse(line));
  });
  session.request = (req) =>
    new Promise((resolve) => {
      pending.push(resolve);
      child.stdin.write(JSON.stringify(req) + "\n");
    });
  // Waits until a line of the program's standard error contains `text` (at most `ms`).
  session.logged = async (text, ms = 60000) => {
    for (const end = Date.now() + ms; Date.now() < end; ) {
      if (lines().some((l) => l.includes(text))) return;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`never logged "${text}"; log:\n${lines().join("\n")}`);
  };
  let ended = false;
  session.exited = new Promise((r) => child.on("exit", (code) => { ended = true; r(code); }));
  session.debugLogFile = debugLogFile;
  // Ends the program by its pid; the session script then stops Xvfb and exits. With `secrets`
  // (see ../secrets/secrets.js), throws when one is in standard error or in debug.log (when the
  // program wrote one).
  session.stop = async ({ secrets } = {}) => {
    const pid = ended ? 0 : session.programPid();
    if (pid) {
      try { process.kill(pid, "SIGTERM"); } catch {}
    }
    const code = await session.exited;
    try {
      if (secrets)
        assertNoSecrets(secrets, [logFile, ...(existsSync(debugLogFile) ? [debugLogFile] : [])]);
    } finally {
      rmSync(logDir, { recursive: true, force: true });
    }
    return code;
  };
  session.log = () => lines().join("\n");
  return session;
}
