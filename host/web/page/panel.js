// The web panel: the live screen, keys to the panel, readouts with units,
// and the frame and sweep plotted with uPlot. Everything comes over one
// WebSocket from the program; the page keeps no state of its own beyond
// what it shows.
"use strict";

const token = new URLSearchParams(location.search).get("token");
const withToken = (path) => (token ? path + (path.includes("?") ? "&" : "?") + "token=" + encodeURIComponent(token) : path);

// The twenty commands of the panel, as key-script tokens.
const COMMANDS = [
  ["F1", "F1", "tone frequency up by 41 %"],
  ["F2", "F2", "tone frequency down by 41 %"],
  ["F3", "F3", "level up by 6 dB"],
  ["F4", "F4", "level down by 6 dB"],
  ["F5", "F5", "scope, spectrum, spectrum with maximum hold, split screen"],
  ["F6", "F6", "prompt for the tone frequency"],
  ["F7", "F7", "prompt for the output attenuation in dB"],
  ["F8", "F8", "prompt for the steps per sweep, then sweep"],
  ["F9", "F9", "prompt for the decimation (1 to 100)"],
  ["F10", "F10", "generator, in turn: swept sine, tone, loopback"],
  ["Tab", "Tab", "pause until the next key"],
  ["Space", "Space", "reset the spectrum maxima"],
  ["f", "f", "maximum hold on / off"],
  ["+", "+", "system delay +1 sample"],
  ["-", "-", "system delay -1 sample"],
  ["*", "*", "system delay +15 samples"],
  ["/", "/", "system delay -15 samples"],
  ["?", "?", "help screen"],
  ["h", "h", "help screen"],
  ["H", "H", "help screen"],
];

// Browser keys the panel takes, by KeyboardEvent.key.
const NAMED_KEYS = {
  F1: "F1", F2: "F2", F3: "F3", F4: "F4", F5: "F5", F6: "F6", F7: "F7", F8: "F8", F9: "F9", F10: "F10",
  Tab: "Tab", " ": "Space", Enter: "Enter", Escape: "Esc", Backspace: "Backspace",
  ArrowUp: "Up", ArrowDown: "Down", ArrowLeft: "Left", ArrowRight: "Right",
};

const READOUTS = [
  ["tone", "tone frequency", (s) => num(s.tone_hz, 0, "Hz")],
  ["level", "level", (s) => (s.level ? `${s.level.hex} hex, ${num(s.level.db, 1, "dB FS")}` : "–")],
  ["attenuation", "attenuation", (s) => num(s.attenuation_db, 1, "dB")],
  ["frames", "frames shown", (s) => num(s.frames_shown, 0, "")],
  ["errors", "link errors", (s) => num(s.link_errors, 0, "")],
  ["measured", "measured frequency", (s) => num(s.measured_hz, 0, "Hz")],
  ["decimation", "decimation", (s) => (s.decimation == null ? "–" : `${s.decimation}:1`)],
  ["span", "span", (s) => num(s.span_hz, 0, "Hz")],
  ["delay", "system delay", (s) => (s.system_delay == null ? "– (swept sine only)" : num(s.system_delay, 0, "samples"))],
  ["generator", "generator mode", (s) => s.generator_mode],
  ["display", "display mode", (s) => s.display_mode],
  ["sweep", "sweep", (s) => (s.sweep.running ? `step ${s.sweep.step} of ${s.sweep.steps}` : s.sweep.results ? "done" : "none yet")],
  ["line", "line", (s) => s.line.name + (s.line.state ? ` (${s.line.state})` : "")],
  ["received", "frames received", (s) => num(s.frames_received, 0, "")],
];

function num(value, digits, unit) {
  if (value == null) return "–";
  return value.toFixed(digits) + (unit ? " " + unit : "");
}

// --- the screen ---

const canvas = document.getElementById("screen");
const context = canvas.getContext("2d");
let picture = null;

