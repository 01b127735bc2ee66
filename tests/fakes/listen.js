// Speech recognition for the fake speech service: pocketsphinx decodes 16 kHz mono s16le audio
// against a JSGF grammar of the test sentences (sentences.txt), which it transcribes exactly when
// they are spoken by espeak-ng; its general language model does not. A second grammar accepts every
// prefix of a sentence, so that audio cut off mid-sentence still decodes to the words heard so far.
//
// `Listener` cuts a stream of frames into utterances at pauses (by level), decodes the utterance so
// far every `interimMs` of audio, and the whole utterance at its pause or when the stream ends.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const SENTENCES_FILE = new URL("./sentences.txt", import.meta.url).pathname;
export const TEST_SENTENCES = readFileSync(SENTENCES_FILE, "utf8")
  .split("\n").map((s) => s.trim()).filter(Boolean);

export const MODEL_DIR = "/usr/share/pocketsphinx/model/en-us";
export const RATE = 16000;

const jsgf = (rule) => `#JSGF V1.0;\ngrammar kivo;\npublic <sentence> = ${rule};\n`;
// "a [b [c]]": any non-empty prefix of the sentence.
const prefixRule = (words) =>
  words.reduceRight((rest, w, i) => (i === 0 ? `${w}${rest}` : ` [${w}${rest}]`), "");

let files = null;

// Writes the two grammars and a dictionary of just their words (a small dictionary loads in a
// fraction of the time of the full one). Every word must be in the model's dictionary.
export function grammarFiles() {
  if (files) return files;
  const sentences = TEST_SENTENCES;
  const words = new Set(sentences.flatMap((s) => s.split(/\s+/)));
  const lines = readFileSync(join(MODEL_DIR, "cmudict-en-us.dict"), "utf8").split("\n");
  const found = new Set();
  const dict = lines.filter((l) => {
    const w = l.slice(0, l.indexOf(" ")).replace(/\(\d+\)$/, "");
    if (!words.has(w)) return false;
    found.add(w);
    return true;
  });
  const missing = [...words].filter((w) => !found.has(w));
  if (missing.length) throw new Error(`words not in the pocketsphinx dictionary: ${missing.join(", ")}`);
  const dir = mkdtempSync(join(tmpdir(), "kivo-listen-"));
  process.once("exit", () => rmSync(dir, { recursive: true, force: true }));
  const out = {
    dir,
    sentences: join(dir, "sentences.gram"),
    prefixes: join(dir, "prefixes.gram"),
    dict: join(dir, "words.dict"),
  };
  writeFileSync(out.sentences, jsgf(sentences.join("\n  | ")));
  writeFileSync(out.prefixes, jsgf(sentences.map((s) => prefixRule(s.split(/\s+/))).join("\n  | ")));
  writeFileSync(out.dict, dict.join("\n") + "\n");
  files = out;
  return out;
}

let decodes = 0;

// The words pocketsphinx hears in `pcm` (16 kHz mono s16le); "" when none. `prefixes` decodes
// against the prefix grammar. The audio goes through a file: pocketsphinx opens its input by name,
// and /dev/stdin cannot be opened when it is a socket, which is what Node gives a child.
export async function decodePcm(pcm, { prefixes = false } = {}) {
  const g = grammarFiles();
  const input = join(g.dir, `utterance-${process.pid}-${decodes++}.raw`);
  await writeFile(input, pcm);
  try {
    return await new Promise((resolve, reject) => {
      const child = spawn("pocketsphinx_continuous", [
        "-infile", input, "-samprate", String(RATE), "-hmm", join(MODEL_DIR, "en-us"),
        "-dict", g.dict, "-jsgf", prefixes ? g.prefixes : g.sentences, "-logfn", "/dev/null",
      ], { stdio: ["ignore", "pipe", "ignore"] });
      const out = [];
      child.stdout.on("data", (c) => out.push(c));
      child.on("error", reject);
      child.on("close", (code) => {
        if (code !== 0) return reject(new Error(`pocketsphinx exited with ${code}`));
        // It prints one line per stretch of speech it finds by itself.
        resolve(Buffer.concat(out).toString("utf8").split(/\s+/).filter(Boolean).join(" "));
      });
    });
  } finally {
    await rm(input, { force: true });
  }
}

