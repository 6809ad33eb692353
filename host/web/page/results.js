// The results store, shown where the panel keeps one (--results): the unit
// the following results are of, the latest results filtered by a unit, and
// any of them overlaid as a reference. Loaded after panel.js and
// analysis.js, whose withToken, failureOf and refreshAnalysis it uses; its
// showStoredResults and refreshResults are called from panel.js.
"use strict";

const resultsBox = document.getElementById("results-box");
const unitSerial = document.getElementById("unit-serial");
const historyUnit = document.getElementById("history-unit");
const historyRows = document.querySelector("#history tbody");
const historyMore = document.getElementById("history-more");
const resultsMessage = document.getElementById("results-message");
const HISTORY_PAGE = 10;
let historyLength = HISTORY_PAGE, historyAsked = 0;

function showResultsMessage(text, info = false) {
  resultsMessage.textContent = text;
  resultsMessage.classList.toggle("info", info);
}

// The answer's JSON; what the API says went wrong is thrown.
async function resultsCall(method, path, body) {
  const init = body === undefined ? { method } : { method, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
  const response = await fetch(withToken(path), init);
  const failure = await failureOf(response);
  if (failure) throw new Error(failure);
  return response.json();
}

// "2026-12-25 21:58:38.123", UTC as stored.
const shownTime = (recordedAt) => recordedAt.slice(0, 23).replace("T", " ");

// The first of `text` that fits in `bytes` bytes of UTF-8, whole characters.
function fitted(text, bytes) {
  const encoder = new TextEncoder();
  let out = "";
  for (const c of text) {
    if (encoder.encode(out + c).length > bytes) break;
    out += c;
  }
  return out;
}

// A reference's name for a stored result: its unit (its kind where it has
// none) and its time, within the 64 bytes a name may have.
const overlayName = (r) => `${fitted(r.unit || r.kind, 40)} ${shownTime(r.recorded_at)}`;

function overlay(result) {
  const name = overlayName(result);
  showResultsMessage("");
  resultsCall("POST", "/api/references", { name, result: result.id })
    .then(() => {
      showResultsMessage(`overlaid as "${name}"`, true);
      refreshAnalysis();
    })
    .catch((error) => showResultsMessage("not overlaid: " + error.message));
}

function historyRow(result) {
  const row = document.createElement("tr"), button = document.createElement("button");
  row.dataset.id = result.id;
  for (const [text, kind] of [[shownTime(result.recorded_at)], [result.unit || "–"], [result.kind],
    [result.verdict ?? "–", result.verdict ?? ""]]) {
    const cell = row.insertCell();
    cell.textContent = text;
    if (kind) cell.className = kind.replace(" ", "-");
  }
  button.type = "button";
  button.textContent = "overlay";
  button.title = `keep this result as the reference "${overlayName(result)}"`;
  button.addEventListener("click", () => overlay(result));
  row.insertCell().append(button);
  return row;
}

// From each status: whether the panel keeps results (the box is shown only
// then), and their unit, unless it is being typed.
let resultsKept = false;
function showStoredResults(results) {
  const first = results != null && !resultsKept;
  resultsKept = results != null;
  resultsBox.hidden = !resultsKept;
  if (resultsKept && document.activeElement !== unitSerial) unitSerial.value = results.unit ?? "";
  if (first) refreshResults();
}

// The latest results, as the last asking asked for them.
async function refreshResults() {
  if (!resultsKept) return;
  const asked = ++historyAsked;
  const query = new URLSearchParams({ limit: String(historyLength) });
  if (historyUnit.value) query.set("unit", historyUnit.value);
  try {
    const listed = await resultsCall("GET", "/api/results?" + query);
    if (asked !== historyAsked) return;
    historyRows.replaceChildren(...listed.results.map(historyRow));
    historyMore.hidden = !listed.more;
  } catch (error) {
    showResultsMessage("the results were not read: " + error.message);
  }
}

document.getElementById("unit-form").addEventListener("submit", (event) => {
  event.preventDefault();
  const serial = unitSerial.value.trim();
  showResultsMessage("");
  resultsCall("PUT", "/api/unit", { unit: serial === "" ? null : serial })
    .then(({ unit }) => {
      unitSerial.value = unit ?? "";
      showResultsMessage(unit == null ? "the results that follow are of no unit" : `the results that follow are of unit ${unit}`, true);
    })
    .catch((error) => showResultsMessage("unit not set: " + error.message));
});
historyUnit.addEventListener("input", () => {
  historyLength = HISTORY_PAGE;
  refreshResults();
});
historyMore.addEventListener("click", () => {
  historyLength += HISTORY_PAGE;
  refreshResults();
});
