// The host's own measurements from /api/analysis: the figures of the latest
// scope frame, and the Bode plot (amplitude and phase against frequency) of
// the last sweep. Loaded after panel.js, whose withToken, fitWidth and fieldList it uses.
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
}

// Phases taken on from step to step across +-180 degrees, so that a response
// that turns through -180 degrees (the low-pass) shows as one curve.
function unwrap(phases) {
  let previous = null;
  return phases.map((phase) => {
    if (phase == null) return null;
    if (previous != null) {
      while (phase - previous > 180) phase -= 360;
      while (phase - previous < -180) phase += 360;
    }
    previous = phase;
    return phase;
  });
}

const bodeElement = document.getElementById("bode-plot");
const degrees = (u, v) => (v == null ? "–" : v.toFixed(1) + "°");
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
      { label: "amplitude", scale: "db", stroke: "#26c", points: { show: true, size: 4 },
        value: (u, v) => (v == null ? "–" : v.toFixed(2) + " dB") },
      { label: "phase", scale: "deg", stroke: "#c33", points: { show: true, size: 4 }, value: degrees },
    ],
  },
  [[], [], []],
  bodeElement,
);

function showBode(sweep) {
  const note = document.getElementById("bode-note");
  if (!sweep) {
    note.textContent = "no sweep yet";
    return;
  }
  const steps = sweep.steps.filter((s) => s.generator_hz != null);
  // A phase the noise leaves uncertain by more than 20 degrees is left out.
  const phases = unwrap(steps.map((s) => (s.phase_sigma_deg != null && s.phase_sigma_deg <= 20 ? s.phase_deg : null)));
  bodePlot.setData([steps.map((s) => s.generator_hz), steps.map((s) => s.amplitude_db), phases]);
  note.textContent = sweep.phase
    ? "Phase against the generator's, which restarts at phase 0 before every step's frame."
    : "No phase: " + sweep.note + ". The phase needs the swept-sine generator mode and the scope.";
  bodeElement.dataset.steps = String(steps.length);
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

fitWidth(bodeElement, () => bodePlot);
refreshAnalysis();
