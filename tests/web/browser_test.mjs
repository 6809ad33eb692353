// The web panel in a real browser: the page fits the window, its icon loads
// and no request fails, the canvas shows the screen's pixels, keys typed into
// the page reach the panel, the spectrum's peak marker sits on the signal, the
// host's spectrum of the scope frame reaches below the noise with the third
// harmonic marked, the frame downloads as CSV, and the prompt box, the continue line, stop scripts
// and a refused script's message work. Usage: node browser_test.mjs VANTREL
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { exitOnFailure, onPanelPage, pageText, postKeys, waitFor } from "./panel_run.mjs";

const vantrel = process.argv[2];
const downloads = mkdtempSync(join(tmpdir(), "vantrel-downloads-"));

// In a window of `size`, the page has no horizontal scroll and every plot
// shown is as wide as its place in the layout.
async function assertFits(page, size) {
  await page.setViewport(size);
  // Resize observers have run once two frames have been drawn.
  for (let i = 0; i < 2; i++) await page.evaluate(() => new Promise(requestAnimationFrame));
  const layout = await page.evaluate(() => ({
    scrollWidth: document.documentElement.scrollWidth,
    innerWidth,
    plots: [...document.querySelectorAll(".plot:not([hidden])")].map((e) => [e.id, e.clientWidth, e.querySelector(".uplot").offsetWidth]),
  }));
  const at = `at ${size.width}x${size.height}`;
  assert.ok(layout.scrollWidth <= layout.innerWidth, `${at} the page is ${layout.scrollWidth} px wide`);
  for (const [id, place, plot] of layout.plots) assert.equal(plot, place, `${at} ${id} is ${plot} px wide in a place of ${place} px`);
  console.log(`${at}: fits, plots ${layout.plots.map(([id, width]) => `${id} ${width} px`).join(", ")}`);
}

// Every request of the page that fails, from its first on.
const failedRequests = [];
function watchRequests(page) {
  page.on("response", (r) => r.status() >= 400 && failedRequests.push(`${r.status()} ${r.url()}`));
  page.on("requestfailed", (r) => failedRequests.push(`${r.failure().errorText} ${r.url()}`));
}