function drawScreen(buffer) {
  const view = new DataView(buffer);
  if (view.getUint8(0) !== 0x53 || view.getUint8(1) !== 1) return;
  const width = view.getUint16(2, true), height = view.getUint16(4, true);
  const bits = view.getUint8(6), colours = view.getUint8(7);
  let at = 8;
  const palette = [];
  for (let i = 0; i < colours; i++, at += 3) palette.push([view.getUint8(at), view.getUint8(at + 1), view.getUint8(at + 2)]);
  if (!picture || picture.width !== width || picture.height !== height) {
    canvas.width = width;
    canvas.height = height;
    picture = context.createImageData(width, height);
  }
  const rows = view.getUint16(at, true);
  at += 2;
  const perByte = 8 / bits, mask = (1 << bits) - 1, rowBytes = Math.ceil(width / perByte);
  const pixels = picture.data;
  for (let r = 0; r < rows; r++) {
    const y = view.getUint16(at, true);
    at += 2;
    for (let x = 0; x < width; x++) {
      const byte = view.getUint8(at + Math.floor(x / perByte));
      const index = (byte >> (8 - bits * ((x % perByte) + 1))) & mask;
      const colour = palette[index] || [0, 0, 0];
      const p = (y * width + x) * 4;
      pixels[p] = colour[0];
      pixels[p + 1] = colour[1];
      pixels[p + 2] = colour[2];
      pixels[p + 3] = 255;
    }
    at += rowBytes;
  }
  context.putImageData(picture, 0, 0);
  canvas.dataset.updates = String(Number(canvas.dataset.updates || 0) + 1);
}

// --- keys ---

let socket = null;
const message = document.getElementById("message");

// The message area: a refusal or failure, or (`info`) what an action did.
function showMessage(text, info = false) {
  message.textContent = text;
  message.classList.toggle("info", info);
}

// What an answer of the API says went wrong, or "" when it went right.
async function failureOf(response) {
  if (response.ok) return "";
  const body = await response.json().catch(() => null);
  return (body && body.error) || `${response.status} ${response.statusText}`;
}

// Keys go over the WebSocket, which answers a refusal with an error message;
// while it reconnects they are posted instead.
function sendKeys(script) {
  showMessage("");
  if (socket && socket.readyState === WebSocket.OPEN) return socket.send(JSON.stringify({ keys: script }));
  fetch(withToken("/api/keys"), { method: "POST", body: script })
    .then(failureOf)
    .then((failure) => failure && showMessage("keys refused: " + failure))
    .catch((error) => showMessage("keys not sent: " + error.message));
}

canvas.addEventListener("keydown", (event) => {
  if (event.ctrlKey || event.altKey || event.metaKey) return;
  let script = NAMED_KEYS[event.key];
  // A single printable character is its own token; the quote would open a text.
  if (!script && event.key.length === 1 && event.key !== '"') script = event.key;
  if (!script) return;
  event.preventDefault();  // F5 would reload, F1 open help, Tab leave the panel
  sendKeys(script);
});
canvas.addEventListener("click", () => canvas.focus());

const commands = document.getElementById("commands");
for (const [label, script, does] of COMMANDS) {
  const button = document.createElement("button");
  button.type = "button";
  button.dataset.key = script;
  button.title = does;
  button.innerHTML = `<kbd></kbd><span></span>`;
  button.querySelector("kbd").textContent = label;
  button.querySelector("span").textContent = does;
  button.addEventListener("click", () => {
    sendKeys(script);
    canvas.focus();
  });
  commands.appendChild(button);
}

// --- what the panel waits for, and the key scripts ---

const promptBox = document.getElementById("prompt-box");
const promptText = document.getElementById("prompt-text");
const keyWait = document.getElementById("key-wait");
let shownPrompt = null, shownKeyError = "";

