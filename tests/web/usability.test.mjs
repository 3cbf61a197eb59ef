// The studio page as a user meets it: files that fail to open, the end of a
// clip, a phone's screen, the keyboard and screen readers. Each case drives
// the page through its own controls in headless chromium.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { ffmpeg, launch, readPng, root, scene, scratch, withPage, writePng, writeSequence } from "./support.mjs";

const require = createRequire(join(root, "adapters/web/package.json"));
const axeSource = require.resolve("axe-core/axe.min.js");

let browser;
let media;
before(async () => {
  browser = await launch();
  media = makeMedia(scratch("usability"));
});
after(async () => {
  await browser?.close();
});

const quiet = ["-hide_banner", "-loglevel", "error"];

// A good clip, and files that fail in each of the ways users meet.
function makeMedia(dir) {
  const at = (name) => join(dir, name);
  const frames = Array.from({ length: 6 }, (_, k) => scene(192, 108, k));
  const pattern = writeSequence(at("source"), frames);
  ffmpeg(["-framerate", "25", "-i", pattern, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast", at("good.mp4")]);
  ffmpeg(["-framerate", "25", "-i", pattern, "-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params", "log-level=none", at("hevc.mp4")]);
  ffmpeg(["-framerate", "25", "-i", pattern, "-c:v", "prores_ks", at("prores.mov")]);
  ffmpeg(["-f", "lavfi", "-i", "sine=d=0.5", "-c:a", "aac", at("sound.mp4")]);
  writeFileSync(at("notes.mp4"), "this is a text file with a video's name\n");
  writeFileSync(at("empty.mp4"), "");
  writeFileSync(at("notes.png"), "not a picture\n");
  // The muxer writes the index last: half the file has frames but no index.
  ffmpeg(["-i", at("good.mp4"), "-c", "copy", at("whole.mp4")]);
  const whole = readFileSync(at("whole.mp4"));
  writeFileSync(at("cut.mp4"), whole.subarray(0, whole.length >> 1));
  const still = scene(320, 180, 1);
  writePng(at("still.png"), still.rgba, still.width, still.height);
  return { at, frameCount: frames.length };
}

const notice = (page) => page.textContent("#notice");
const shownIndex = (page) => page.evaluate(() => halvoryStudio.picture?.index ?? null);
const settled = (page) => page.evaluate(() => halvoryStudio.busy);

async function open(page, path) {
  await page.setInputFiles("#open-file", path);
  await settled(page);
}

// Every way a file can fail: the message names the file and what is wrong.
const BAD_FILES = [
  { file: "notes.mp4", cause: /notes\.mp4 is not a video or an image: it holds text/ },
  { file: "empty.mp4", cause: /empty\.mp4 is empty \(0 bytes\)/ },
  { file: "sound.mp4", cause: /sound\.mp4 has no video track: it holds only sound/ },
  { file: "cut.mp4", cause: /cut\.mp4 is cut short: it ends before its index/ },
  { file: "hevc.mp4", cause: /hevc\.mp4: this browser cannot decode its HEVC \(H\.265\) video; render it with the halvory command/ },
  { file: "prores.mov", cause: /prores\.mov: this browser cannot decode its ProRes video; render it with the halvory command/ },
  { file: "notes.png", cause: /notes\.png is not a video or an image this browser can decode: it holds text/ },
];

test("a file that fails to open leaves the page as it was, with one line naming the file and the cause", async () => {
  await withPage(browser, "bad-files", async (page) => {
    await page.evaluate(() => (halvoryStudio.record = true));
    await open(page, media.at("good.mp4"));
    await page.click("#step");
    await settled(page);
    assert.equal(await shownIndex(page), 1);
    for (const { file, cause } of BAD_FILES) {
      const rendersBefore = await page.evaluate(() => halvoryStudio.recorded.length);
      await open(page, media.at(file));
      const text = await notice(page);
      assert.match(text, cause, file);
      assert.equal(text.split(file).length - 1, 1, `${file}: the name once in "${text}"`);
      assert.ok(await page.$eval("#notice", (n) => n.classList.contains("error")), `${file}: shown as an error`);
      assert.equal(await page.textContent("#source-name"), "good.mp4", `${file}: the clip is still the one open`);
      assert.equal(await shownIndex(page), 1, `${file}: the frame on screen is kept`);
      assert.equal(await page.evaluate(() => halvoryStudio.recorded.length), rendersBefore, `${file}: nothing rendered`);
    }
    // The clip goes on where it was: Step, the command line and Save PNG.
    await page.click("#step");
    await settled(page);
    assert.equal(await shownIndex(page), 2);
    assert.match(await page.evaluate(() => halvoryStudio.commandLines().halvoryLine), /^halvory render "good\.mp4" /);
    const [saved] = await Promise.all([page.waitForEvent("download"), page.click("#save-png")]);
    assert.equal(saved.suggestedFilename(), "good-halvory-0003.png");
  });
});

test("at the end of a clip Step says so and Play starts again from the first frame; Loop plays on", async () => {
  await withPage(browser, "end-of-clip", async (page) => {
    await page.evaluate(() => (halvoryStudio.record = true));
    await open(page, media.at("good.mp4"));
    for (let k = 1; k < media.frameCount; k++) await page.click("#step");
    await settled(page);
    assert.equal(await shownIndex(page), media.frameCount - 1);
    await page.click("#step");
    await settled(page);
    assert.match(await notice(page), /Frame 6 is the last of good\.mp4: Play starts again from the first/);
    const firstOutput = await page.evaluate(() => Array.from(halvoryStudio.recorded[0].output));

    // Play at the end: the first frame again, tracked afresh, then every frame to the end.
    await page.evaluate(() => (halvoryStudio.recorded = []));
    await page.click("#play");
    await page.waitForFunction(() => !halvoryStudio.playing && halvoryStudio.recorded.length > 0);
    await settled(page);
    const replay = await page.evaluate(() => halvoryStudio.recorded.map((r) => r.index));
    assert.deepEqual(replay, [...Array(media.frameCount).keys()]);
    const again = await page.evaluate(() => Array.from(halvoryStudio.recorded[0].output));
    assert.deepEqual(again, firstOutput, "the first frame renders as when the clip was opened");
    assert.match(await notice(page), /End of good\.mp4/);
    assert.equal(await page.getAttribute("#play", "aria-label"), "Play");

    // Loop: past the end without stopping, each pass from a fresh start.
    await page.check("#loop");
    await page.evaluate(() => (halvoryStudio.recorded = []));
    await page.click("#play");
    await page.waitForFunction((n) => halvoryStudio.recorded.length >= n, media.frameCount + 3);
    assert.equal(await page.getAttribute("#play", "aria-label"), "Pause");
    await page.click("#play");
    await settled(page);
    const looped = await page.evaluate(() => halvoryStudio.recorded.map((r) => r.index));
    assert.deepEqual(looped.slice(0, media.frameCount + 2), [0, 1, 2, 3, 4, 5, 0, 1]);
  });
});

// Whatever lies outside the screen sideways, from the layout.
function offScreen(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const outside = [];
    for (const node of document.querySelectorAll("body *")) {
      const box = node.getBoundingClientRect();
      if (box.width === 0 || box.height === 0 || node.closest("dialog:not([open]), [hidden]")) continue;
      if (box.left < -0.5 || box.right > width + 0.5) outside.push(`${node.tagName.toLowerCase()}#${node.id}.${node.className} ${box.left}..${box.right}`);
    }
    return { width, scrollWidth: document.documentElement.scrollWidth, outside };
  });
}

