// The picture of the web panel in the README: a band-pass sweep, then the
// live spectrum. Usage: node screenshot.mjs VANTREL OUT.png
import { exitOnFailure, onPanelPage, pageText, postKeys, waitFor } from "./panel_run.mjs";

const [vantrel, out] = process.argv.slice(2);
await exitOnFailure(() =>
  onPanelPage(vantrel, { args: ["--sut", "bandpass"], viewport: { width: 1700, height: 1050 } }, async (page) => {
    const text = (id) => pageText(page, id);
    await waitFor("the readouts", async () => (await text("readout-tone")) === "1000 Hz");
    await postKeys(page, 'F8 waitkey "40" Enter waitkey Esc');
    await waitFor("the sweep", async () => (await text("sweep-peak")) !== "", 120000);
    await postKeys(page, "F5");
    await waitFor("the spectrum", async () => (await text("frame-title")).includes("spectrum"));
    await new Promise((r) => setTimeout(r, 1500));
    // The pointer on the sweep's plot shows its readout.
    const plot = await page.$("#sweep-plot .u-over");
    const box = await plot.boundingBox();
    await page.mouse.move(box.x + box.width * 0.62, box.y + box.height * 0.3);
    await page.screenshot({ path: out });
    console.log("saved " + out);
  }),
);
