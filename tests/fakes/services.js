// Starts both fake services with a fresh test CA and writes the endpoints file that points the
// program at them (KIVO_ENDPOINTS).
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { makeCerts } from "./certs.js";
import { SpeechService } from "./speech.js";
import { VoiceService } from "./voice.js";

export async function startServices({ dir, speechPort = 0, voicePort = 0 } = {}) {
  const ownDir = !dir;
  dir = dir || mkdtempSync(join(tmpdir(), "kivo-fakes-"));
  const tls = makeCerts(dir);
  const speech = new SpeechService({ tls });
  const voice = new VoiceService({ tls });
  await speech.listen(speechPort);
  await voice.listen(voicePort);
  const endpoints = {
    speech_origin: `https://speech.localhost:${speech.port}`,
    voice_console_origin: `https://console.voice.localhost:${voice.port}`,
    voice_accounts_origin: `https://accounts.voice.localhost:${voice.port}`,
    voice_api_host: `api.voice.localhost:${voice.port}`,
    client_secret_marker: voice.settings.marker,
    voice_domain: "voice.localhost",
  };
  const endpointsFile = join(dir, "endpoints.json");
  writeFileSync(endpointsFile, JSON.stringify(endpoints, null, 2));
  return {
    dir,
    caFile: tls.caFile,
    ca: tls.ca,
    endpoints,
    endpointsFile,
    speech,
    voice,
    // Chromium does not need this for *.localhost, but other clients may.
    hostResolverRules: "MAP *.localhost 127.0.0.1",
    async close() {
      await Promise.all([speech.close(), voice.close()]);
      if (ownDir) rmSync(dir, { recursive: true, force: true });
    },
  };
}
