// The picture of the web panel's Bode plot in the README: a swept-sine sweep
// of the low-pass preset. Usage: node bode_shot.mjs VANTREL OUT.png
import { exitOnFailure, onPanelPage, postKeys, waitFor } from "./panel_run.mjs";

const [vantrel, out] = process.argv.slice(2);
await exitOnFailure(() =>
  onPanelPage(vantrel, { args: ["--sut", "lowpass"], viewport: { width: 1700, height: 1100 } }, async (page) => {
    // Swept sine (F10 from loopback), a system delay of 30 samples, 40 steps.
    await postKeys(page, 'frames:2 F10 frames:2 * * frames:2 F8 waitkey "40" Enter');
    await waitFor("the Bode plot", () => page.$eval("#bode-plot", (e) => e.dataset.steps === "40"), 120000);
    await new Promise((r) => setTimeout(r, 500));
    await (await page.$("#bode-section")).screenshot({ path: out });
    console.log("saved " + out);
  }),
);
