// The studio's editing tools as a user works them: undo and redo, resetting
// one control, before and after, zoom and the units beside the numbers; and
// a picture large enough to take seconds, rendered in the worker while the
// page goes on answering.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { ffmpeg, firstDifference, launch, readPng, scene, scratch, withPage, writePng } from "./support.mjs";

let browser;
let dir;
let still;
before(async () => {
  browser = await launch();
  dir = scratch("tools");
  still = scene(320, 180, 1);
  writePng(join(dir, "still.png"), still.rgba, still.width, still.height);
  const wide = scene(1920, 1080, 2);
  writePng(join(dir, "wide.png"), wide.rgba, wide.width, wide.height);
});
after(async () => {
  await browser?.close();
});

const settled = (page) => page.evaluate(() => halvoryStudio.busy);
const lastOutput = async (page) => {
  await settled(page);
  return new Uint8Array(await page.evaluate(() => Array.from(halvoryStudio.recorded.at(-1).output)));
};
const look = (page, name) => page.evaluate((n) => halvoryStudio.look[n], name);
const field = (name) => `[data-control="${name}"] input[type=number]`;

async function openStill(page, name = "still.png") {
  await page.evaluate(() => (halvoryStudio.record = true));
  await page.setInputFiles("#open-file", join(dir, name));
  await page.waitForFunction(() => halvoryStudio.recorded.length >= 1);
  await settled(page);
}

// What "Save PNG" keeps: the picture as drawn.
async function savedPicture(page) {
  const [saved] = await Promise.all([page.waitForEvent("download"), page.click("#save-png")]);
  const path = join(scratch("saved"), "saved.png");
  await saved.saveAs(path);
  return readPng(path).rgba;
}

test("undo and redo step through the looks and give back each picture byte for byte; a drag is one step", async () => {
  await withPage(browser, "undo", async (page) => {
    await openStill(page);
    assert.equal(await page.isDisabled("#undo"), true, "nothing to undo yet");
    const pictures = [await lastOutput(page)];
    await page.selectOption('[data-control="Node Shape"] select', "Filled Box");
    pictures.push(await lastOutput(page));
    await page.fill(field("Target Size"), "30");
    await page.press(field("Target Size"), "Enter");
    pictures.push(await lastOutput(page));
    assert.notEqual(firstDifference(pictures[0], pictures[1], 320), null, "Filled Box changed the picture");
    assert.notEqual(firstDifference(pictures[1], pictures[2], 320), null, "Target Size changed the picture");

    // Ctrl+Z and the Undo button walk back; Ctrl+Shift+Z and Redo forward.
    const expect = async (k, what) => {
      const difference = firstDifference(await lastOutput(page), pictures[k], 320);
      assert.equal(difference, null, `${what}: the picture of step ${k} differs at ${difference}`);
    };
    await page.locator("#picture").click();
    await page.keyboard.press("Control+z");
    await expect(1, "Ctrl+Z");
    assert.equal(await look(page, "Target Size"), 60);
    assert.equal(await page.inputValue(field("Target Size")), "60");
    await page.click("#undo");
    await expect(0, "Undo");
    assert.equal(await look(page, "Node Shape"), "Outlined Box");
    assert.equal(await page.isDisabled("#undo"), true);
    await page.keyboard.press("Control+Shift+z");
    await expect(1, "Ctrl+Shift+Z");
    await page.click("#redo");
    await expect(2, "Redo");
    assert.equal(await page.isDisabled("#redo"), true);

    // A new change after an undo drops what could be redone.
    await page.click("#undo");
    await page.selectOption('[data-control="Label Content"] select', "Binary");
    assert.equal(await page.isDisabled("#redo"), true);
    await page.click("#undo");
    await expect(1, "the new change undone");

    // Dragging a slider through many values is one step back.
    const slider = page.locator('[data-control="Color Tolerance"] input[type=range]');
    const box = await slider.boundingBox();
    await page.mouse.move(box.x + box.width * (80 / 255), box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.7, box.y + box.height / 2, { steps: 8 });
    await page.mouse.up();
    await settled(page);
    assert.notEqual(await look(page, "Color Tolerance"), 80, "the drag moved the slider");
    await page.click("#undo");
    assert.equal(await look(page, "Color Tolerance"), 80);
    await expect(1, "the drag undone in one step");
  });
});

test("a row's reset button returns that control alone to its default, and names the control", async () => {
  await withPage(browser, "reset-one", async (page) => {
    await openStill(page);
    const reset = page.getByRole("button", { name: "Reset Target Size", exact: true });
    assert.equal(await reset.isDisabled(), true, "nothing to reset at the default");
    await page.selectOption('[data-control="Node Shape"] select', "Filled Box");
    const boxes = await lastOutput(page);
    await page.fill(field("Target Size"), "30");
    await page.press(field("Target Size"), "Enter");
    await settled(page);
    assert.equal(await reset.isDisabled(), false);
    await reset.click();
    assert.equal(await look(page, "Target Size"), 60);
    assert.equal(await look(page, "Node Shape"), "Filled Box", "the other control keeps its value");
    assert.equal(await reset.isDisabled(), true);
    assert.equal(firstDifference(await lastOutput(page), boxes, 320), null, "the picture of Filled Box at size 60");
    // Undone like any change.
    await page.click("#undo");
    assert.equal(await look(page, "Target Size"), 30);
  });
});

test("the numbers carry their units", async () => {
  await withPage(browser, "units", async (page) => {
    const unitOf = (name) => page.$eval(field(name), (input) => {
      const unit = document.getElementById(input.getAttribute("aria-describedby") ?? "");
      return unit ? unit.textContent : "";
    });
    for (const [name, unit] of [["Target Size", "px"], ["Max Distance", "px"], ["Fill Opacity %", "%"],
      ["Color Tolerance", "levels"], ["Max Objects", ""]]) {
      assert.equal(await unitOf(name), unit, name);
    }
  });
});