promptBox.addEventListener("submit", (event) => {
  event.preventDefault();
  // The script's text ends at the next quote, so a quote cannot be typed.
  if (promptText.value.includes('"')) return showMessage('a " cannot be typed at the prompt');
  sendKeys(`"${promptText.value}" Enter`);
});
// The panel's prompts take no Esc: an empty entry is how one is left, the setting kept.
const leavePrompt = () => {
  promptText.value = "";
  sendKeys("Enter");
};
document.getElementById("prompt-escape").addEventListener("click", leavePrompt);
promptText.addEventListener("keydown", (event) => {
  if (event.key === "Escape") leavePrompt();
});
document.getElementById("key-continue").addEventListener("click", () => sendKeys("Enter"));
document.getElementById("stop-scripts").addEventListener("click", () => {
  fetch(withToken("/api/keys"), { method: "DELETE" })
    .then(async (response) => {
      const failure = await failureOf(response);
      if (failure) return showMessage("scripts not stopped: " + failure);
      const { cleared } = await response.json();
      showMessage(`stopped: ${cleared} key script${cleared === 1 ? "" : "s"} cleared`, true);
    })
    .catch((error) => showMessage("scripts not stopped: " + error.message));
});

// The scripts not done with (the one playing among them), or nothing.
function keyScriptsText(keys) {
  if (!keys || !keys.queued) return "";
  const playing = keys.playing == null ? "" : `, script ${keys.playing} playing` + (keys.waiting_at ? ` at ${keys.waiting_at}` : "");
  return `key scripts: ${keys.queued} not done${playing}`;
}

// A server without these fields sends none of them: absent is null.
function showWaiting(status) {
  const waitingFor = status.waiting_for ?? null, keys = status.keys ?? null;
  const prompt = waitingFor === "prompt" ? status.prompt ?? "" : null;
  if (prompt !== shownPrompt) {
    shownPrompt = prompt;
    document.getElementById("prompt-label").textContent = prompt ?? "";
    promptText.value = "";
  }
  promptBox.hidden = prompt == null;
  keyWait.hidden = waitingFor !== "key" && waitingFor !== "sweep result";
  document.getElementById("key-scripts").textContent = keyScriptsText(keys);
  // A script's error is shown once, when it is new.
  const error = keys && keys.error ? `${keys.error.message} (script ${keys.error.id})` : "";
  if (error !== shownKeyError) {
    shownKeyError = error;
    if (error) showMessage(error);
  }
}

// --- readouts ---

// A list of labelled fields, one <dt>/<dd> pair per [id, label, ...] entry;
// each value is found again by the id prefix + id.
function fieldList(list, fields, prefix) {
  for (const [id, label] of fields) {
    const term = document.createElement("dt");
    term.textContent = label;
    const value = document.createElement("dd");
    value.id = prefix + id;
    value.textContent = "–";
    list.append(term, value);
  }
}

fieldList(document.getElementById("readouts"), READOUTS, "readout-");

function showStatus(status) {
  for (const [id, , format] of READOUTS) document.getElementById("readout-" + id).textContent = format(status);
  showWaiting(status);
}

// --- plots ---

const FULL_SCALE = 32767;

// A marker at the highest point of series 1, with its label; `skipFirst`
// leaves out the DC bin.
function peakOf(xs, ys, skipFirst) {
  let best = -1;
  for (let i = skipFirst ? 1 : 0; i < ys.length; i++) if (ys[i] != null && (best < 0 || ys[i] > ys[best])) best = i;
  return best < 0 ? null : { x: xs[best], y: ys[best] };
}

function peakMarker(getPeak, format) {
  return {
    hooks: {
      draw: [
        (u) => {
          const peak = getPeak();
          if (!peak) return;
          const x = u.valToPos(peak.x, "x", true), y = u.valToPos(peak.y, "y", true);
          const ctx = u.ctx;
          ctx.save();
          ctx.fillStyle = "#d33";
          ctx.beginPath();
          ctx.moveTo(x, y - 4 * devicePixelRatio);
          ctx.lineTo(x - 5 * devicePixelRatio, y - 14 * devicePixelRatio);
          ctx.lineTo(x + 5 * devicePixelRatio, y - 14 * devicePixelRatio);
          ctx.fill();
          ctx.font = `${12 * devicePixelRatio}px sans-serif`;
          ctx.textAlign = x > u.bbox.left + u.bbox.width * 0.8 ? "right" : "left";
          ctx.fillText(format(peak), x + 8 * devicePixelRatio, y - 16 * devicePixelRatio);
          ctx.restore();
        },
      ],
    },
  };
}

