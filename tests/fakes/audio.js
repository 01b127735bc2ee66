// Speech audio for the fakes and their tests: espeak-ng speaks a text, sox turns it into raw mono
// signed 16-bit little-endian PCM at the rate asked for. The same call renders what the fake voice
// service streams and the reference a test correlates a recording with, so both are identical.
import { spawn } from "node:child_process";

export const ESPEAK_VOICE = "en-us";

// Runs `cmd args`, feeding `input` on standard input; resolves with standard output.
function run(cmd, args, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { stdio: ["pipe", "pipe", "pipe"] });
    const out = [];
    const err = [];
    child.stdout.on("data", (c) => out.push(c));
    child.stderr.on("data", (c) => err.push(c));
    child.on("error", reject);
    child.on("close", (code) => {
      if (code === 0) resolve(Buffer.concat(out));
      else reject(new Error(`${cmd} exited with ${code}: ${Buffer.concat(err).toString().trim()}`));
    });
    child.stdin.on("error", () => {}); // a child that exits early must not take Node down
    child.stdin.end(input);
  });
}

// PCM of `text` spoken by espeak-ng, resampled to `rate` Hz mono s16le. The text goes in on standard
// input so that nothing in it is read as an option; sox runs without dither (-D) so that the same
// text always gives the same bytes.
export async function speakPcm(text, { rate = 24000, voice = ESPEAK_VOICE } = {}) {
  const wav = await run("espeak-ng", ["-v", voice, "--stdout", "--stdin"], Buffer.from(text, "utf8"));
  return run("sox", ["-t", "wav", "-", "-D", "-r", String(rate), "-c", "1", "-b", "16",
                     "-e", "signed-integer", "-t", "raw", "-"], wav);
}

// `ms` milliseconds of digital silence at `rate` Hz mono s16le.
export function silencePcm(ms, rate = 16000) {
  return Buffer.alloc(Math.round((rate * ms) / 1000) * 2);
}
