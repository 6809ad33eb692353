// The picture of the web panel's Bode plot in the README: a swept-sine sweep
// of the low-pass preset. Usage: node bode_shot.mjs VANTREL OUT.png
import { startBrowser, startPanel, stopPanel, waitFor } from "./panel_run.mjs";

const [vantrel, out] = process.argv.slice(2);
// Swept sine (F10 from loopback), a system delay of 30 samples, 40 steps.
const panel = await startPanel(vantrel, ["--sut", "lowpass"]);
const browser = await startBrowser();
let failed = false;
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1700, height: 1100 });
  await page.goto(panel.url);
  const keys = (script) => page.evaluate((s) => fetch("/api/keys" + location.search, { method: "POST", body: s }), script);
  await keys('frames:2 F10 frames:2 * * frames:2 F8 waitkey "40" Enter');
  await waitFor("the Bode plot", () => page.$eval("#bode-plot", (e) => e.dataset.steps === "40"), 120000);
  await new Promise((r) => setTimeout(r, 500));
  await (await page.$("#bode-section")).screenshot({ path: out });
  console.log("saved " + out);
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  await browser.cleanUp();
  await stopPanel(panel);
}
process.exit(failed ? 1 : 0);
