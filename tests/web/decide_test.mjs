// The web panel judging swept-sine sweeps of the low-pass preset against a
// reference (its exact response, in FRD) and a limit mask. One run with a
// mask it meets: the reference is overlaid with a legend entry that hides
// it, the mask is a shaded band, the verdict (pass) and the markers stand
// beside the plot, the page still fits 1280x720, and /api/verdict and
// /api/export give what the page shows, behind the token like every request;
// a picture of the Bode section is saved (the README's:
// docs/bode-verdict.png). At once, a run of two sweeps averaged against a
// mask too tight from 3 to 5 kHz: the average named, the verdict fail, the
// steps there red.
// Usage: node decide_test.mjs VANTREL [PICTURE.png, default bode-verdict.png beside VANTREL]
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { exitOnFailure, onPanelPage, pageText, postKeys, waitFor } from "./panel_run.mjs";

const vantrel = process.argv[2];
const picture = process.argv[3] ?? join(dirname(vantrel), "bode-verdict.png");
const kSteps = 40;
const kToken = "decide-test-token";

// The low-pass preset's exact response: a 2nd-order Butterworth at 1000 Hz,
// bilinear at 32 kHz.
function lowpass(hz) {
  const w = Math.tan((Math.PI * hz) / 32000) / Math.tan((Math.PI * 1000) / 32000);
  const re = 1 - w * w, im = w * Math.SQRT2;
  return { db: -10 * Math.log10(re * re + im * im), deg: (-Math.atan2(im, re) * 180) / Math.PI };
}
const logSpaced = (from, to, n) => Array.from({ length: n }, (_, k) => from * (to / from) ** (k / (n - 1)));

const work = mkdtempSync(join(tmpdir(), "vantrel-decide-"));
const referencePoints = logSpaced(20, 15900, 61).map((hz) => ({ hz, ...lowpass(hz) }));
const exactFrd = (gainDb) =>
  "* the low-pass preset's exact response\n" +
  referencePoints.map((p) => `${p.hz.toFixed(3)} ${(p.db + gainDb).toFixed(6)} ${p.deg.toFixed(6)}`).join("\n") + "\n";
writeFileSync(join(work, "lowpass-exact.frd"), exactFrd(0));
// A second reference, 6 dB down, under a name no download can have.
const kOddName = 'odd "name" ü';
writeFileSync(join(work, kOddName + ".frd"), exactFrd(-6));
// The exact response 3 dB either way up to 2 kHz, then only at most 3 dB
// above it up to 12 kHz: beyond, the response falls into the converter's
// noise and its steps are flagged, which would leave no verdict.
// The failing mask's upper limit is 1 dB below the response from 3 to 5 kHz.
const kTightFrom = 3000, kTightTo = 5000;
const maskHz = [...logSpaced(40, 1990, 20), ...logSpaced(2000, 12000, 10)];
function writeMask(name, points) {
  const lines = points.map(([hz, lower, upper]) => `${hz.toFixed(3)} ${lower == null ? "-" : lower.toFixed(3)} ${upper.toFixed(3)}`);
  writeFileSync(join(work, name), "absolute\n# the low-pass preset's exact response and its stop band\n" + lines.join("\n") + "\n");
  return join(work, name);
}
const limits = (hz, above = 3) => [hz, hz < 2000 ? lowpass(hz).db - 3 : null, lowpass(hz).db + above];
const passMask = writeMask("lowpass.mask", maskHz.map((hz) => limits(hz)));
const failMask = writeMask("lowpass-tight.mask", [
  ...maskHz.filter((hz) => hz < 2900).map((hz) => limits(hz)),
  limits(2900), limits(kTightFrom, -1), limits(kTightTo, -1), limits(5200),
  ...maskHz.filter((hz) => hz > 5200).map((hz) => limits(hz)),
]);

// A GET of the panel at `url` with `headers` as given, outside the browser.
function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    const r = request(url, { headers }, (response) => {
      let body = "";
      response.on("data", (chunk) => (body += chunk));
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, body }));
    });
    r.on("error", reject);
    r.end();
  });
}