test("Before shows the footage without the effect, from the keyboard; the effect keeps rendering", async () => {
  await withPage(browser, "before-after", async (page) => {
    await openStill(page);
    const effect = await lastOutput(page);
    assert.notEqual(firstDifference(effect, still.rgba, 320), null, "the effect drew on the still");
    await page.focus("#before");
    await page.keyboard.press("Space");
    assert.equal(await page.isChecked("#before"), true);
    await settled(page);
    assert.equal(firstDifference(await savedPicture(page), still.rgba, 320), null, "Before shows the input");
    // Changes still render the effect, shown once Before is off.
    await page.selectOption('[data-control="Node Shape"] select', "Filled Box");
    const boxes = await lastOutput(page);
    assert.equal(firstDifference(await savedPicture(page), still.rgba, 320), null, "still the input");
    await page.keyboard.press("Control+z");
    await page.focus("#before");
    await page.keyboard.press("Space");
    await settled(page);
    assert.equal(firstDifference(await savedPicture(page), effect, 320), null, "After shows the effect again");
    assert.notEqual(firstDifference(boxes, effect, 320), null);
  });
});

test("zoom: Fit shows the whole frame, 100 % one frame pixel per screen pixel, and the eyedropper follows both", async () => {
  await withPage(browser, "zoom", async (page) => {
    await openStill(page, "wide.png");
    const frame = scene(1920, 1080, 2);
    const stage = () => page.$eval("#stage", (s) => ({ width: s.clientWidth, height: s.clientHeight,
      scrollWidth: s.scrollWidth }));
    const picture = () => page.locator("#picture").boundingBox();
    // Fit: the canvas fills the stage, which scrolls nowhere.
    const fits = async () => {
      assert.equal(await page.getAttribute("#zoom-fit", "aria-pressed"), "true");
      const fit = await stage();
      const fitted = await picture();
      assert.ok(Math.abs(fitted.width - fit.width) < 1 && Math.abs(fitted.height - fit.height) < 1,
        `the picture's box ${fitted.width}x${fitted.height} is the stage's ${fit.width}x${fit.height}`);
      assert.ok(fit.scrollWidth <= fit.width, "nothing to scroll at Fit");
      return fit;
    };
    const fit = await fits();

    await page.click("#zoom-actual");
    assert.equal(await page.getAttribute("#zoom-actual", "aria-pressed"), "true");
    const actual = await picture();
    const ratio = await page.evaluate(() => devicePixelRatio);
    assert.ok(Math.abs(actual.width - 1920 / ratio) < 1 && Math.abs(actual.height - 1080 / ratio) < 1,
      `100 %: ${actual.width}x${actual.height}`);
    assert.ok((await stage()).scrollWidth > fit.width, "the stage scrolls over the frame");

    // Picking at 100 %, scrolled: the pixel under the pointer.
    await page.$eval("#stage", (s) => (s.scrollLeft = 500));
    const at = { x: 900, y: 300 };
    const box = await picture();
    await page.click("#pick");
    await page.mouse.click(box.x + (at.x + 0.5) / ratio, box.y + (at.y + 0.5) / ratio);
    await settled(page);
    // The pointer lands on whole screen pixels: the picked pixel is the one
    // aimed at or its neighbour, and Target Color is that pixel's colour.
    const [, x, y] = (await page.textContent("#notice")).match(/colour at \((\d+), (\d+)\)/).map(Number);
    assert.ok(Math.abs(x - at.x) <= 1 && Math.abs(y - at.y) <= 1, `picked (${x}, ${y}) aiming at (${at.x}, ${at.y})`);
    const i = (y * 1920 + x) * 4;
    assert.equal(await look(page, "Target Color"), `${frame.rgba[i]},${frame.rgba[i + 1]},${frame.rgba[i + 2]}`);

    await page.click("#zoom-fit");
    await fits();
  });
});

test("a picture that takes seconds renders in the worker: the page says so and answers meanwhile", async () => {
  const big = join(dir, "big.png");
  ffmpeg(["-f", "lavfi", "-i", "color=c=0xF06A6A:s=8000x8000", "-vf", "drawbox=x=1000:y=1000:w=3000:h=3000:color=0x202830:t=fill",
    "-frames:v", "1", big]);
  await withPage(browser, "large-picture", async (page) => {
    await page.setInputFiles("#open-file", big);
    await page.waitForFunction(() => /Rendering big\.png, 8000×8000 \(64\.0 megapixels\)/.test(document.getElementById("notice").textContent),
      null, { timeout: 60000 });
    // The page's own controls answer while the frame renders.
    await page.click("#zoom-actual");
    assert.equal(await page.getAttribute("#zoom-actual", "aria-pressed"), "true");
    await page.click("#zoom-fit");
    await settled(page);
    assert.deepEqual(await page.evaluate(() => [halvoryStudio.picture.width, halvoryStudio.picture.height]), [8000, 8000]);
    // A change to a slow frame is announced while it renders, then its time is said.
    await page.fill(field("Max Objects"), "9");
    await page.press(field("Max Objects"), "Enter");
    assert.match(await page.textContent("#notice"), /^Rendering 8000×8000/);
    assert.equal(await page.isHidden("#progress"), false);
    await settled(page);
    assert.match(await page.textContent("#notice"), /^8000×8000 \(64\.0 megapixels\): each change takes [\d.]+ s to render and show\./);
    assert.equal(await page.isHidden("#progress"), true);
  });
});