test("on a phone the picture takes the width, the panel is a sheet below it and nothing is off screen", async () => {
  await withPage(browser, "phone", async (page) => {
    await page.setViewportSize({ width: 390, height: 844 });
    await open(page, media.at("good.mp4"));
    const layout = await offScreen(page);
    assert.deepEqual(layout.outside, [], "elements past the screen's sides");
    assert.ok(layout.scrollWidth <= layout.width, `the page scrolls sideways: ${layout.scrollWidth} > ${layout.width}`);
    const box = async (selector) => page.locator(selector).boundingBox();
    const picture = await box("#picture");
    assert.ok(picture.width >= 380, `the picture is ${picture.width} px wide`);
    assert.ok(Math.abs(picture.height - (picture.width * 108) / 192) < 2, `the picture keeps its shape: ${picture.width}x${picture.height}`);
    // The panel starts below the transport and the notice, covering none of them.
    const panel = await box(".panel");
    for (const selector of ["#step", "#scrub", "#play", ".notice-row"]) {
      const b = await box(selector);
      assert.ok(b.y + b.height <= panel.y + 0.5, `${selector} ends at ${b.y + b.height}, the panel starts at ${panel.y}`);
    }
    // What lies under each transport control is that control.
    for (const id of ["play", "step", "scrub", "open-button"]) {
      await page.locator(`#${id}`).scrollIntoViewIfNeeded();
      const hit = await page.$eval(`#${id}`, (node) => {
        const b = node.getBoundingClientRect();
        return document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2) === node;
      });
      assert.ok(hit, `#${id} is covered`);
    }
    // The controls are reached by scrolling the page, and fit its width.
    const last = page.locator(".row").last();
    await last.scrollIntoViewIfNeeded();
    const row = await last.boundingBox();
    assert.ok(row.x >= 0 && row.x + row.width <= 390.5, `the last row spans ${row.x}..${row.x + row.width}`);
  });
});

