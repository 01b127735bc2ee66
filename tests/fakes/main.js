// Runs both fake services until SIGTERM or SIGINT. Prints one JSON line on standard output once
// listening: {dir, caFile, endpointsFile, endpoints, speechPort, voicePort}.
//   node tests/fakes/main.js [--dir DIR] [--speech-port N] [--voice-port N]
import { startServices } from "./services.js";

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const s = await startServices({
  dir: opt("--dir"),
  speechPort: Number(opt("--speech-port") || 0),
  voicePort: Number(opt("--voice-port") || 0),
});
process.stdout.write(JSON.stringify({
  dir: s.dir, caFile: s.caFile, endpointsFile: s.endpointsFile, endpoints: s.endpoints,
  speechPort: s.speech.port, voicePort: s.voice.port,
}) + "\n");
const stop = () => s.close().then(() => process.exit(0));
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
