// The host's own measurements from /api/analysis: the figures of the latest
// scope frame with the spectrum they come from, and the Bode plot (amplitude
// and phase against frequency) of the last sweep. Loaded after panel.js,
// whose withToken, fitWidth, fieldList, spectrumOptions, levelDbfs and
// setKeepingZoom it uses.
"use strict";

// A figure the analyser left out (null: it would mean nothing, the note says
// why) shows as "–".
function figure(value, digits, unit) {
  return value == null ? "–" : value.toFixed(digits) + (unit ? " " + unit : "");
}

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

// Draws, under the series, a band of +-2 standard deviations about each of
// `bands`: {series, sigma: () => the deviations per point, fill}. A step
// without a figure breaks the band.
function uncertaintyBands(bands) {
  function draw(u) {
    const xs = u.data[0];
    const ctx = u.ctx;
    ctx.save();
    for (const band of bands) {
      const ys = u.data[band.series], sigma = band.sigma(), scale = u.series[band.series].scale;
      ctx.fillStyle = band.fill;
      for (let i = 0; i < xs.length; ) {
        if (ys[i] == null || sigma[i] == null) {
          i++;
          continue;
        }
        let end = i;
        while (end + 1 < xs.length && ys[end + 1] != null && sigma[end + 1] != null) end++;
        ctx.beginPath();
        for (let k = i; k <= end; k++) ctx.lineTo(u.valToPos(xs[k], "x", true), u.valToPos(ys[k] + 2 * sigma[k], scale, true));
        for (let k = end; k >= i; k--) ctx.lineTo(u.valToPos(xs[k], "x", true), u.valToPos(ys[k] - 2 * sigma[k], scale, true));
        ctx.closePath();
        ctx.fill();
        i = end + 1;
      }
    }
    ctx.restore();
  }
  return { hooks: { drawAxes: [draw] } };
}

const bodeElement = document.getElementById("bode-plot");
const degrees = (u, v) => (v == null ? "–" : v.toFixed(1) + "°");
const decibels = (u, v) => (v == null ? "–" : v.toFixed(2) + " dB");
// Flagged steps: their points only, hollow.
const flaggedPoints = (stroke) => ({ stroke, width: 1, paths: () => null, points: { show: true, size: 7, fill: "#fff" } });
let bodeSigma = { db: [], deg: [] };
const bodePlot = new uPlot(
  {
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
    series: [
      { label: "frequency", value: (u, v) => (v == null ? "–" : v.toFixed(1) + " Hz") },
      { label: "amplitude ±2σ", scale: "db", stroke: "#26c", points: { show: true, size: 4 }, value: decibels },
      { label: "phase ±2σ", scale: "deg", stroke: "#c33", points: { show: true, size: 4 }, value: degrees },
      { label: "amplitude, flagged", scale: "db", value: decibels, ...flaggedPoints("#26c") },
      { label: "phase, flagged", scale: "deg", value: degrees, ...flaggedPoints("#c33") },
    ],
    plugins: [
      uncertaintyBands([
        { series: 1, sigma: () => bodeSigma.db, fill: "rgba(34, 102, 204, 0.18)" },
        { series: 2, sigma: () => bodeSigma.deg, fill: "rgba(204, 51, 51, 0.18)" },
      ]),
    ],
  },
  [[], [], [], [], []],
  bodeElement,
);

function showBode(sweep) {
  const note = document.getElementById("bode-note");
  if (!sweep) {
    note.textContent = "no sweep yet";
    return;
  }
  const steps = sweep.steps.filter((s) => s.generator_hz != null);
  const clean = steps.map((s) => !s.flags);
  const when = (keep, values) => values.map((v, i) => (keep(i) ? v : null));
  const amplitudes = steps.map((s) => s.amplitude_db);
  const phases = unwrap(steps.map((s) => s.phase_deg), clean);
  bodeSigma = {
    db: when((i) => clean[i], steps.map((s) => s.amplitude_sigma_db)),
    deg: when((i) => clean[i], steps.map((s) => s.phase_sigma_deg)),
  };
  bodePlot.setData([
    steps.map((s) => s.generator_hz),
    when((i) => clean[i], amplitudes),
    when((i) => clean[i], phases),
    when((i) => !clean[i], amplitudes),
    when((i) => !clean[i], phases),
  ]);
  const flagged = steps.filter((s) => s.flags);
  const words = [...new Set(flagged.flatMap((s) => s.flags.split(";")))].join(", ");
  note.textContent =
    (sweep.phase
      ? "Phase against the generator's, which restarts at phase 0 before every step's frame."
      : "No phase: " + sweep.note + ". The phase needs the swept-sine generator mode and the scope.") +
    (flagged.length ? ` ${flagged.length} of ${steps.length} steps flagged (${words}): hollow points.` : "");
  bodeElement.dataset.steps = String(steps.length);
  bodeElement.dataset.flagged = String(flagged.length);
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
      showBode(analysis.sweep);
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
