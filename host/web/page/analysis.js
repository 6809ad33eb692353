// The host's own measurements from /api/analysis: the figures of the latest
// scope frame with the spectrum they come from, and the Bode plot (amplitude
// and phase against frequency) of the last sweep, and the judging's controls.
// Loaded after panel.js, whose withToken, failureOf, fitWidth, fieldList,
// spectrumOptions, levelDbfs, setKeepingZoom, onOneAxis, referenceColour and
// showSweepReferences it uses.
"use strict";

// A figure the analyser left out (null: it would mean nothing, the note says
// why) shows as "–".
function figure(value, digits, unit) {
  return value == null ? "–" : fixed(value, digits) + (unit ? " " + unit : "");
}

// Without the "-" of a negative that rounds to 0.
const fixed = (value, digits) => (Math.abs(value) < 0.5 * 10 ** -digits ? 0 : value).toFixed(digits);

// One figure in two units, or a single "–".
function inTwoUnits(first, second) {
  return first === "–" && second === "–" ? "–" : `${first}, ${second}`;
}

const dbfs = (counts) => (counts == null ? null : 20 * Math.log10(counts / 32767));

const FIGURES = [
  ["frame", "from frame", (s) => `${s.frame} at ${s.time_s.toFixed(3)} s, decimation ${s.decimation}:1`],
  ["flags", "quality", (s) => (s.flags ? s.flags.split(";").join(", ") : "clean")],
  ["frequency", "frequency", (s) => figure(s.frequency_hz, 3, "Hz")],
  ["fundamental", "fundamental",
    (s) => inTwoUnits(figure(s.fundamental, 1, "counts"), figure(dbfs(s.fundamental), 2, "dB FS"))],
  ["rms", "RMS", (s) => inTwoUnits(figure(s.rms, 1, "counts"), figure(s.rms_dbfs, 2, "dB FS"))],
  ["thd", "THD (2nd to 5th)", (s) => inTwoUnits(figure(s.thd_db, 1, "dB"), figure(s.thd_percent, 4, "%"))],
  ["thdn", "THD+N", (s) => inTwoUnits(figure(s.thdn_db, 1, "dB"), figure(s.thdn_percent, 4, "%"))],
  ["snr", "SNR", (s) => figure(s.snr_db, 1, "dB")],
  ["sinad", "SINAD", (s) => figure(s.sinad_db, 1, "dB")],
  ["enob", "ENOB", (s) => figure(s.enob_bits, 2, "bits")],
];

fieldList(document.getElementById("figures"), FIGURES, "figure-");

function showFigures(scope) {
  for (const [id, , format] of FIGURES)
    document.getElementById("figure-" + id).textContent = scope ? format(scope) : "–";
  document.getElementById("figures-note").textContent = scope ? scope.note : "no scope frame yet";
  showHostSpectrum(scope);
}

// The windowed spectrum of the scope frame the figures come from, down to
// below the converter's noise (the board's own spectrum stops near -70 dB FS),
// with the fundamental ("f") and the harmonics counted in THD marked where
// they land.
const hostSpectrumElement = document.getElementById("host-spectrum-plot");
const HARMONIC_COLOUR = "#d33";
let hostHarmonics = [];
const harmonicLabel = (h) => (h.n === 1 ? "f" : String(h.n));

function harmonicMarkers() {
  function draw(u) {
    const ctx = u.ctx, px = devicePixelRatio;
    ctx.save();
    ctx.fillStyle = HARMONIC_COLOUR;
    ctx.font = `${11 * px}px sans-serif`;
    ctx.textAlign = "center";
    for (const h of hostHarmonics) {
      const x = u.valToPos(h.hz, "x", true), y = u.valToPos(h.db_fs, "y", true);
      ctx.beginPath();
      ctx.arc(x, y, 4 * px, 0, 2 * Math.PI);
      ctx.fill();
      ctx.fillText(harmonicLabel(h), x, y - 7 * px);
    }
    ctx.restore();
  }
  return { hooks: { draw: [draw] } };
}