// A readout beside the pointer: the x and y values under it, with their units.
function pointerReadout(format) {
  let box;
  return {
    hooks: {
      init: [
        (u) => {
          box = document.createElement("div");
          box.className = "pointer-readout";
          u.over.appendChild(box);
        },
      ],
      setCursor: [
        (u) => {
          const { left, top } = u.cursor;
          if (left == null || left < 0) return (box.hidden = true);
          box.hidden = false;
          box.textContent = format(u.posToVal(left, "x"), u.posToVal(top, "y"));
          box.style.left = left + 12 + "px";
          box.style.top = top + 12 + "px";
        },
      ],
    },
  };
}

// Keeps the plot `current()` of `element` as wide as the element, which the
// page's layout sizes; a hidden element (no width) keeps its plot as it is.
function fitWidth(element, current) {
  new ResizeObserver(() => {
    const plot = current(), width = element.clientWidth;
    if (width > 0 && width !== plot.width) plot.setSize({ width, height: plot.height });
  }).observe(element);
}

const scopeElement = document.getElementById("scope-plot");
const spectrumElement = document.getElementById("spectrum-plot");
const sweepElement = document.getElementById("sweep-plot");
let spectrumPeak = null, sweepPeak = null;

const scopePlot = new uPlot(
  {
    title: "Scope",
    width: scopeElement.clientWidth,
    height: 240,
    scales: { x: { time: false }, y: { range: [-32768, 32767] }, pct: { range: [-100, 100] } },
    axes: [
      { label: "time (ms)" },
      { label: "counts", scale: "y", size: 60 },
      { label: "% of full scale", scale: "pct", side: 1, grid: { show: false } },
    ],
    series: [
      { label: "time", value: (u, v) => (v == null ? "–" : v.toFixed(3) + " ms") },
      { label: "signal", stroke: "#2a6", value: (u, v) => (v == null ? "–" : `${v} (${((v / FULL_SCALE) * 100).toFixed(1)} % FS)`) },
    ],
    plugins: [pointerReadout((x, y) => `${x.toFixed(3)} ms, ${y.toFixed(0)} counts (${((y / FULL_SCALE) * 100).toFixed(1)} % FS)`)],
  },
  [[], []],
  scopeElement,
);

// The options of a spectrum's plot, in `element`: frequency and the level
// from `lowest` dB FS up, the level's `series`, markers drawn by `plugins`.
const levelDbfs = (u, v) => (v == null ? "–" : v.toFixed(1) + " dB FS");
function spectrumOptions(title, element, lowest, series, plugins) {
  return {
    title,
    width: element.clientWidth,
    height: 240,
    scales: { x: { time: false }, y: { range: [lowest, 5] } },
    axes: [{ label: "frequency (Hz)" }, { label: "level (dB FS)", size: 60 }],
    series: [{ label: "frequency", value: (u, v) => (v == null ? "–" : v.toFixed(2) + " Hz") }, ...series],
    plugins: [...plugins, pointerReadout((x, y) => `${x.toFixed(1)} Hz, ${y.toFixed(1)} dB FS`)],
  };
}

const spectrumPlot = new uPlot(
  spectrumOptions(
    "Spectrum",
    spectrumElement,
    -100,
    [
      { label: "level", stroke: "#26c", value: levelDbfs },
      { label: "maximum hold", stroke: "#c80", dash: [4, 3], value: levelDbfs },
    ],
    [peakMarker(() => spectrumPeak, (p) => `${p.x.toFixed(2)} Hz, ${p.y.toFixed(1)} dB FS`)],
  ),
  [[], [], []],
  spectrumElement,
);

// The responses of a plot share one frequency axis, the union of
// theirs: `tables` are [hz, column...] each; a column is undefined where its
// response has no point (uPlot draws its line across) and null where the
// point has no figure (a gap).
function onOneAxis(tables) {
  const xs = [...new Set(tables.flatMap((t) => t[0]))].sort((a, b) => a - b);
  const index = new Map(xs.map((x, i) => [x, i]));
  const columns = tables.flatMap(([hz, ...ys]) =>
    ys.map((y) => {
      const column = new Array(xs.length).fill(undefined);
      hz.forEach((x, k) => (column[index.get(x)] = y[k]));
      return column;
    }),
  );
  return [xs, ...columns];
}

