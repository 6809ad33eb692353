// The picture of the web panel in the README: a band-pass sweep, then the
// live spectrum. Usage: node screenshot.mjs VANTREL OUT.png
import { startBrowser, startPanel, stopPanel, waitFor } from "./panel_run.mjs";

const [vantrel, out] = process.argv.slice(2);
const panel = await startPanel(vantrel, ["--sut", "bandpass"]);
const browser = await startBrowser();
let failed = false;
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1700, height: 1050 });
  await page.goto(panel.url);
  const text = (id) => page.$eval("#" + id, (e) => e.textContent);
  await waitFor("the readouts", async () => (await text("readout-tone")) === "1000 Hz");
  const keys = (script) => page.evaluate((s) => fetch("/api/keys" + location.search, { method: "POST", body: s }), script);
  await keys('F8 waitkey "40" Enter waitkey Esc');
  await waitFor("the sweep", async () => (await text("sweep-peak")) !== "", 120000);
  await keys("F5");
  await waitFor("the spectrum", async () => (await text("frame-title")).includes("spectrum"));
  await new Promise((r) => setTimeout(r, 1500));
  // The pointer on the sweep's plot shows its readout.
  const plot = await page.$("#sweep-plot .u-over");
  const box = await plot.boundingBox();
  await page.mouse.move(box.x + box.width * 0.62, box.y + box.height * 0.3);
  await page.screenshot({ path: out });
  console.log("saved " + out);
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  await browser.cleanUp();
  await stopPanel(panel);
}
process.exit(failed ? 1 : 0);