const hostSpectrumPlot = new uPlot(
  spectrumOptions(
    "Spectrum the figures come from (Blackman-Harris)",
    hostSpectrumElement,
    -140,
    [{ label: "level", stroke: "#26c", value: levelDbfs }],
    [harmonicMarkers()],
  ),
  [[], []],
  hostSpectrumElement,
);

function showHostSpectrum(scope) {
  const spectrum = scope ? scope.spectrum : null;
  document.getElementById("host-spectrum-title").textContent = scope ? `Host spectrum of frame ${scope.frame}` : "Host spectrum";
  hostHarmonics = spectrum ? spectrum.harmonics : [];
  setKeepingZoom(hostSpectrumPlot, spectrum ? [spectrum.db_fs.map((v, k) => k * spectrum.bin_hz), spectrum.db_fs] : [[], []]);
  let lines = "";
  if (scope && !spectrum) lines = "no spectrum: every sample of the frame is the same";
  else if (hostHarmonics.length)
    lines = hostHarmonics.map((h) => `${harmonicLabel(h)} ${h.hz.toFixed(1)} Hz ${h.db_fs.toFixed(1)}`).join(" · ") + " dB FS";
  else if (spectrum) lines = "no tone marked";
  document.getElementById("host-spectrum-lines").textContent = lines;
}

// Phases taken on from step to step across +-180 degrees, so that a response
// that turns through -180 degrees (the low-pass) shows as one curve. Only
// the clean steps carry the curve on; a flagged one is shown where it lies
// nearest the curve so far.
function unwrap(phases, clean) {
  let previous = null;
  return phases.map((phase, i) => {
    if (phase == null) return null;
    if (previous != null) {
      while (phase - previous > 180) phase -= 360;
      while (phase - previous < -180) phase += 360;
    }
    if (clean[i]) previous = phase;
    return phase;
  });
}

// Drawing under the series stays inside the plot's area.
function clipToPlot(u) {
  u.ctx.beginPath();
  u.ctx.rect(u.bbox.left, u.bbox.top, u.bbox.width, u.bbox.height);
  u.ctx.clip();
}

// Fills between `upper` and `lower` (values of `scale`, a null one the plot's
// top or bottom edge) over the frequencies `xs`.
function fillBetween(u, scale, xs, upper, lower) {
  const ctx = u.ctx, x = (k) => u.valToPos(xs[k], "x", true);
  const y = (v, edge) => (v == null ? edge : u.valToPos(v, scale, true));
  ctx.beginPath();
  for (let k = 0; k < xs.length; k++) ctx.lineTo(x(k), y(upper[k], u.bbox.top));
  for (let k = xs.length - 1; k >= 0; k--) ctx.lineTo(x(k), y(lower[k], u.bbox.top + u.bbox.height));
  ctx.closePath();
  ctx.fill();
}

// Draws, under the series, a band of +-2 standard deviations about each of
// `bands`: {series, sigma: () => the deviations per point, fill}. A step
// without a figure breaks the band; other responses' points are passed over.
function uncertaintyBands(bands) {
  function draw(u) {
    const xs = u.data[0];
    u.ctx.save();
    clipToPlot(u);
    for (const band of bands) {
      const ys = u.data[band.series], sigma = band.sigma(), scale = u.series[band.series].scale;
      u.ctx.fillStyle = band.fill;
      let run = [];
      for (let i = 0; i <= xs.length; i++) {
        if (i < xs.length && ys[i] === undefined) continue;
        if (i < xs.length && ys[i] !== null && sigma[i] != null) {
          run.push(i);
          continue;
        }
        if (run.length)
          fillBetween(u, scale, run.map((k) => xs[k]), run.map((k) => ys[k] + 2 * sigma[k]), run.map((k) => ys[k] - 2 * sigma[k]));
        run = [];
      }
    }
    u.ctx.restore();
  }
  return { hooks: { drawAxes: [draw] } };
}