// A whole utterance: the sentence grammar first; audio that matches no whole sentence falls back
// to the prefix grammar rather than to nothing.
export async function decodeUtterance(pcm) {
  return (await decodePcm(pcm)) || decodePcm(pcm, { prefixes: true });
}

const WINDOW = 320; // bytes: 10 ms
const PRE_ROLL_MS = 300;

export class Listener {
  // onInterim(text) for the utterance so far, onFinal(text, {interimSent}) at its end, onError(e).
  // Callbacks run one at a time in the order the audio came, never after `finish` resolved.
  constructor({ pauseMs = 500, level = 400, interimMs = 500, onInterim, onFinal, onError }) {
    Object.assign(this, { pauseMs, level, interimMs, onInterim, onFinal, onError });
    this.rest = Buffer.alloc(0);
    this.preRoll = [];
    this.utterance = null; // {windows: [], silentMs, sinceInterimMs, interimSent, lastInterim}
    this.queue = Promise.resolve();
    this.pending = 0;
  }

  // Runs `job` after every earlier decode, so answers leave in audio order.
  #enqueue(job) {
    this.pending += 1;
    this.queue = this.queue.then(job).catch((e) => this.onError?.(e)).finally(() => (this.pending -= 1));
    return this.queue;
  }

  push(frame) {
    let buf = this.rest.length ? Buffer.concat([this.rest, frame]) : Buffer.from(frame);
    let at = 0;
    for (; at + WINDOW <= buf.length; at += WINDOW) this.#window(buf.subarray(at, at + WINDOW));
    this.rest = Buffer.from(buf.subarray(at));
  }

  #window(w) {
    let sum = 0;
    for (let i = 0; i < w.length; i += 2) {
      const v = w.readInt16LE(i);
      sum += v * v;
    }
    const loud = Math.sqrt(sum / (w.length / 2)) >= this.level;
    const u = this.utterance;
    if (!u) {
      this.preRoll.push(w);
      if (this.preRoll.length > PRE_ROLL_MS / 10) this.preRoll.shift();
      if (loud) {
        this.utterance = { windows: this.preRoll, silentMs: 0, sinceInterimMs: 0,
                           interimSent: false, lastInterim: "" };
        this.preRoll = [];
      }
      return;
    }
    u.windows.push(w);
    u.silentMs = loud ? 0 : u.silentMs + 10;
    u.sinceInterimMs += 10;
    if (u.silentMs >= this.pauseMs) return this.#endUtterance();
    // Interims only when the decoder has nothing queued: a late interim is worth nothing.
    if (u.sinceInterimMs >= this.interimMs && this.pending === 0) {
      u.sinceInterimMs = 0;
      const pcm = Buffer.concat(u.windows);
      this.#enqueue(async () => {
        const text = await decodePcm(pcm, { prefixes: true });
        if (this.utterance !== u || !text || text === u.lastInterim) return;
        u.lastInterim = text;
        u.interimSent = true;
        this.onInterim(text);
      });
    }
  }

  #endUtterance() {
    const u = this.utterance;
    this.utterance = null;
    if (!u) return this.queue;
    const pcm = Buffer.concat([...u.windows, this.rest]);
    return this.#enqueue(async () => {
      const text = await decodeUtterance(pcm);
      if (text || u.interimSent) this.onFinal(text, { interimSent: u.interimSent });
    });
  }

  // The stream has ended: the utterance in progress is decoded whole. Resolves once every
  // callback has run; `true` if an utterance was pending.
  async finish() {
    const had = !!this.utterance;
    await this.#endUtterance();
    this.rest = Buffer.alloc(0);
    return had;
  }
}
