// The web panel's Bode plot of a swept-sine sweep through the low-pass
// preset: the clean steps carry the curve, with a band of two standard
// deviations, and the phase followed across +-180 degrees only from clean
// step to clean step; the flagged steps (the top of the band, where the
// response falls into the converter's noise) are points of their own.
// Usage: node bode_test.mjs VANTREL
import assert from "node:assert/strict";
import { exitOnFailure, onPanelPage, postKeys, waitFor } from "./panel_run.mjs";

const vantrel = process.argv[2];
const kSteps = 40;

await exitOnFailure(async () => {
  await onPanelPage(vantrel, { args: ["--sut", "lowpass"], viewport: { width: 1440, height: 900 } }, async (page) => {
    // Swept sine (F10 from loopback), a system delay of 30 samples.
    await postKeys(page, `frames:2 F10 frames:2 * * frames:2 F8 waitkey "${kSteps}" Enter waitkey Esc`);
    await waitFor("the Bode plot", async () => (await page.$eval("#bode-plot", (e) => e.dataset.steps)) === String(kSteps), 120000);
    const plot = await page.evaluate(() => ({
      data: bodePlot.data,
      sigma: bodeSigma,
      flagged: Number(document.getElementById("bode-plot").dataset.flagged),
      note: document.getElementById("bode-note").textContent,
    }));
    const [hz, amplitude, phase, flaggedAmplitude, flaggedPhase] = plot.data;
    const count = (values) => values.filter((v) => v != null).length;
    console.log(`${plot.flagged} of ${kSteps} steps flagged: ${plot.note}`);
    assert.ok(plot.flagged > 0 && plot.flagged < kSteps / 2, `${plot.flagged} steps flagged`);
    assert.equal(count(flaggedAmplitude), plot.flagged);
    assert.equal(count(amplitude), kSteps - plot.flagged);
    assert.match(plot.note, /flagged \(.*below_noise.*\)/);
    // Every clean point has its band.
    assert.equal(count(plot.sigma.deg), count(phase));
    assert.equal(count(plot.sigma.db), count(amplitude));

    // The phase falls from near 0 towards -180 degrees without a jump.
    const clean = phase.map((p, i) => [hz[i], p]).filter(([, p]) => p != null);
    assert.ok(Math.abs(clean[0][1]) < 10, `the phase at ${clean[0][0]} Hz is ${clean[0][1]}`);
    for (let i = 1; i < clean.length; i++)
      assert.ok(Math.abs(clean[i][1] - clean[i - 1][1]) < 45,
        `the phase jumps from ${clean[i - 1][1]} at ${clean[i - 1][0]} Hz to ${clean[i][1]} at ${clean[i][0]} Hz`);
    assert.ok(clean.at(-1)[1] < -150, `the last clean phase is ${clean.at(-1)[1]}`);
    // A flagged phase is drawn within 180 degrees of the curve before it.
    for (let i = 0; i < hz.length; i++) {
      if (flaggedPhase[i] == null) continue;
      const before = clean.filter(([f]) => f < hz[i]).at(-1);
      if (before) assert.ok(Math.abs(flaggedPhase[i] - before[1]) <= 180);
    }
  });
});