// The limit mask, shaded between its limits over the steps it tests: runs of
// {hz, lower, upper} (null: no limit) from maskRuns, in dB and in degrees.
const MASK_FILL = { db: "rgba(230, 160, 0, 0.2)", deg: "rgba(150, 80, 200, 0.12)" };
const MASK_EDGE = { db: "rgba(170, 110, 0, 0.8)", deg: "rgba(120, 50, 170, 0.7)" };
let bodeMask = { db: [], deg: [] };
function maskBand() {
  function draw(u) {
    const ctx = u.ctx;
    ctx.save();
    clipToPlot(u);
    ctx.lineWidth = devicePixelRatio;
    for (const scale of ["db", "deg"]) {
      ctx.fillStyle = MASK_FILL[scale];
      ctx.strokeStyle = MASK_EDGE[scale];
      ctx.setLineDash(scale === "deg" ? [6 * devicePixelRatio, 3 * devicePixelRatio] : []);
      for (const run of bodeMask[scale]) {
        fillBetween(u, scale, run.hz, run.upper, run.lower);
        for (const limit of [run.upper, run.lower]) {
          ctx.beginPath();
          let drawing = false;  // a step without this limit breaks its line
          run.hz.forEach((hz, k) => {
            if (limit[k] != null) {
              const x = u.valToPos(hz, "x", true), y = u.valToPos(limit[k], scale, true);
              drawing ? ctx.lineTo(x, y) : ctx.moveTo(x, y);
            }
            drawing = limit[k] != null;
          });
          ctx.stroke();
        }
      }
    }
    ctx.restore();
  }
  return { hooks: { drawAxes: [draw] } };
}

// The verdict's limits in `unit` ("db" or "deg") at each tested step, on the
// response as measured (a relative mask's limits plus what they are taken
// against there), in runs of neighbouring steps of `points`. The mask
// compares a phase in the turn nearest its limits, and the plot's phases
// (`phases`) are unwrapped: phase limits are drawn in the turn of the phase
// shown at their step (of the last step with one, where it has none).
function maskRuns(verdict, points, unit, phases) {
  const index = new Map(points.map((p, i) => [p.hz, i]));
  const runs = [];
  let previous = null, turn = 0;
  for (const step of verdict ? verdict.steps : []) {
    const i = index.get(step.hz), lower = step["lower_" + unit], upper = step["upper_" + unit];
    if (lower == null && upper == null) {
      previous = null;
      continue;
    }
    const offset = step["offset_" + unit];
    if (unit === "deg" && phases[i] != null) {
      const middle = lower != null && upper != null ? (lower + upper) / 2 : lower ?? upper;
      turn = 360 * Math.round((phases[i] - middle - offset) / 360);
    }
    if (previous == null || i !== previous + 1) runs.push({ hz: [], lower: [], upper: [] });
    const run = runs.at(-1), onResponse = (limit) => (limit == null ? null : limit + offset + turn);
    run.hz.push(step.hz);
    run.lower.push(onResponse(lower));
    run.upper.push(onResponse(upper));
    previous = i;
  }
  return runs;
}

const bodeElement = document.getElementById("bode-plot");
const degrees = (u, v) => (v == null ? "–" : v.toFixed(1) + "°");
const decibels = (u, v) => (v == null ? "–" : v.toFixed(2) + " dB");
// Points alone, without a line: hollow for flagged steps, filled red for steps outside the mask.
const pointsOnly = (stroke, size, fill) => ({ stroke, width: 1, paths: () => null, points: { show: true, size, fill } });
const OUTSIDE = "#e00";
let bodeSigma = { db: [], deg: [] };