test("every control is named for screen readers and the page works from the keyboard", async () => {
  await withPage(browser, "keyboard", async (page) => {
    // Sliders, number fields, checkboxes, popups and swatches carry the control's name.
    const description = await page.evaluate(() => halvory.describe().controls);
    const roles = { float: ["slider", "spinbutton"], int: ["slider", "spinbutton"], checkbox: ["checkbox"],
      popup: ["combobox"] };
    for (const control of description) {
      for (const role of roles[control.type] ?? []) {
        assert.equal(await page.getByRole(role, { name: control.name, exact: true }).count(), 1, `${role} "${control.name}"`);
      }
      if (control.type === "color") {
        assert.equal(await page.getByLabel(control.name, { exact: true }).count(), 1, `colour "${control.name}"`);
      }
    }
    assert.equal(await page.getByRole("checkbox", { name: "Enabled" }).count(), 0);

    // Open and Import are reached with Tab and opened with Enter. (The
    // listener is set up first: chromium hands file choosers to the test
    // only once it has asked for them.)
    const choosers = [];
    page.on("filechooser", (chooser) => choosers.push(chooser));
    const reached = [];
    for (let k = 0; k < 12; k++) {
      await page.keyboard.press("Tab");
      reached.push(await page.evaluate(() => document.activeElement.id));
    }
    assert.ok(reached.includes("open-button"), `Tab reaches ${reached.join(", ")}`);
    const chooserFrom = async (id) => {
      const before = choosers.length;
      await page.focus(`#${id}`);
      await page.keyboard.press("Enter");
      for (let wait = 0; choosers.length === before && wait < 100; wait++) await page.waitForTimeout(50);
      assert.equal(choosers.length, before + 1, `Enter on #${id} opens a file chooser`);
      return choosers.at(-1);
    };
    await (await chooserFrom("open-button")).setFiles(media.at("good.mp4"));
    await page.waitForFunction(() => halvoryStudio.picture !== null);
    await settled(page);
    await chooserFrom("import-button");

    // The transport buttons are named by what they do.
    for (const [id, name] of [["play", "Play"], ["step", "Next frame"], ["scrub", "Frame"]]) {
      assert.equal(await page.getByRole(id === "scrub" ? "slider" : "button", { name, exact: true }).getAttribute("id"), id);
    }

    // Keys from anywhere but a field: arrows step, Home and End jump, Space plays.
    await page.locator("#picture").click();
    const press = async (key) => {
      await page.keyboard.press(key);
      await page.waitForTimeout(30);
      await settled(page);
      return shownIndex(page);
    };
    assert.equal(await press("ArrowRight"), 1);
    assert.equal(await press("ArrowRight"), 2);
    assert.equal(await press("ArrowLeft"), 1);
    assert.equal(await press("End"), media.frameCount - 1);
    assert.equal(await press("Home"), 0);
    await page.keyboard.press("Space");
    await page.waitForFunction(() => halvoryStudio.playing);
    await page.waitForFunction(() => !halvoryStudio.playing);
    assert.equal(await shownIndex(page), media.frameCount - 1, "Space played to the end");
    // Keys typed into a field stay there.
    await page.focus('[data-control="Max Objects"] input[type=number]');
    await page.keyboard.press("Home");
    assert.equal(await shownIndex(page), media.frameCount - 1);
  });
});