// The "Hz dB deg" lines of an FRD text.
const frdPoints = (text) =>
  text.split("\n").filter((line) => line && !line.startsWith("*")).map((line) => line.split(/\s+/).map(Number));

// The verdict shown, with its colour, the worst margin and the reason.
const verdictShown = (page) =>
  page.evaluate(() => ({
    text: document.getElementById("verdict").textContent,
    colour: getComputedStyle(document.getElementById("verdict")).backgroundColor.match(/\d+/g).map(Number),
    margin: document.getElementById("verdict-margin").textContent,
    reason: document.getElementById("verdict-reason").textContent,
  }));
const decisionOf = (page) =>
  page.evaluate(() => fetch("/api/analysis" + location.search).then((r) => r.json()).then((a) => a.decision));
// Swept sine (F10 from loopback), a system delay of 30 samples, then sweeps.
const sweeps = (n) => "frames:2 F10 frames:2 * * frames:2" + ` F8 waitkey "${kSteps}" Enter waitkey Esc`.repeat(n);

// A run of the low-pass with the reference and `mask` (and `more` options)
// that plays `keys` and, once the page's Bode title is `title`, runs `body`;
// the panel must end well, saying nothing but its address.
async function judging(mask, more, keys, title, body) {
  const { status, stderr } = await onPanelPage(
    vantrel,
    {
      args: ["--sut", "lowpass", "--reference", join(work, "lowpass-exact.frd"), "--mask", mask, "--web-token", kToken, ...more],
      viewport: { width: 1280, height: 720 },
    },
    async (page) => {
      await postKeys(page, keys);
      await waitFor(title, async () => (await pageText(page, "bode-title")) === title && (await pageText(page, "verdict")) !== "–", 120000);
      await body(page);
    },
  );
  if (status !== 0 || !/^vantrel: web panel at \S+\n$/.test(stderr ?? "")) throw new Error(`vantrel ended with ${status}:\n${stderr}`);
}

