// The fake realtime model's "translation": deterministic, so that a test can compute what the
// program must end up with from the text the user selected, without looking at what was sent.
//
// `fakeTranslate` works word by word and keeps every white-space character where it was: a word
// in the small table below becomes its Vietnamese entry (capitalised when the word was), any other
// word is marked «like this», and punctuation around a word stays outside it. Since lines, their
// indentation and the spaces between words all survive, translating a selection line by line, or
// piece by piece of a long line, gives the same text as translating the whole of it at once.
//
// Run directly (`node translate.js`), it prints fakeTranslate of its standard input, for tests
// written in other languages.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

export const WORDS = {
  hello: "xin chào", world: "thế giới", please: "vui lòng", type: "gõ", this: "này",
  sentence: "câu", into: "vào", the: "cái", text: "văn bản", field: "ô", for: "cho", me: "tôi",
  now: "ngay", quick: "nhanh", brown: "nâu", fox: "cáo", jumps: "nhảy", over: "qua", lazy: "lười",
  dog: "chó", open: "mở", window: "cửa sổ", and: "và", read: "đọc", first: "đầu tiên",
  line: "dòng", good: "tốt", morning: "buổi sáng", thank: "cảm ơn", you: "bạn", yes: "vâng",
  no: "không", is: "là", a: "một", test: "thử",
};

const WORD_PARTS = /^([^\p{L}\p{N}]*)(.*?)([^\p{L}\p{N}]*)$/su;

function translateWord(word) {
  const [, lead, core, trail] = word.match(WORD_PARTS);
  if (!core) return word;
  const entry = WORDS[core.toLowerCase()];
  if (entry === undefined) return `${lead}«${core}»${trail}`;
  const capital = core[0] !== core[0].toLowerCase();
  return lead + (capital ? entry[0].toUpperCase() + entry.slice(1) : entry) + trail;
}

export function fakeTranslate(text) {
  return text.replace(/\S+/gu, translateWord);
}

// A line tag in any of the styles the program may choose: [#N], ⟦N⟧, ⟦#…#N⟧, ⟪N⟫, 〔#N〕, {{#N}}.
const LINE_TAG = /^(\[#\d+\]|⟦#*\d+⟧|⟪\d+⟫|〔#\d+〕|\{\{#\d+\}\})[ \t]*(.*)$/su;

// The answer to one user message of tagged lines: each line keeps its tag, then one space and the
// translation of the rest. A line without a tag is translated whole.
export function translateMessage(message) {
  return message.split("\n").map((line) => {
    const m = line.match(LINE_TAG);
    if (!m) return fakeTranslate(line);
    const rest = fakeTranslate(m[2].trim());
    return rest ? `${m[1]} ${rest}` : m[1];
  }).join("\n");
}

if (process.argv[1] === fileURLToPath(import.meta.url))
  process.stdout.write(fakeTranslate(readFileSync(0, "utf8")));
