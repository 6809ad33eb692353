// The web panel judging swept-sine sweeps of the low-pass preset against a
// reference (its exact response, in FRD) and a limit mask. One run with a
// mask it meets: the reference is overlaid with a legend entry that hides
// it, the mask is a shaded band in dB and, in the turn of the phase shown,
// in degrees, the verdict (pass) and the markers stand beside the plot, the
// page still fits 1280x720, and /api/verdict and /api/export give what the
// page shows, behind the token like every request; a picture of the Bode
// section is saved (the README's: docs/bode-verdict.png). At once, a run
// whose page sets the average to 2 sweeps, against a mask too tight from 3
// to 5 kHz: the average named, the verdict fail, the steps there red; then
// the page keeps the average as a reference and divides by it, the
// references overlaid on the sweep plot too, and the API's changes to the
// judging refuse what they must.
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
// noise and its steps are flagged, which would leave no verdict. The
// passing mask's phase is the exact one's 15 degrees either way up to 8 kHz,
// written a turn up: the mask compares a phase in the turn nearest its
// limits, and the page draws them in the turn of the phase it shows.
// The failing mask's upper limit is 1 dB below the response from 3 to 5 kHz.
const kTightFrom = 3000, kTightTo = 5000;
const maskHz = [...logSpaced(40, 1990, 20), ...logSpaced(2000, 12000, 10)];
function writeMask(name, points) {
  const lines = points.map((limits) => limits.map((v) => (v == null ? "-" : v.toFixed(3))).join(" "));
  writeFileSync(join(work, name), "absolute\n# the low-pass preset's exact response and its stop band\n" + lines.join("\n") + "\n");
  return join(work, name);
}
const limits = (hz, above = 3) => [hz, hz < 2000 ? lowpass(hz).db - 3 : null, lowpass(hz).db + above];
const phaseLimits = (hz) => (hz <= 8000 ? [lowpass(hz).deg + 345, lowpass(hz).deg + 375] : [null, null]);
const passMask = writeMask("lowpass.mask", maskHz.map((hz) => [...limits(hz), ...phaseLimits(hz)]));
const failMask = writeMask("lowpass-tight.mask", [
  ...maskHz.filter((hz) => hz < 2900).map((hz) => limits(hz)),
  limits(2900), limits(kTightFrom, -1), limits(kTightTo, -1), limits(5200),
  ...maskHz.filter((hz) => hz > 5200).map((hz) => limits(hz)),
]);

// A request to the panel at `url` with `headers` and `body` as given, outside the browser.
function call(method, url, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const r = request(url, { method, headers }, (response) => {
      let text = "";
      response.on("data", (chunk) => (text += chunk));
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, body: text }));
    });
    r.on("error", reject);
    r.end(body);
  });
}
const get = (url, headers) => call("GET", url, undefined, headers);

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
// that runs `before`, plays `keys` and, once the page's Bode title is
// `title`, runs `body`; the panel must end well, saying nothing but its address.
async function judging(mask, more, keys, title, body, before = async () => {}) {
  const { status, stderr } = await onPanelPage(
    vantrel,
    {
      args: ["--sut", "lowpass", "--reference", join(work, "lowpass-exact.frd"), "--mask", mask, "--web-token", kToken, ...more],
      viewport: { width: 1280, height: 720 },
    },
    async (page) => {
      await before(page);
      await postKeys(page, keys);
      await waitFor(title, async () => (await pageText(page, "bode-title")) === title && (await pageText(page, "verdict")) !== "–", 120000);
      await body(page);
    },
  );
  if (status !== 0 || !/^vantrel: web panel at \S+\n$/.test(stderr ?? "")) throw new Error(`vantrel ended with ${status}:\n${stderr}`);
}