const passing = () => judging(passMask, [], sweeps(1), "Bode plot: sweep 1", async (page) => {
  // The verdict, large and in its colour, with the worst margin and the reason.
  const verdict = await verdictShown(page);
  console.log(`${verdict.text}: ${verdict.margin}; ${verdict.reason}`);
  assert.equal(verdict.text, "PASS");
  const [r, g, b] = verdict.colour;
  assert.ok(g > r && g > b, `the verdict's colour is ${verdict.colour}`);
  assert.match(verdict.margin, /^worst margin \d+\.\d\d dB at \d+\.\d Hz$/);
  assert.match(verdict.reason, /inside the mask/);

  const shown = await page.evaluate(() => {
    const u = bodePlot, count = (values) => values.filter((v) => v != null).length;
    const index = u.series.findIndex((s) => s.label === "lowpass-exact");
    return {
      legend: [...document.querySelectorAll("#bode-plot .u-legend .u-series")].map((e) => e.textContent),
      reference: index, referenceAmplitudes: count(u.data[index]), referencePhases: count(u.data[index + 1]),
      colours: [index, 1].map((k) => getComputedStyle(document.querySelectorAll("#bode-plot .u-legend .u-marker")[k]).borderColor),
      phaseLabel: u.series[index + 1].label,
      amplitudes: count(u.data[1]), outside: count(u.data[5]),
      mask: bodeMask.reduce((n, run) => n + run.hz.length, 0),
    };
  });
  const decision = await decisionOf(page);
  const tested = decision.verdict.steps.length;
  console.log(`${shown.amplitudes} clean steps, ${tested} tested, reference at series ${shown.reference}`);

  // The reference overlaid in a colour of its own, amplitude and phase, every point.
  assert.ok(shown.reference > 0, "no series for the reference: " + shown.legend.join(" | "));
  assert.equal(shown.referenceAmplitudes, referencePoints.length);
  assert.equal(shown.referencePhases, referencePoints.length);
  assert.equal(shown.phaseLabel, "lowpass-exact, phase");
  const [referenceColour, resultColour] = shown.colours.map((c) => c.match(/\d+/g).map(Number));
  assert.ok(referenceColour[1] > referenceColour[0] && referenceColour[1] > referenceColour[2], `the reference is ${shown.colours[0]}`);
  assert.notDeepEqual(referenceColour, resultColour);
  // Its legend entry hides it, as uPlot's legend does.
  const entry = (await page.$$("#bode-plot .u-legend .u-series"))[shown.reference];
  assert.equal(await entry.evaluate((e) => e.textContent.startsWith("lowpass-exact")), true);
  await entry.click();
  assert.equal(await page.evaluate((k) => bodePlot.series[k].show, shown.reference), false);
  await entry.click();

  // The mask's band over every tested step and no violation: shaded
  // from the stop band's upper limit down, white above it.
  assert.ok(tested >= 20, `${tested} steps tested`);
  assert.equal(shown.mask, tested);
  assert.equal(shown.outside, 0);
  const shading = await page.evaluate(() => {
    const u = bodePlot, run = bodeMask[0], k = run.lower.findIndex((v) => v == null) + 4;
    const x = Math.round(u.valToPos(run.hz[k], "x", true));
    const top = Math.round(u.valToPos(run.upper[k], "db", true)), bottom = Math.round(u.bbox.top + u.bbox.height);
    const tinted = (y0, y1) => {
      const column = u.ctx.getImageData(x, y0, 1, y1 - y0).data;
      let n = 0;
      for (let i = 0; i < column.length; i += 4) n += column[i] - column[i + 2] > 15 ? 1 : 0;  // amber
      return n / (y1 - y0);
    };
    return { inside: tinted(top + 1, bottom), above: tinted(top - (bottom - top), top - 1), hz: run.hz[k], height: bottom - top };
  });
  console.log(`the band at ${shading.hz.toFixed(0)} Hz: ${shading.height} px, ${shading.inside.toFixed(2)} shaded, ${shading.above.toFixed(2)} above it`);
  assert.ok(shading.height > 20, `the band is ${shading.height} px high`);
  assert.ok(shading.inside > 0.7, `${shading.inside} of the band is shaded`);
  assert.ok(shading.above < 0.2, `${shading.above} above the band is shaded`);

  // The markers: the low-pass's -3 dB corner, between the two steps around it.
  const corner = decision.markers.minus_3db_high_hz;
  const [from, to] = decision.markers.minus_3db_high_hz_between;
  assert.ok(from < 1000 && 1000 < to && from < corner && corner < to, `the -3 dB point ${corner} between ${from} and ${to}`);
  assert.ok(Math.abs(corner - 1000) < 50, `the -3 dB point is at ${corner} Hz`);
  assert.match(await pageText(page, "marker-high"), new RegExp(`^${corner.toFixed(1)} ± \\d+\\.\\d Hz$`));
  console.log(`markers: peak ${await pageText(page, "marker-peak")}, -3 dB ${await pageText(page, "marker-high")}`);

  // Still no horizontal scroll at 1280x720, the plot as wide as its place.
  for (let i = 0; i < 2; i++) await page.evaluate(() => new Promise(requestAnimationFrame));
  const layout = await page.evaluate(() => ({
    scroll: document.documentElement.scrollWidth, inner: innerWidth,
    place: document.getElementById("bode-plot").clientWidth, plot: bodePlot.root.offsetWidth,
  }));
  assert.ok(layout.scroll <= layout.inner, `the page is ${layout.scroll} px wide`);
  assert.equal(layout.plot, layout.place);

  // The API: the verdict the page shows, the result and the reference as files.
  const base = new URL(page.url()), api = (path) => new URL(path, base).href;
  const withToken = (path) => api(path + (path.includes("?") ? "&" : "?") + "token=" + kToken);
  const answer = await get(withToken("/api/verdict"));
  assert.equal(answer.status, 200);
  assert.match(answer.headers["content-type"], /^application\/json/);
  assert.deepEqual(JSON.parse(answer.body), decision.verdict);
  const frd = await get(withToken("/api/export?what=result&format=frd"));
  assert.equal(frd.status, 200);
  assert.equal(frd.headers["content-disposition"], 'attachment; filename="sweep-1.frd"');
  const clean = decision.result.points.filter((p) => !p.flags);
  assert.deepEqual(frdPoints(frd.body), clean.map((p) => [p.hz, p.db, p.deg].map((v) => Number(v.toFixed(6)))));
  const csv = await get(withToken("/api/export?what=reference&name=lowpass-exact&format=csv"));
  assert.equal(csv.status, 200);
  assert.equal(csv.headers["content-disposition"], 'attachment; filename="lowpass-exact.csv"');
  assert.equal(csv.body.trim().split("\n").length, 1 + referencePoints.length);
  const link = await page.$eval("#download-result-csv", (a) => a.href);
  assert.equal((await get(link)).body.trim().split("\n").length, 1 + decision.result.points.length);
  for (const [path, status, says] of [
    ["/api/export?what=reference&name=other", 404, /lowpass-exact/],
    ["/api/export?format=png", 400, /frd or csv/],
    ["/api/export?what=mask", 400, /result or reference/],
  ]) {
    const refused = await get(withToken(path));
    assert.equal(refused.status, status, path);
    assert.match(JSON.parse(refused.body).error, says, path);
  }
  // Behind the token and the page's own origin, as every request.
  for (const path of ["/api/verdict", "/api/export"]) {
    assert.equal((await get(api(path))).status, 401, path);
    assert.equal((await get(withToken(path), { Origin: "http://evil.example" })).status, 403, path);
  }

  await page.setViewport({ width: 1700, height: 1100 });
  for (let i = 0; i < 2; i++) await page.evaluate(() => new Promise(requestAnimationFrame));
  await (await page.$("#bode-section")).screenshot({ path: picture });
  console.log("saved " + picture);
});