// The plot's series: the result's (the columns of showBode, in order), then
// each reference's amplitude and, where it has one, its phase, in a colour
// of its own.
function bodeOptions(references) {
  const series = [
    { label: "frequency", value: (u, v) => (v == null ? "–" : v.toFixed(1) + " Hz") },
    { label: "amplitude ±2σ", scale: "db", stroke: "#26c", points: { show: true, size: 4 }, value: decibels },
    { label: "phase ±2σ", scale: "deg", stroke: "#c33", points: { show: true, size: 4 }, value: degrees },
    { label: "amplitude, flagged", scale: "db", value: decibels, ...pointsOnly("#26c", 7, "#fff") },
    { label: "phase, flagged", scale: "deg", value: degrees, ...pointsOnly("#c33", 7, "#fff") },
    { label: "outside the mask", scale: "db", value: decibels, ...pointsOnly(OUTSIDE, 9, OUTSIDE) },
    { label: "phase outside the mask", scale: "deg", value: degrees, ...pointsOnly(OUTSIDE, 9, OUTSIDE) },
  ];
  references.forEach((reference, k) => {
    const stroke = referenceColour(k);
    series.push({ label: reference.name, scale: "db", stroke, width: 3, value: decibels });
    if (hasPhase(reference.points))
      series.push({ label: reference.name + ", phase", scale: "deg", stroke, width: 3, dash: [8, 4], value: degrees });
  });
  return {
    title: "Fitted response: amplitude against the generator's level, phase",
    width: bodeElement.clientWidth,
    height: 280,
    scales: {
      x: { time: false, distr: 3, range: [40, 15900] },
      db: { auto: true },
      deg: { range: (u, min, max) => [Math.floor(min / 90) * 90, Math.ceil(max / 90) * 90] },
    },
    axes: [
      { label: "frequency (Hz)" },
      { label: "amplitude (dB)", scale: "db", size: 60 },
      { label: "phase (degrees)", scale: "deg", side: 1, size: 60, grid: { show: false }, incrs: [45, 90, 180] },
    ],
    series,
    plugins: [
      maskBand(),
      uncertaintyBands([
        { series: 1, sigma: () => bodeSigma.db, fill: "rgba(34, 102, 204, 0.18)" },
        { series: 2, sigma: () => bodeSigma.deg, fill: "rgba(204, 51, 51, 0.18)" },
      ]),
    ],
  };
}

const hasPhase = (points) => points.some((p) => p.deg != null);
function newBodePlot(references) {
  const options = bodeOptions(references);
  return new uPlot(options, options.series.map(() => []), bodeElement);
}
let bodePlot = newBodePlot([]);
let bodeReferences = "[]";  // the names of the references plotted

// A sweep's fitted steps in the form of a judged response's points.
const sweepPoints = (sweep) =>
  sweep.steps
    .filter((s) => s.generator_hz != null)
    .map((s) => ({
      hz: s.generator_hz, db: s.amplitude_db, deg: s.phase_deg,
      sigma_db: s.amplitude_sigma_db, sigma_deg: s.phase_sigma_deg, flags: s.flags,
    }));

// The Bode plot shows the judged result where sweeps are judged (averaged,
// divided by a reference: named so), else the last sweep, with the
// references, the mask and its violations.
function showBode(sweep, decision) {
  const note = document.getElementById("bode-note");
  const result = decision && decision.result;
  document.getElementById("bode-title").textContent = result ? `Bode plot: ${result.name}` : "Bode plot";
  const references = decision ? decision.references : [];
  const names = JSON.stringify(references.map((r) => r.name));
  if (names !== bodeReferences) {
    bodeReferences = names;
    bodePlot.destroy();
    bodePlot = newBodePlot(references);
  }
  if (!sweep && !result) {
    note.textContent = "no sweep yet";
    return;
  }
  const points = result ? result.points : sweepPoints(sweep);
  const clean = points.map((p) => !p.flags);
  const when = (keep, values) => values.map((v, i) => (keep(i) ? v : null));
  const amplitudes = points.map((p) => p.db);
  const phases = unwrap(points.map((p) => p.deg), clean);
  const verdict = decision && decision.verdict;
  const outside = (unit) => new Set(verdict ? verdict.violations.filter((v) => ("value_" + unit) in v).map((v) => v.hz) : []);
  const outsideDb = outside("db"), outsideDeg = outside("deg");
  bodeMask = { db: maskRuns(verdict, points, "db"), deg: maskRuns(verdict, points, "deg", phases) };
  const referenceTables = references.map((r) => {
    const kept = r.points.map((p) => !p.flags);
    const hz = r.points.map((p) => p.hz), db = when((i) => kept[i], r.points.map((p) => p.db));
    return hasPhase(r.points) ? [hz, db, when((i) => kept[i], unwrap(r.points.map((p) => p.deg), kept))] : [hz, db];
  });
  const [hz, ...columns] = onOneAxis([
    [
      points.map((p) => p.hz),
      when((i) => clean[i], amplitudes),
      when((i) => clean[i], phases),
      when((i) => !clean[i], amplitudes),
      when((i) => !clean[i], phases),
      when((i) => outsideDb.has(points[i].hz), amplitudes),
      when((i) => outsideDeg.has(points[i].hz), phases),
      when((i) => clean[i], points.map((p) => p.sigma_db)),
      when((i) => clean[i], points.map((p) => p.sigma_deg)),
    ],
    ...referenceTables,
  ]);
  const [sigmaDb, sigmaDeg] = columns.splice(6, 2);
  bodeSigma = { db: sigmaDb, deg: sigmaDeg };
  bodePlot.setData([hz, ...columns]);
  const flagged = points.filter((p) => p.flags);
  const words = [...new Set(flagged.flatMap((p) => p.flags.split(";")))].join(", ");
  const phaseNote = !sweep || sweep.phase
    ? "Phase against the generator's, which restarts at phase 0 before every step's frame."
    : "No phase: " + sweep.note + ". The phase needs the swept-sine generator mode and the scope.";
  note.textContent = phaseNote + (flagged.length ? ` ${flagged.length} of ${points.length} steps flagged (${words}): hollow points.` : "");
  bodeElement.dataset.steps = String(points.length);
  bodeElement.dataset.flagged = String(flagged.length);
}