const passing = () => judging(passMask, ["--results", join(work, "results.sqlite"), "--unit", "4711"], sweeps(1), "Bode plot: sweep 1", async (page) => {
  // The verdict, large and in its colour, with the worst margin and the reason.
  const verdict = await verdictShown(page);
  console.log(`${verdict.text}: ${verdict.margin}; ${verdict.reason}`);
  assert.equal(verdict.text, "PASS");
  const [r, g, b] = verdict.colour;
  assert.ok(g > r && g > b, `the verdict's colour is ${verdict.colour}`);
  assert.match(verdict.margin, /^worst margin \d+\.\d\d dB at \d+\.\d Hz; \d+\.\d° at \d+\.\d Hz$/);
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
      mask: bodeMask.db.reduce((n, run) => n + run.hz.length, 0),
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
    const u = bodePlot, run = bodeMask.db[0], k = run.lower.findIndex((v) => v == null) + 4;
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

  // The phase limits at every step they apply to, drawn a turn down from
  // the file's, around the phase shown.
  const phaseBand = await page.evaluate(() => {
    const u = bodePlot, shown = new Map(u.data[0].map((hz, i) => [hz, u.data[2][i]]));
    return bodeMask.deg.flatMap((run) => run.hz.map((hz, k) => ({ hz, shown: shown.get(hz), lower: run.lower[k], upper: run.upper[k] })));
  });
  const phaseTested = decision.verdict.steps.filter((step) => step.lower_deg != null);
  assert.ok(phaseTested.length >= 15, `${phaseTested.length} steps with phase limits`);
  assert.deepEqual(phaseBand.map((p) => p.hz), phaseTested.map((step) => step.hz));
  for (const p of phaseBand) assert.ok(p.lower < p.shown && p.shown < p.upper, `the phase band ${JSON.stringify(p)}`);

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

  // The stored sweep in the history, with its unit and verdict, overlaid
  // from there under a name made of its unit and time.
  const cells = () => page.$$eval("#history tbody tr", (rows) => rows.map((r) => [...r.cells].slice(0, 4).map((c) => c.textContent)));
  const [stored] = await waitFor("the stored sweep in the history", async () => ((await cells()).length === 1 ? cells() : null));
  assert.match(stored[0], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$/);
  assert.deepEqual(stored.slice(1), ["4711", "sweep", "pass"]);
  assert.equal(await page.$eval("#unit-serial", (e) => e.value), "4711");
  await page.click("#history tbody tr button");
  const name = `4711 ${stored[0]}`;
  await waitFor("the stored sweep overlaid", () => page.evaluate((n) => bodePlot.series.some((s) => s.label === n), name));
  const overlaid = (await decisionOf(page)).references.find((r) => r.name === name);
  assert.deepEqual(overlaid.points, decision.result.points);
  // The unit set from the page; the history filtered by another. Focused
  // first, as for the average: the page's status poll fills the field else.
  await page.focus("#unit-serial");
  await page.$eval("#unit-serial", (e) => (e.value = ""));
  await page.type("#unit-serial", "4712");
  await page.click("#unit-form button");
  await waitFor("the unit set", async () => JSON.parse((await get(withToken("/api/status"))).body).results.unit === "4712");
  await page.type("#history-unit", "4712");
  await waitFor("the history of unit 4712", async () => (await cells()).length === 0);
});

// Sets the page's average to `n` sweeps, as a user does.
async function setAverage(page, n) {
  await waitFor("the judging's controls", () => page.$eval("#decision", (e) => !e.hidden));
  // Focused first, as a user's typing is: the page leaves such a field alone.
  await page.focus("#average-count");
  await page.$eval("#average-count", (e) => (e.value = ""));
  await page.type("#average-count", String(n));
  await page.click("#average-form button");
  await waitFor(`an average of ${n}`, async () => (await decisionOf(page)).average === n);
}

