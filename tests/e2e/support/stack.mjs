// A throw-away stand-in backend for browser journeys: backend/scripts/test-stack in a fresh
// folder, with the demo accounts. stop() ends it and removes the folder (bounded by the
// script's own waits).
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { chmod, mkdtemp, readFile, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { repoRoot } from "./harness.mjs";

const run = promisify(execFile);
const script = path.join(repoRoot, "backend/scripts/test-stack");
const startTimeoutMs = 120_000;
const stopTimeoutMs = 60_000;

// The gateway binary: $QM_BACKEND, else the debug build's.
function backendBinary() {
  const binary = path.resolve(repoRoot, process.env.QM_BACKEND ?? "build/native-debug/backend/qm-backend");
  if (!existsSync(binary)) throw new Error(`no qm-backend at ${binary}: build it or set QM_BACKEND`);
  return binary;
}

// Starts the stack; answers its stack.env values, the client build settings that reach it, and
// stop().
export async function startStack() {
  const parent = await mkdtemp(path.join(os.tmpdir(), "qm-e2e-stack-"));
  // Run as root, the script starts PostgreSQL as its own user, who must reach the folder.
  await chmod(parent, 0o755);
  const folder = path.join(parent, "stack");
  const stop = async () => {
    await run(script, ["stop", folder], { timeout: stopTimeoutMs }).catch(() => {});
    await rm(path.dirname(folder), { recursive: true, force: true });
  };
  try {
    await run(script, ["start", folder, backendBinary()], { timeout: startTimeoutMs });
    const text = await readFile(path.join(folder, "stack.env"), "utf8");
    const env = Object.fromEntries(
      text.split("\n").filter((line) => line.includes("="))
        .map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)]));
    const settings = { backendUrl: env.QM_TEST_URL, anonKey: env.QM_TEST_ANON_KEY };
    return { env, settings, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