const failing = () => judging(failMask, ["--average", "2", "--reference", join(work, kOddName + ".frd")], sweeps(2), "Bode plot: average of 2 sweeps", async (page) => {
  const verdict = await verdictShown(page);
  console.log(`${verdict.text}: ${verdict.margin}; ${verdict.reason}`);
  assert.equal(verdict.text, "FAIL");
  const [r, g, b] = verdict.colour;
  assert.ok(r > g && r > b, `the verdict's colour is ${verdict.colour}`);
  const [, worstHz] = verdict.margin.match(/^worst margin -\d+\.\d\d dB at (\d+\.\d) Hz \(\d+ outside: red points\)$/);
  assert.ok(kTightFrom <= Number(worstHz) && Number(worstHz) <= kTightTo, `the worst margin at ${worstHz} Hz`);

  // Exactly the steps under the tight limit are outside, and red on the plot.
  const decision = await decisionOf(page);
  assert.equal(decision.sweeps, 2);
  const tight = decision.result.points.map((p) => p.hz).filter((hz) => kTightFrom <= hz && hz <= kTightTo);
  assert.ok(tight.length >= 3, `${tight.length} steps from ${kTightFrom} to ${kTightTo} Hz`);
  assert.deepEqual(decision.verdict.violations.map((v) => v.hz), tight);
  const red = await page.evaluate(() => ({
    hz: bodePlot.data[0].filter((hz, i) => bodePlot.data[5][i] != null),
    colour: bodePlot.series[5].points.fill(),
  }));
  assert.deepEqual(red.hz, tight);
  assert.equal(red.colour, "#e00");
  // The downloads' names are made of what a file name can hold.
  const download = async (query) =>
    (await get(new URL(`/api/export?token=${kToken}${query}`, page.url()).href)).headers["content-disposition"];
  assert.equal(await download(""), 'attachment; filename="average-of-2-sweeps.frd"');
  assert.equal(await download(`&what=reference&name=${encodeURIComponent(kOddName)}&format=csv`), 'attachment; filename="odd-name.csv"');
  // Each reference in a colour of its own.
  const colours = await page.evaluate((names) => names.map((name) => bodePlot.series.find((s) => s.label === name).stroke()), ["lowpass-exact", kOddName]);
  assert.notEqual(colours[0], colours[1]);
});

await exitOnFailure(async () => {
  try {
    await Promise.all([passing(), failing()]);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