const failing = () => judging(failMask, ["--reference", join(work, kOddName + ".frd")], sweeps(2), "Bode plot: average of 2 sweeps", async (page) => {
  assert.equal(await page.$eval("#results-box", (e) => e.hidden), true, "the stored results shown without --results");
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

  // The page keeps the average as a reference and divides by it: the result
  // is 0 dB and 0 degrees at every clean step.
  await page.type("#keep-name", "unit 1");
  await page.click("#keep-form button");
  await waitFor("the reference kept", async () => (await page.$$eval("#normalise-by option", (o) => o.map((e) => e.value))).includes("unit 1"));
  assert.equal(await page.$eval("#keep-name", (e) => e.value), "");
  await page.select("#normalise-by", "unit 1");
  await waitFor("the result divided", async () => (await pageText(page, "bode-title")) === "Bode plot: average of 2 sweeps / unit 1");
  const divided = await decisionOf(page);
  assert.equal(divided.normalised_by, "unit 1");
  const clean = divided.result.points.filter((p) => !p.flags);
  assert.ok(clean.length >= kSteps / 2, `${clean.length} clean steps`);
  for (const p of clean) assert.ok(Math.abs(p.db) < 1e-9 && Math.abs(p.deg) < 1e-9, `divided by itself: ${JSON.stringify(p)}`);

  // The references on the sweep plot too, each in its colour, the Bode
  // plot's, every clean point; its legend entry hides one.
  const overlay = await page.evaluate(() =>
    ["lowpass-exact", "unit 1"].map((name) => {
      const k = sweepPlot.series.findIndex((s) => s.label === name);
      const onBode = bodePlot.series.find((s) => s.label === name);
      return { k, stroke: k > 0 && sweepPlot.series[k].stroke(), bode: onBode && onBode.stroke(), points: k > 0 && sweepPlot.data[k].filter((v) => v != null).length };
    }));
  const kept = divided.references.find((r) => r.name === "unit 1").points.filter((p) => !p.flags).length;
  assert.deepEqual(overlay.map((o) => o.points), [referencePoints.length, kept]);
  assert.equal(overlay[0].stroke, overlay[0].bode);
  assert.equal(overlay[1].stroke, overlay[1].bode);
  assert.notEqual(overlay[0].stroke, overlay[1].stroke);
  const entry = (await page.$$("#sweep-plot .u-legend .u-series"))[overlay[1].k];
  await entry.click();
  assert.equal(await page.evaluate((k) => sweepPlot.series[k].show, overlay[1].k), false);

  // The API's changes to the judging: what they refuse, and why.
  const api = (path) => new URL(path + (path.includes("?") ? "&" : "?") + "token=" + kToken, page.url()).href;
  // A body given as a string is sent as it stands.
  const change = async (method, path, body, headers) => {
    const text = body === undefined || typeof body === "string" ? body : JSON.stringify(body);
    const answer = await call(method, api(path), text, headers);
    return { status: answer.status, body: JSON.parse(answer.body) };
  };
  for (const [what, method, path, body, status, says] of [
    ["no average", "POST", "/api/average", { sweeps: 0 }, 400, /1 to 100 sweeps/],
    ["a count that is no number", "POST", "/api/average", { sweeps: "2" }, 400, /"sweeps": N/],
    ["a body that is no JSON", "POST", "/api/references", "name", 400, /"name": NAME/],
    ["a name taken", "POST", "/api/references", { name: "unit 1" }, 400, /named "unit 1" already/],
    ["a name too long", "POST", "/api/references", { name: "n".repeat(65) }, 400, /at most 64 bytes/],
    ["a line break", "POST", "/api/references", { name: "a\nb" }, 400, /control characters/],
    ["a blank name", "POST", "/api/references", { name: " " }, 400, /cannot be blank/],
    ["dividing by none there is", "POST", "/api/normalise", { reference: "other" }, 400, /no reference is named "other"/],
    ["dropping what it divides by", "DELETE", "/api/references/unit%201", undefined, 400, /divided by "unit 1"/],
    ["dropping none there is", "DELETE", "/api/references/other", undefined, 404, /no reference is named "other"/],
  ]) {
    const answer = await change(method, path, body);
    assert.equal(answer.status, status, what);
    assert.match(answer.body.error, says, what);
  }
  // Behind the token and the page's own origin, as every request.
  assert.equal((await call("POST", new URL("/api/average", page.url()).href, '{"sweeps": 1}')).status, 401);
  assert.equal((await change("POST", "/api/average", { sweeps: 1 }, { Origin: "http://evil.example" })).status, 403);
  assert.equal((await change("DELETE", "/api/references/unit%201", undefined, { Origin: "http://evil.example" })).status, 403);

  // Back to no divisor and dropped by its URL-encoded name; then references
  // up to the bound, and one more refused.
  assert.equal((await change("POST", "/api/normalise", { reference: null })).body.normalised_by, null);
  const dropped = await change("DELETE", "/api/references/" + encodeURIComponent(kOddName));
  assert.equal(dropped.status, 200);
  assert.deepEqual(dropped.body.references.map((r) => r.name), ["lowpass-exact", "unit 1"]);
  for (let n = 2; n < 16; n++) assert.equal((await change("POST", "/api/references", { name: `unit ${n + 1}` })).status, 200);
  const beyond = await change("POST", "/api/references", { name: "unit 17" });
  assert.equal(beyond.status, 400);
  assert.match(beyond.body.error, /16 references are kept already/);
  await waitFor("16 references on the sweep plot", () => page.evaluate(() => sweepPlot.series.length === 3 + 16));
}, (page) => setAverage(page, 2));

await exitOnFailure(async () => {
  try {
    await Promise.all([passing(), failing()]);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