await exitOnFailure(async () => {
  const { status, stderr } = await onPanelPage(vantrel, { viewport: { width: 1280, height: 720 }, beforeLoad: watchRequests }, async (page) => {
    const text = (id) => pageText(page, id);
    const shown = (selector) => page.$eval(selector, (e) => !e.hidden);
    // The browser asks for the icon the page links, and it is an image.
    const icon = page.waitForResponse((r) => new URL(r.url()).pathname === "/favicon.svg");
    await waitFor("the first readouts", async () => (await text("readout-tone")) === "1000 Hz");
    await waitFor("the screen", () => page.$eval("#screen", (c) => Number(c.dataset.updates || 0) > 0));
    const iconResponse = await icon;
    assert.equal(iconResponse.status(), 200);
    assert.equal(iconResponse.headers()["content-type"], "image/svg+xml");
    const iconSize = await page.evaluate(async () => {
      const image = new Image();
      image.src = document.querySelector("link[rel=icon]").href;
      await image.decode();
      return `${image.naturalWidth}x${image.naturalHeight}`;
    });
    console.log(`icon ${iconSize}`);
    await assertFits(page, { width: 1280, height: 720 });

    // Paused (Tab), the screen holds still, so the canvas and the picture the
    // server renders now must agree pixel for pixel.
    await page.focus("#screen");
    await page.keyboard.press("Tab");
    await new Promise((r) => setTimeout(r, 1500));
    const mismatch = await page.evaluate(async () => {
      const canvas = document.getElementById("screen");
      const shown = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
      const response = await fetch("/api/screen.png" + location.search);
      const bitmap = await createImageBitmap(await response.blob());
      const other = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
      other.drawImage(bitmap, 0, 0);
      const expected = other.getImageData(0, 0, bitmap.width, bitmap.height).data;
      if (bitmap.width !== canvas.width || bitmap.height !== canvas.height)
        return `size ${canvas.width}x${canvas.height}, picture ${bitmap.width}x${bitmap.height}`;
      let differing = 0, lit = 0;
      for (let i = 0; i < expected.length; i += 4) {
        if (expected[i] !== shown[i] || expected[i + 1] !== shown[i + 1] || expected[i + 2] !== shown[i + 2]) differing++;
        if (expected[i] > 0) lit++;
      }
      return differing === 0 && lit > 100 ? "" : `${differing} pixels differ, ${lit} lit`;
    });
    assert.equal(mismatch, "", "the canvas shows what /api/screen.png shows");
    await page.keyboard.press("Space");  // ends the pause

    // F1 raises the tone by 41 %; the page's own F1 (help) stays away.
    await page.evaluate(() => (window.stillHere = true));
    await page.keyboard.press("F1");
    await waitFor("the tone readout to read 1414 Hz", async () => (await text("readout-tone")) === "1414 Hz");
    // The host's figures of the scope frame beside it: the exact frequency.
    const measured = await waitFor("the measured frequency near 1414 Hz", async () => {
      const hz = parseFloat(await text("figure-frequency"));
      return Math.abs(hz - 1414) < 1 ? hz : null;
    });
    console.log(`measured from the frame: ${measured} Hz`);

    // F2 brings the tone back to 1000 Hz; F5 shows the spectrum, without the
    // browser reloading the page. The panel keeps one command pending, so F5
    // waits until the board plays 1000 Hz: sooner, its packet would replace
    // the tone's, and the board would stay at 1414 Hz.
    await page.keyboard.press("F2");
    await waitFor("the tone readout to read 1000 Hz", async () => (await text("readout-tone")) === "1000 Hz");
    await waitFor("the measured frequency near 1000 Hz", async () => Math.abs(parseFloat(await text("figure-frequency")) - 1000) < 1);
    // The host's spectrum of the frame the figures are of: below the board's
    // -70 dB FS floor, and the third harmonic drawn where the figures counted it.
    const third = await waitFor("the host spectrum's third harmonic marked at 3000 Hz", () => page.evaluate(() => {
      const h = hostHarmonics.find((line) => line.n === 3);
      const frame = document.getElementById("figure-frame").textContent.split(" ")[0];
      if (!h || Math.abs(h.hz - 3000) > 1 || document.getElementById("host-spectrum-title").textContent !== `Host spectrum of frame ${frame}`) return null;
      const x = Math.round(hostSpectrumPlot.valToPos(h.hz, "x", true)), y = Math.round(hostSpectrumPlot.valToPos(h.db_fs, "y", true));
      const [r, g, b] = hostSpectrumPlot.ctx.getImageData(x, y, 1, 1).data;
      return { ...h, lowest: Math.min(...hostSpectrumPlot.data[1]), pixel: `${r},${g},${b}`, lines: document.getElementById("host-spectrum-lines").textContent };
    }));
    assert.equal(third.pixel, "221,51,51", "the third harmonic's marker is drawn where it lies");
    assert.ok(third.lowest < -100, `the host spectrum reaches down to ${third.lowest} dB FS only`);
    // The board's 1000 Hz is 999.94 Hz, from its 16-bit tone word.
    assert.match(third.lines, /^f 999\.9 Hz -6\.0 · 2 1999\.9 Hz -\d+\.\d · 3 2999\.8 Hz -\d+\.\d · 4 /);
    console.log(`host spectrum: ${third.lines}, lowest ${third.lowest} dB FS`);
    await page.keyboard.press("F5");
    await waitFor("the spectrum", async () => (await text("readout-display")) === "spectrum");
    assert.equal(await page.evaluate(() => window.stillHere), true, "F5 did not reload the page");
    let seen = "";
    const peak = await waitFor("a spectrum frame's peak", async () => {
      const hz = await page.$eval("#spectrum-peak", (e) => e.dataset.hz);
      const title = await text("frame-title");
      const measured = await text("readout-measured");
      seen = `peak ${hz} Hz, ${title}, measured ${measured}`;
      return hz && title.includes("spectrum") && measured === "1000 Hz" ? Number(hz) : null;
    }).catch((e) => { throw new Error(`${e.message} (last seen: ${seen})`); });
    assert.ok(Math.abs(peak - 1000) <= 31.25, `the peak marker is at ${peak} Hz, not within a bin of 1000 Hz`);
    console.log(`peak marker at ${peak} Hz`);
    // The spectrum's plot, hidden until now, and the others follow a larger window.
    await assertFits(page, { width: 1440, height: 900 });

    // The frame as CSV, through the page's own link.
    const cdp = await page.createCDPSession();
    await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
    await page.click("#download-frame");
    const file = await waitFor("the downloaded frame", () => readdirSync(downloads).find((f) => f.endsWith(".csv")));
    const rows = readFileSync(join(downloads, file), "utf8").trim().split("\n");
    assert.equal(rows[0], "index,word,part,time_ms,frequency_hz,percent_fs,db_fs");
    assert.equal(rows.length, 513);
    assert.match(rows[33], /^32,-?\d+,spectrum,,1000\.000000,,-?\d+\.\d+$/);
    console.log(`downloaded ${file}: ${rows.length - 1} words`);

    // F6 through its button opens the prompt box, with the prompt's text. A
    // quote cannot be typed by a key script: the page says so and sends nothing.
    await page.click('#commands button[data-key="F6"]');
    await waitFor("the prompt box", () => shown("#prompt-box"));
    const prompt = await text("prompt-label");
    assert.notEqual(prompt, "", "the prompt box shows the prompt");
    console.log(`prompt box: ${prompt}`);
    await page.type("#prompt-text", '2"0');
    await page.keyboard.press("Enter");
    assert.match(await text("message"), /cannot be typed/);
    assert.ok(await shown("#prompt-box"), "the prompt is still open");
    await page.$eval("#prompt-text", (e) => (e.value = ""));
    await page.type("#prompt-text", "2000");
    await page.keyboard.press("Enter");
    await waitFor("the tone readout to read 2000 Hz", async () => (await text("readout-tone")) === "2000 Hz");
    await waitFor("the prompt box to close", async () => !(await shown("#prompt-box")));

    // A 3-step sweep (F8 typed on the screen) ends waiting for a key, which
    // the continue line gives.
    await page.focus("#screen");
    await page.keyboard.press("F8");
    await waitFor("the sweep's prompt", () => shown("#prompt-box"));
    await page.type("#prompt-text", "3");
    await page.keyboard.press("Enter");
    await waitFor("the continue line after the sweep", () => shown("#key-wait"), 60000);
    await waitFor("the sweep's result", async () => (await text("readout-sweep")) === "done");
    await page.click("#key-continue");
    await waitFor("the continue line to go", async () => !(await shown("#key-wait")));

    // Stop scripts ends the script playing and drops the one waiting.
    await postKeys(page, "frames:1000");
    await postKeys(page, "frames:1000");
    await waitFor("two scripts not done", async () => (await text("key-scripts")).includes("2 not done"));
    await page.click("#stop-scripts");
    await waitFor("the scripts stopped", async () => (await text("message")) === "stopped: 2 key scripts cleared");
    await waitFor("no script left", async () => (await text("key-scripts")) === "");

    // A script the panel stops is shown with the reason: at a prompt no frame
    // is shown, so a wait for frames never ends. Esc leaves the prompt, even
    // with something typed in the box, and the setting stays.
    await postKeys(page, "F6 frames:2");
    await waitFor("the stopped script's reason", async () => /frames:2.*\(script \d+\)$/.test(await text("message")));
    console.log(`shown: ${await text("message")}`);
    await page.type("#prompt-text", "5000");
    await page.click("#prompt-escape");
    await waitFor("the prompt box to close", async () => !(await shown("#prompt-box")));
    const framesShown = Number(await text("readout-frames"));
    await waitFor("two frames more", async () => Number(await text("readout-frames")) >= framesShown + 2);
    assert.notEqual(await text("readout-tone"), "5000 Hz", "Esc entered nothing");

    // A script the panel refuses is shown with the reason.
    await page.evaluate(() => sendKeys("F99"));
    await waitFor("the refusal", async () => (await text("message")).includes("F99"));

    assert.deepEqual(failedRequests, [], "no request of the page failed");
  }).finally(() => rmSync(downloads, { recursive: true, force: true }));
  if (status !== 0 || !/^vantrel: web panel at \S+\n$/.test(stderr ?? ""))
    throw new Error(`vantrel ended with ${status}:\n${stderr}`);
  console.log("browser test passed");
});