// One figure with its standard deviation, where it has one.
function withSigma(value, sigma, digits, unit) {
  if (value == null || sigma == null) return figure(value, digits, unit);
  return `${fixed(value, digits)} ± ${sigma.toFixed(digits)}${unit ? " " + unit : ""}`;
}

const MARKERS = [
  ["peak", "peak", (m) => m.peak_hz == null ? "–" : `${figure(m.peak_hz, 1, "Hz")}, ${withSigma(m.peak_db, m.peak_db_sigma, 2, "dB")}`],
  ["reference", "-3 dB below",
    (m) => (m.minus_3db_reference ? `the ${m.minus_3db_reference}, ${withSigma(m.minus_3db_reference_db, m.minus_3db_reference_db_sigma, 2, "dB")}` : "–")],
  ["low", "lower -3 dB", (m) => withSigma(m.minus_3db_low_hz, m.minus_3db_low_hz_sigma, 1, "Hz")],
  ["high", "upper -3 dB", (m) => withSigma(m.minus_3db_high_hz, m.minus_3db_high_hz_sigma, 1, "Hz")],
  ["bandwidth", "bandwidth", (m) => withSigma(m.bandwidth_hz, m.bandwidth_hz_sigma, 1, "Hz")],
  ["centre", "centre", (m) => withSigma(m.centre_hz, m.centre_hz_sigma, 1, "Hz")],
  ["q", "Q", (m) => withSigma(m.q, m.q_sigma, 2, "")],
];

fieldList(document.getElementById("markers"), MARKERS, "marker-");

// Beside the Bode plot, where sweeps are judged: the verdict of the mask,
// large, the markers and the result's downloads.
function showDecision(decision) {
  document.getElementById("decision").hidden = !decision;
  if (!decision) return;
  const verdict = decision.verdict, shown = document.getElementById("verdict");
  document.getElementById("verdict-box").hidden = !decision.mask;
  shown.textContent = verdict ? verdict.verdict.toUpperCase() : "–";
  shown.className = "verdict " + (verdict ? verdict.verdict.replace(" ", "-") : "none");
  let margin = "";
  if (verdict && verdict.worst_margin_db != null)
    margin = `worst margin ${verdict.worst_margin_db.toFixed(2)} dB at ${verdict.worst_margin_hz.toFixed(1)} Hz`;
  if (verdict && verdict.worst_phase_margin_deg != null)
    margin += `${margin ? "; " : ""}${verdict.worst_phase_margin_deg.toFixed(1)}° at ${verdict.worst_phase_margin_hz.toFixed(1)} Hz`;
  if (verdict && verdict.violations.length) margin += ` (${verdict.violations.length} outside: red points)`;
  document.getElementById("verdict-margin").textContent = margin;
  document.getElementById("verdict-reason").textContent = verdict ? verdict.reason : "no sweep judged yet";
  // The mask's file by its name, its whole path at the pointer.
  const mask = document.getElementById("verdict-mask");
  mask.textContent = decision.mask ? `mask ${decision.mask.name.split("/").pop()}` : "";
  mask.title = decision.mask ? `${decision.mask.name}, SHA-256 ${decision.mask.sha256}` : "";
  const markers = decision.markers;
  for (const [id, , format] of MARKERS) document.getElementById("marker-" + id).textContent = markers ? format(markers) : "–";
  document.getElementById("markers-note").textContent = markers ? markers.note : "no sweep judged yet";
  for (const format of ["frd", "csv"])
    document.getElementById("download-result-" + format).href = withToken(`/api/export?what=result&format=${format}`);
  document.getElementById("result-downloads").hidden = !decision.result;
}