// axe-core's rules; "serious" and "critical" findings fail the test.
async function accessibilityFindings(page) {
  await page.addScriptTag({ path: axeSource });
  const results = await page.evaluate(() => axe.run(document, { resultTypes: ["violations"] }));
  assert.ok(results.passes.length > 10, `axe ran ${results.passes.length} rules`);
  return results.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).slice(0, 4).join("; ")}`);
}

for (const viewport of [{ width: 1400, height: 860 }, { width: 390, height: 844 }]) {
  test(`an accessibility scan at ${viewport.width}x${viewport.height} finds nothing serious`, async () => {
    await withPage(browser, `axe-${viewport.width}`, async (page) => {
      await page.setViewportSize(viewport);
      await open(page, media.at("still.png"));
      assert.deepEqual(await accessibilityFindings(page), []);
      await page.click("#copy-command");
      assert.deepEqual(await accessibilityFindings(page), [], "with the command dialog open");
    });
  });
}

// The mean difference in levels between two RGBA frames, colour channels only.
function meanDifference(a, b) {
  let sum = 0;
  let count = 0;
  for (let i = 0; i < a.length; i++) {
    if ((i & 3) === 3) continue;
    sum += Math.abs(a[i] - b[i]);
    count++;
  }
  return sum / count;
}

test("Record saves what the page shows as a WebM that ffmpeg decodes to the frames shown", async () => {
  await withPage(browser, "record", async (page) => {
    await page.evaluate(() => (halvoryStudio.record = true));
    await open(page, media.at("good.mp4"));
    await page.click("#record");
    assert.equal(await page.getAttribute("#record", "aria-pressed"), "true");
    assert.match(await page.textContent("#record"), /Stop 0:0\d/);
    await page.click("#play");
    await page.waitForFunction((n) => halvoryStudio.recorded.length === n && !halvoryStudio.playing, media.frameCount);
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#record")]);
    assert.equal(download.suggestedFilename(), "good-halvory.webm");
    const dir = scratch("recording");
    const file = join(dir, "recording.webm");
    await download.saveAs(file);
    const shown = await page.evaluate(() => halvoryStudio.recorded.map((r) => Array.from(r.output)));
    // Each decoded frame is a frame shown (within the codec's loss), in the
    // order shown, and every frame drawn while recording is there. (The one
    // on screen when Record was pressed is captured at the next paint, so
    // the first frame drawn after it may take its place.)
    const decoded = renderFrames(file, dir);
    const nearest = decoded.map((frame) => {
      const differences = shown.map((s) => meanDifference(frame.rgba, s));
      const k = differences.indexOf(Math.min(...differences));
      return { k, difference: differences[k] };
    });
    nearest.forEach(({ k, difference }, n) =>
      assert.ok(difference < 4, `recorded frame ${n + 1} is ${difference.toFixed(2)} levels from frame ${k + 1} shown`));
    const order = nearest.map(({ k }) => k);
    assert.deepEqual(order, [...order].sort((a, b) => a - b), "in the order shown");
    assert.deepEqual([...new Set(order)].filter((k) => k > 0), [...shown.keys()].slice(1), "every frame drawn while recording");
  });
});

test("a recording that cannot be written stops, says why and saves what it holds", async () => {
  await withPage(browser, "record-fails", async (page) => {
    // The recording's track refuses frames from the moment the test says,
    // as a sink that has run out of room does; it counts those it took.
    await page.evaluate(() => {
      const writable = Object.getOwnPropertyDescriptor(MediaStreamTrackGenerator.prototype, "writable").get;
      const failing = new WeakMap();
      globalThis.sink = { full: false, taken: 0 };
      Object.defineProperty(MediaStreamTrackGenerator.prototype, "writable", {
        get() {
          if (!failing.has(this)) {
            const real = writable.call(this).getWriter();
            failing.set(this, new WritableStream({
              async write(frame) {
                if (!sink.full) return real.write(frame).then(() => sink.taken++);
                frame.close();
                throw new DOMException("no room is left for the recording", "QuotaExceededError");
              },
            }));
          }
          return failing.get(this);
        },
      });
    });
    await open(page, media.at("good.mp4"));
    await page.check("#loop");
    await page.click("#record");
    await page.click("#play");
    await page.waitForFunction(() => sink.taken >= 12);
    const [download] = await Promise.all([page.waitForEvent("download"), page.evaluate(() => (sink.full = true))]);
    assert.equal(download.suggestedFilename(), "good-halvory.webm");
    assert.equal(await page.textContent("#notice"), "The recording stopped: it could not be written " +
      "(no room is left for the recording). What was recorded up to then is saved as good-halvory.webm.");
    assert.equal(await page.getAttribute("#record", "aria-pressed"), "false");
    assert.equal(await page.textContent("#record"), "Record");
    const taken = await page.evaluate(() => sink.taken);
    const dir = scratch("recording-fails");
    const file = join(dir, "recording.webm");
    await download.saveAs(file);
    const saved = renderFrames(file, dir).length;
    assert.ok(saved >= 1 && saved <= taken, `the saved recording holds ${saved} frames; the track took ${taken}`);
  });
});

// A video's frames through the ffmpeg command, as RGBA.
function renderFrames(file, dir) {
  const out = join(dir, "frames");
  mkdirSync(out, { recursive: true });
  ffmpeg(["-i", file, "-fps_mode", "passthrough", "-pix_fmt", "rgba", join(out, "%04d.png")]);
  return readdirSync(out).sort().map((name) => readPng(join(out, name)));
}

test("the eyedropper sets Target Color from the footage's pixel, not the drawn one", async () => {
  await withPage(browser, "eyedropper", async (page) => {
    await page.evaluate(() => (halvoryStudio.record = true));
    await open(page, media.at("still.png"));
    // Somewhere on the outline the effect draws around an object.
    const { x, y, input, output } = await page.evaluate(() => {
      const last = halvoryStudio.recorded.at(-1);
      for (let i = 0; i < last.output.length; i += 4) {
        if (last.output[i] !== last.input[i] || last.output[i + 1] !== last.input[i + 1]) {
          const p = i >> 2;
          return { x: p % last.width, y: Math.floor(p / last.width), input: Array.from(last.input.slice(i, i + 3)),
            output: Array.from(last.output.slice(i, i + 3)) };
        }
      }
      return null;
    });
    assert.notDeepEqual(input, output, "the effect drew over the footage there");
    await page.click("#pick");
    assert.equal(await page.getAttribute("#pick", "aria-pressed"), "true");
    const box = await page.locator("#picture").boundingBox();
    const size = { width: 320, height: 180 };
    const scale = Math.min(box.width / size.width, box.height / size.height);
    await page.mouse.click(box.x + (box.width - size.width * scale) / 2 + (x + 0.5) * scale,
      box.y + (box.height - size.height * scale) / 2 + (y + 0.5) * scale);
    await settled(page);
    assert.equal(await page.getAttribute("#pick", "aria-pressed"), "false");
    assert.equal(await page.inputValue('[data-control="Target Color"] input[type=color]'),
      `#${input.map((v) => v.toString(16).padStart(2, "0")).join("")}`);
    assert.match(await notice(page), new RegExp(`Target Color ${input.join(",")}, the footage's colour at \\(${x}, ${y}\\)`));
  });
});

test("the look is kept across a reload until Reset", async () => {
  await withPage(browser, "kept-look", async (page) => {
    const maxObjects = '[data-control="Max Objects"] input[type=number]';
    await page.fill(maxObjects, "9");
    await page.press(maxObjects, "Enter");
    await page.reload();
    await page.waitForFunction(() => globalThis.halvoryStudio?.ready === true);
    assert.equal(await page.inputValue(maxObjects), "9");
    assert.equal(await page.evaluate(() => halvoryStudio.look["Max Objects"]), 9);
    assert.match(await notice(page), /look from your last visit/);
    await page.click("#reset");
    await page.reload();
    await page.waitForFunction(() => globalThis.halvoryStudio?.ready === true);
    assert.equal(await page.inputValue(maxObjects), "5");
  });
});