// A reference's colour, the same on every plot; wide and translucent, so
// that the result's own line shows through a reference it matches.
const REFERENCE_COLOURS = ["#22aa22", "#aa33cc", "#00aaaa", "#996633", "#777777", "#ee8800"].map((c) => c + "99");
const referenceColour = (k) => REFERENCE_COLOURS[k % REFERENCE_COLOURS.length];

let sweepData = null;  // [hz, response, maximum hold] of the last sweep
let sweepReferences = [], sweepReferencesShown = "[]";  // {name, hz, db} of each reference overlaid
let sweepLog = true;
const sweepDb = (u, v) => (v == null ? "–" : v.toFixed(2) + " dB");
const sweepPlotData = () => onOneAxis([sweepData || [[], [], []], ...sweepReferences.map((r) => [r.hz, r.db])]);

function makeSweepPlot() {
  return new uPlot(
    {
      title: "Swept-sine response",
      width: sweepElement.clientWidth,
      height: 240,
      scales: { x: { time: false, distr: sweepLog ? 3 : 1, range: [40, 15900] }, y: { range: [-100, 5] } },
      axes: [{ label: "frequency (Hz)" }, { label: "response (dB)", size: 60 }],
      series: [
        { label: "frequency", value: (u, v) => (v == null ? "–" : v.toFixed(1) + " Hz") },
        { label: "response", stroke: "#26c", points: { show: true, size: 4 }, value: sweepDb },
        { label: "maximum hold", stroke: "#c80", dash: [4, 3], value: sweepDb },
        ...sweepReferences.map((r, k) => ({ label: r.name, stroke: referenceColour(k), width: 3, value: sweepDb })),
      ],
      plugins: [
        peakMarker(() => sweepPeak, (p) => `${p.x.toFixed(0)} Hz, ${p.y.toFixed(2)} dB`),
        pointerReadout((x, y) => `${x.toFixed(0)} Hz, ${y.toFixed(1)} dB`),
      ],
    },
    sweepPlotData(),
    sweepElement,
  );
}
let sweepPlot = makeSweepPlot();
fitWidth(scopeElement, () => scopePlot);
fitWidth(spectrumElement, () => spectrumPlot);
fitWidth(sweepElement, () => sweepPlot);

document.getElementById("sweep-log").addEventListener("change", (event) => {
  sweepLog = event.target.checked;
  sweepPlot.destroy();
  sweepPlot = makeSweepPlot();
});
document.getElementById("sweep-reset").addEventListener("click", () => sweepPlot.setScale("x", { min: 40, max: 15900 }));
document.getElementById("frame-reset").addEventListener("click", () => {
  for (const plot of [scopePlot, spectrumPlot]) {
    const xs = plot.data[0];
    if (xs.length) plot.setScale("x", { min: xs[0], max: xs[xs.length - 1] });
  }
});

// Keeps a zoomed plot zoomed when new data comes.
function setKeepingZoom(plot, data) {
  const xs = plot.data[0];
  const full = !xs.length || (plot.scales.x.min <= xs[0] && plot.scales.x.max >= xs[xs.length - 1]);
  plot.setData(data, full);
}

let lastFrame = null;

