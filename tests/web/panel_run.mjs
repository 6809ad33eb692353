// Starts vantrel with a web panel and Debian's chromium for the scripts here.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import puppeteer from "puppeteer-core";

// Runs `vantrel ARGS --web 127.0.0.1:0` and resolves when it printed its URL.
export function startPanel(vantrel, args = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(vantrel, ["--ui", "none", "--web", "127.0.0.1:0", ...args], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    let stderr = "";
    const timer = setTimeout(() => reject(new Error("vantrel printed no URL:\n" + stderr)), 10000);
    child.stderr.on("data", (chunk) => {
      stderr += chunk;
      const match = stderr.match(/web panel at (http:\/\/\S+)/);
      if (match && !child.url) {
        child.url = match[1];
        clearTimeout(timer);
        resolve(child);
      }
    });
    child.on("close", (code) => {
      child.exitCode = code;
      child.stderrText = stderr;
      clearTimeout(timer);
      if (!child.url) reject(new Error(`vantrel ended (${code}):\n${stderr}`));
    });
  });
}

// Ends the run as SIGTERM does; resolves with its exit status once its output is read.
export function stopPanel(child) {
  return new Promise((resolve) => {
    if (child.stderrText != null) return resolve(child.exitCode);
    child.on("close", (code) => resolve(code));
    child.kill("SIGTERM");
  });
}

// Debian's chromium, headless, with a profile of its own that is removed afterwards.
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "vantrel-chromium-"));
  const args = [
    "--headless",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    `--user-data-dir=${profile}`,
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args,
  });
  browser.cleanUp = async () => {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// Opens the page of a panel run with `args` in a fresh browser, in a window
// of `viewport`, and runs `body(page)`; then closes the browser and ends the
// panel, also when `body` threw (which is thrown on). `beforeLoad(page)`, if
// given, runs before the page loads (to watch its requests). Resolves with
// the panel's exit status and what it wrote to standard error.
export async function onPanelPage(vantrel, { args = [], viewport, beforeLoad }, body) {
  const panel = await startPanel(vantrel, args);
  const browser = await startBrowser();
  let status;
  try {
    const page = await browser.newPage();
    await page.setViewport(viewport);
    await beforeLoad?.(page);
    await page.goto(panel.url);
    await body(page);
  } finally {
    await browser.cleanUp();
    status = await stopPanel(panel);
  }
  return { status, stderr: panel.stderrText };
}

// The text of the page's element `id`.
export const pageText = (page, id) => page.$eval("#" + id, (e) => e.textContent);

// Posts a key script to the panel, as the page's own session.
export const postKeys = (page, script) =>
  page.evaluate((s) => fetch("/api/keys" + location.search, { method: "POST", body: s }), script);

// Runs `main` and exits with 1, saying why, if it throws.
export async function exitOnFailure(main) {
  try {
    await main();
  } catch (error) {
    console.error(error);
    process.exit(1);
  }
  process.exit(0);
}

export async function waitFor(what, test, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}