// The judging's controls: the sweeps averaged, the reference the result is
// divided by, the result kept as a reference and the references to drop.
// Each change is made by the panel before it answers; the page then shows
// what it made, a refusal beside the controls.
const judgingMessage = document.getElementById("judging-message");
const averageCount = document.getElementById("average-count");
const normaliseBy = document.getElementById("normalise-by");
const keepName = document.getElementById("keep-name");

function changeJudging(method, path, body) {
  judgingMessage.textContent = "";
  const init = { method, headers: { "Content-Type": "application/json" }, body: body && JSON.stringify(body) };
  return fetch(withToken(path), init)
    .then(failureOf)
    .then((failure) => {
      judgingMessage.textContent = failure;
      refreshAnalysis();
      return !failure;
    })
    .catch((error) => (judgingMessage.textContent = "not changed: " + error.message));
}

document.getElementById("average-form").addEventListener("submit", (event) => {
  event.preventDefault();
  changeJudging("POST", "/api/average", { sweeps: Number(averageCount.value) });
});
normaliseBy.addEventListener("change", () =>
  changeJudging("POST", "/api/normalise", { reference: normaliseBy.value === "" ? null : normaliseBy.value }));
document.getElementById("keep-form").addEventListener("submit", (event) => {
  event.preventDefault();
  changeJudging("POST", "/api/references", { name: keepName.value }).then((kept) => kept && (keepName.value = ""));
});

// The controls as the judging stands; a field being typed in is left alone.
function showJudging(decision) {
  if (document.activeElement !== averageCount) averageCount.value = String(decision.average);
  const names = decision.references.map((r) => r.name);
  const options = ["", ...names];
  if (JSON.stringify([...normaliseBy.options].map((o) => o.value)) !== JSON.stringify(options)) {
    normaliseBy.replaceChildren(...options.map((name) => new Option(name === "" ? "none" : name, name)));
    const list = document.getElementById("reference-list");
    list.replaceChildren(...names.map((name) => {
      const item = document.createElement("li"), drop = document.createElement("button");
      drop.type = "button";
      drop.textContent = "drop";
      drop.title = `drop the reference ${name}`;
      drop.addEventListener("click", () => changeJudging("DELETE", "/api/references/" + encodeURIComponent(name)));
      item.append(name, drop);
      return item;
    }));
  }
  normaliseBy.value = decision.normalised_by ?? "";
}

// One request at a time; a change while one runs asks again when it ends.
let analysisBusy = false, analysisAgain = false;
function refreshAnalysis() {
  if (analysisBusy) {
    analysisAgain = true;
    return;
  }
  analysisBusy = true;
  fetch(withToken("/api/analysis"))
    .then((response) => (response.ok ? response.json() : null))
    .then((analysis) => {
      if (!analysis) return;
      showFigures(analysis.scope);
      showBode(analysis.sweep, analysis.decision);
      showDecision(analysis.decision);
      if (analysis.decision) showJudging(analysis.decision);
      showSweepReferences(analysis.decision ? analysis.decision.references : []);
    })
    .catch(() => {})
    .finally(() => {
      analysisBusy = false;
      if (analysisAgain) {
        analysisAgain = false;
        refreshAnalysis();
      }
    });
}

fitWidth(hostSpectrumElement, () => hostSpectrumPlot);
fitWidth(bodeElement, () => bodePlot);
refreshAnalysis();