function showFrame(frame) {
  lastFrame = frame;
  document.getElementById("frame-title").textContent =
    `Frame ${frame.sequence}: ${frame.display}, decimation ${frame.decimation}:1 at ${frame.time_s.toFixed(3)} s`;
  scopeElement.hidden = !frame.scope;
  spectrumElement.hidden = !frame.spectrum;
  if (frame.scope) setKeepingZoom(scopePlot, [frame.scope.time_ms, frame.scope.counts]);
  if (frame.spectrum) {
    const s = frame.spectrum;
    spectrumPeak = peakOf(s.frequency_hz, s.db_fs, true);
    setKeepingZoom(spectrumPlot, [s.frequency_hz, s.db_fs, s.hold_db_fs || s.db_fs.map(() => null)]);
    document.getElementById("spectrum-peak").textContent = spectrumPeak
      ? `peak: ${spectrumPeak.x.toFixed(2)} Hz at ${spectrumPeak.y.toFixed(1)} dB FS (bin ${s.bin_hz.toFixed(2)} Hz)`
      : "";
    document.getElementById("spectrum-peak").dataset.hz = spectrumPeak ? String(spectrumPeak.x) : "";
  } else {
    spectrumPeak = null;
    document.getElementById("spectrum-peak").textContent = "";
  }
  document.getElementById("download-frame").href = withToken(`/api/frame?format=csv`);
  document.getElementById("download-frame").download = `vantrel-frame-${frame.sequence}.csv`;
}

function showSweep(sweep) {
  sweepData = [sweep.frequency_hz, sweep.response_db, sweep.hold_db];
  sweepPeak = peakOf(sweep.frequency_hz, sweep.response_db, false);
  sweepPlot.setData(sweepPlotData());
  document.getElementById("sweep-note").textContent = sweep.in_scope
    ? ""
    : "Measured while the display mode was not the scope: the spans are those of spectrum words.";
  document.getElementById("sweep-peak").textContent = sweepPeak
    ? `sweep ${sweep.sequence}, ${sweep.steps} steps; peak ${sweepPeak.x.toFixed(0)} Hz at ${sweepPeak.y.toFixed(2)} dB`
    : "";
}

// Overlays the amplitudes of `references` ({name, points}, as the judging
// gives them) on the sweep plot, their clean points; the plot is made anew
// only when they change.
function showSweepReferences(references) {
  const overlay = references.map((r) => {
    const kept = r.points.filter((p) => !p.flags && p.db != null);
    return { name: r.name, hz: kept.map((p) => p.hz), db: kept.map((p) => p.db) };
  });
  const shown = JSON.stringify(overlay);
  if (shown === sweepReferencesShown) return;
  const sameNames = JSON.stringify(overlay.map((r) => r.name)) === JSON.stringify(sweepReferences.map((r) => r.name));
  sweepReferences = overlay;
  sweepReferencesShown = shown;
  if (sameNames) return sweepPlot.setData(sweepPlotData());
  sweepPlot.destroy();
  sweepPlot = makeSweepPlot();
}

// --- the connection ---

const connection = document.getElementById("connection");

function connect() {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  socket = new WebSocket(scheme + "//" + location.host + withToken("/ws"));
  socket.binaryType = "arraybuffer";
  // An empty message every few seconds: a server that stopped sending to this
  // page (it had stopped reading: asleep, or its network gone) closes it then,
  // and the page reconnects and gets the whole state again.
  let beat;
  socket.onopen = () => {
    connection.textContent = "live";
    beat = setInterval(() => socket.send(""), 5000);
  };
  socket.onclose = () => {
    clearInterval(beat);
    connection.textContent = "disconnected, retrying";
    setTimeout(connect, 1000);
  };
  socket.onmessage = (event) => {
    if (event.data instanceof ArrayBuffer) return drawScreen(event.data);
    const { type, data } = JSON.parse(event.data);
    if (type === "status") showStatus(data);
    else if (type === "frame") showFrame(data);
    else if (type === "sweep") showSweep(data);
    else if (type === "error") showMessage(data);
    // The host's own figures follow each frame and sweep (analysis.js).
    if (type === "frame" || type === "sweep") refreshAnalysis();
    // Whether results are stored, and of which unit, with each status; a
    // sweep is stored before the page hears of it (results.js).
    if (type === "status") showStoredResults(data.results);
    else if (type === "sweep") refreshResults();
  };
}

document.getElementById("download-png").href = withToken("/api/screen.png");
document.getElementById("download-frame").href = withToken("/api/frame?format=csv");
document.getElementById("download-sweep").href = withToken("/api/sweep");
connect();
canvas.focus();
