// Load run of the web panel (prints figures, asserts nothing): a paced
// headless run with N WebSocket viewers on loopback. It gives the CPU with
// no viewer, then with the viewers the paced frame rate against what the
// line allows and the process's CPU, then the worst time from a key sent by
// one viewer to the changed screen at every viewer.
// Usage: node load.mjs VANTREL [VIEWERS] [SECONDS]
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import WebSocket from "ws";
import { startPanel, stopPanel } from "./panel_run.mjs";

const [vantrel, viewersArg = "50", secondsArg = "60"] = process.argv.slice(2);
const viewerCount = Number(viewersArg), seconds = Number(secondsArg);
const LINE_LIMIT_FPS = 28800 / 10 / (5 * 2 + 1 + 2 * 2 + 1024);
const TICKS = 100;  // clock ticks a second of /proc/PID/stat

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const cpuSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / TICKS;
};
async function cpuShare(pid, ms) {
  const c0 = cpuSeconds(pid), t0 = performance.now();
  await sleep(ms);
  return (cpuSeconds(pid) - c0) / ((performance.now() - t0) / 1000);
}

const panel = await startPanel(vantrel);
const url = new URL(panel.url);
// Beside it for the first part, the same run without the web panel.
const plain = spawn(vantrel, ["--ui", "none"], { stdio: "ignore" });
await sleep(3000);  // start-up
const [idle, without] = await Promise.all([cpuShare(panel.pid, 30000), cpuShare(plain.pid, 30000)]);
plain.kill("SIGTERM");
console.log(`no viewer, 30 s: process CPU ${(idle * 100).toFixed(2)} % of one core; ` +
            `without --web ${(without * 100).toFixed(2)} %`);

const viewers = [];
for (let i = 0; i < viewerCount; i++) {
  const ws = new WebSocket(`ws://${url.host}/ws${url.search}`);
  ws.binaryType = "arraybuffer";
  ws.frameTimes = [];
  ws.screens = 0;
  ws.on("message", (data, binary) => {
    if (binary) {
      ws.screens++;
      ws.lastScreen = performance.now();
      if (ws.waitingSince != null && ws.latency == null) ws.latency = ws.lastScreen - ws.waitingSince;
      return;
    }
    const message = JSON.parse(data.toString());
    if (message.type === "frame") ws.frameTimes.push(message.data.time_s);
  });
  viewers.push(ws);
}
await Promise.all(viewers.map((ws) => new Promise((resolve, reject) => ws.once("open", resolve).once("error", reject))));
await sleep(2000);
for (const ws of viewers) ws.frameTimes = [];

const loaded = await cpuShare(panel.pid, seconds * 1000);
const times = viewers[0].frameTimes;
const fps = (times.length - 1) / (times[times.length - 1] - times[0]);
const least = Math.min(...viewers.map((ws) => ws.frameTimes.length));
console.log(`${viewerCount} viewers, ${seconds} s: ${fps.toFixed(3)} frames/s, ${((fps / LINE_LIMIT_FPS) * 100).toFixed(1)} % ` +
            `of the ${LINE_LIMIT_FPS.toFixed(3)} the line allows; process CPU ${(loaded * 100).toFixed(2)} % of one core; ` +
            `every viewer got at least ${least} of ${times.length} frames`);

// The help screen stands still; the key that leaves it changes the screen at once.
const latencies = [];
for (let probe = 0; probe < 10; probe++) {
  viewers[0].send(JSON.stringify({ keys: "?" }));
  await sleep(1500);
  const t0 = performance.now();
  for (const ws of viewers) {
    ws.waitingSince = t0;
    ws.latency = null;
  }
  viewers[0].send(JSON.stringify({ keys: "Space" }));
  await sleep(1500);
  const worst = Math.max(...viewers.map((ws) => (ws.latency == null ? Infinity : ws.latency)));
  latencies.push(worst);
  for (const ws of viewers) ws.waitingSince = null;
}
console.log(`key to screen, worst viewer of ${viewerCount}: ` +
            `${Math.max(...latencies).toFixed(1)} ms worst, ${(latencies.reduce((a, b) => a + b) / latencies.length).toFixed(1)} ms mean of ${latencies.length} keys`);

for (const ws of viewers) ws.close();
await sleep(500);
await stopPanel(panel);
