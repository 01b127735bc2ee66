// A throw-away certificate authority and one server certificate for every fake host, made with
// the openssl command line. Only test browsers and test runs ever trust it.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const FAKE_HOSTS = [
  "localhost",
  "speech.localhost",
  "voice.localhost",
  "console.voice.localhost",
  "accounts.voice.localhost",
  "api.voice.localhost",
  "provider.localhost",
  "other.localhost",
];

function openssl(args, cwd) {
  execFileSync("openssl", args, { cwd, stdio: ["ignore", "ignore", "pipe"] });
}

// Writes ca.pem, ca-key.pem, server.pem, server-key.pem into `dir`; returns their paths and PEMs.
export function makeCerts(dir, hosts = FAKE_HOSTS) {
  mkdirSync(dir, { recursive: true });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  openssl(
    ["req", "-x509", ...ec, "-keyout", "ca-key.pem", "-out", "ca.pem", "-days", "2",
     "-subj", "/CN=Kivo test CA", "-addext", "basicConstraints=critical,CA:TRUE",
     "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
    dir,
  );
  openssl(["req", ...ec, "-keyout", "server-key.pem", "-out", "server.csr",
           "-subj", "/CN=kivo fake services"], dir);
  const san = hosts.map((h) => "DNS:" + h).concat(["IP:127.0.0.1"]).join(",");
  writeFileSync(
    join(dir, "server.ext"),
    `subjectAltName=${san}\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n` +
      `extendedKeyUsage=serverAuth\n`,
  );
  openssl(["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem",
           "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"], dir);
  const files = {
    caFile: join(dir, "ca.pem"),
    certFile: join(dir, "server.pem"),
    keyFile: join(dir, "server-key.pem"),
  };
  return {
    ...files,
    ca: readFileSync(files.caFile, "utf8"),
    cert: readFileSync(files.certFile, "utf8"),
    key: readFileSync(files.keyFile, "utf8"),
  };
}
