// The studio page against the native command, byte for byte: the page opened
// from disk in headless chromium; window.halvory's renders, the player's
// renders of generated VP9 and H.264 clips, panel edits made as a user makes
// them and an exported preset all give the pixels `halvory render` gives.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import {
  ffmpeg, firstDifference, halvoryCommand, launch, nativeBuild, readPng, renderNative, scene, scratch, withPage,
  writePng, writeSequence,
} from "./support.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const toBase64 = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length).toString("base64");
const fromBase64 = (text) => new Uint8Array(Buffer.from(text, "base64"));

// Renders frames in order through window.halvory.renderFrame after a tracking
// reset, every other frame into one reused array; returns the outputs.
async function renderInPage(page, frames, timeScale, controls) {
  const outputs = await page.evaluate(
    ({ frames, timeScale, controls }) => {
      const decode = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
      const encode = (bytes) => {
        let text = "";
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(text);
      };
      halvory.resetTracking();
      let into = null;
      return frames.map((f, k) => {
        if (k % 2 === 0) return encode(halvory.renderFrame(decode(f.rgba), f.width, f.height, k, timeScale, controls));
        if (into === null || into.length !== f.width * f.height * 4) into = new Uint8ClampedArray(f.width * f.height * 4);
        const out = halvory.renderFrame(decode(f.rgba), f.width, f.height, k, timeScale, controls, into);
        if (out !== into) throw new Error("renderFrame did not fill the array it was given");
        return encode(into);
      });
    },
    { frames: frames.map((f) => ({ ...f, rgba: toBase64(f.rgba) })), timeScale, controls },
  );
  return outputs.map(fromBase64);
}

function assertSameFrames(pageFrames, nativeFrames, what) {
  assert.equal(pageFrames.length, nativeFrames.length, `${what}: frame count`);
  pageFrames.forEach((frame, k) => {
    const difference = firstDifference(frame, nativeFrames[k].rgba, nativeFrames[k].width);
    assert.equal(difference, null, `${what}: frame ${k + 1} differs at ${difference}`);
  });
}

test("the page loads from disk and lists the command's controls", async () => {
  await withPage(browser, "controls", async (page) => {
    const controls = await page.evaluate(() => halvory.controls());
    const native = JSON.parse(execFileSync(halvoryCommand, ["params", "--json"], { encoding: "utf8" }));
    assert.deepEqual(controls, native);
    assert.deepEqual(Object.keys(controls), Object.keys(native), "the effect's order");
    // The panel has a row for every control, in the same order.
    const rows = await page.$$eval(".row", (nodes) => nodes.map((n) => n.dataset.control));
    assert.deepEqual(rows, Object.keys(native));
    // Controls the render never reads are marked as such, and only those.
    const inert = await page.$$eval(".row.inert", (nodes) => nodes.map((n) => n.dataset.control));
    assert.deepEqual(inert, ["Master Intensity %", "Min Blob Size", "Line Width", "Line Curvature %",
      "Fade by Distance %", "Node Size", "Box Padding %", "Uniform Box Size", "Text Color"]);
    await assert.rejects(
      page.evaluate(() => halvory.renderFrame(new Uint8Array(16), 2, 2, 0, 25, { "Max Objectz": 3 })),
      /unknown control "Max Objectz"; did you mean "Max Objects"/,
    );
    await assert.rejects(page.evaluate(() => halvory.renderFrame(new Uint8Array(15), 2, 2, 0, 25)), /holds 15 bytes/);
    await assert.rejects(page.evaluate(() => halvory.renderFrame(new Uint8Array(16), 2, 2, 1.5, 25)), /currentTime 1.5/);
    await assert.rejects(page.evaluate(() => halvory.renderFrame(new Uint8Array(16), 2, 2, 0, 25, {}, new Uint8Array(12))),
      /into must be a Uint8Array or Uint8ClampedArray of 2x2x4 = 16 bytes/);
  });
});

// Tracked sequences: several frames in order, a size with odd rows, and
// settings that draw every kind of mark.
const SEQUENCES = [
  { name: "defaults", width: 160, height: 120, frames: 6, fps: 30, controls: {} },
  {
    name: "circles, tri-tone, timecode", width: 157, height: 93, frames: 5, fps: 24,
    controls: { "Node Shape": "Filled Circle", "Tri-Tone Colors": "on", "Label Content": "Timecode",
      "Max Objects": 8, "Label Density %": 100, "Type": "Dotted", "Tracking Speed %": 35 },
  },
  {
    name: "inverted boxes, katakana", width: 200, height: 150, frames: 4, fps: 60,
    controls: { "Invert Fill %": 70, "Label Content": "Katakana", "Target Size": 25, "Color Tolerance": 120,
      "Text Size": 3, "Line Color": "0,200,255" },
  },
];

// Alpha as the module treats it: translucent input through a still image.
test("renderFrame passes alpha through as the native render does", async () => {
  const dir = scratch("alpha");
  const frame = scene(120, 90, 1);
  for (let i = 3; i < frame.rgba.length; i += 4) frame.rgba[i] = (i >> 4) & 255;
  const controls = { "Node Shape": "Filled Box", "Fill Opacity %": 40 };
  writeFileSync(join(dir, "look.json"), JSON.stringify(controls));
  const pattern = writeSequence(join(dir, "in"), [frame]);
  const native = renderNative(pattern, ["--fps", "25", "--preset", join(dir, "look.json")], join(dir, "out"));
  assert.ok(native[0].rgba.some((v, i) => (i & 3) === 3 && v !== 255), "the command kept the alpha");
  await withPage(browser, "alpha", async (page) => {
    assertSameFrames(await renderInPage(page, [frame], 25, controls), native, "alpha");
  });
});

for (const sequence of SEQUENCES) {
  test(`renderFrame equals the native render: ${sequence.name}`, async () => {
    const dir = scratch("sequence");
    const frames = Array.from({ length: sequence.frames }, (_, k) => scene(sequence.width, sequence.height, k));
    const preset = join(dir, "look.json");
    writeFileSync(preset, JSON.stringify(sequence.controls));
    const pattern = writeSequence(join(dir, "in"), frames);
    const native = renderNative(pattern, ["--fps", String(sequence.fps), "--preset", preset], join(dir, "out"));
    // The effect drew on every frame: the comparison is not of copies.
    native.forEach((out, k) => assert.notEqual(firstDifference(out.rgba, frames[k].rgba, out.width), null));
    await withPage(browser, `sequence-${sequence.name}`, async (page) => {
      const rendered = await renderInPage(page, frames, sequence.fps, sequence.controls);
      assertSameFrames(rendered, native, sequence.name);
    });
  });
}

// The player decodes every frame of the clip in order; its render of each
// decoded frame equals the command's render of that same RGB frame.
for (const codec of [
  { name: "VP9", file: "clip.webm", args: ["-c:v", "libvpx-vp9", "-b:v", "0", "-crf", "30", "-deadline", "realtime"] },
  { name: "H.264", file: "clip.mp4", args: ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "ultrafast"] },
]) {
  test(`the player renders a ${codec.name} clip frame for frame as the command`, async () => {
    const dir = scratch("clip");
    const frameCount = 8;
    const frames = Array.from({ length: frameCount }, (_, k) => scene(192, 108, k));
    const pattern = writeSequence(join(dir, "source"), frames);
    const clip = join(dir, codec.file);
    ffmpeg(["-framerate", "25", "-i", pattern, ...codec.args, clip]);
    await withPage(browser, `clip-${codec.name}`, async (page) => {
      await page.evaluate(() => (halvoryStudio.record = true));
      await page.setInputFiles("#open-file", clip);
      await page.waitForFunction(() => halvoryStudio.recorded.length === 1);
      for (let k = 1; k < frameCount; k++) {
        await page.click("#step");
        await page.waitForFunction((n) => halvoryStudio.recorded.length === n, k + 1);
      }
      await page.click("#step");  // past the end: nothing more is rendered
      await page.evaluate(() => halvoryStudio.busy);  // the step's work, whatever it was, is done
      const recorded = await page.evaluate(() =>
        halvoryStudio.recorded.map((r) => ({ ...r, input: Array.from(r.input), output: Array.from(r.output) })));
      assert.deepEqual(recorded.map((r) => r.index), [...Array(frameCount).keys()], "every frame once, in order");
      assert.deepEqual(recorded.map((r) => [r.currentTime, r.timeScale]), recorded.map((_, k) => [k, 25]));
      const inputs = recorded.map((r) => ({ rgba: new Uint8Array(r.input), width: r.width, height: r.height }));
      const native = renderNative(writeSequence(join(dir, "decoded"), inputs), ["--fps", "25"], join(dir, "out"));
      assertSameFrames(recorded.map((r) => new Uint8Array(r.output)), native, codec.name);
      // What the worker drew for the last frame is that render, as "Save PNG" keeps it.
      const [saved] = await Promise.all([page.waitForEvent("download"), page.click("#save-png")]);
      await saved.saveAs(join(dir, "drawn.png"));
      assertSameFrames([readPng(join(dir, "drawn.png")).rgba], native.slice(-1), `${codec.name} drawn`);

      // A jump renders the frame it lands on with tracking started afresh.
      await page.locator("#scrub").fill("5");
      await page.waitForFunction((n) => halvoryStudio.recorded.length === n, frameCount + 1);
      assert.match(await page.textContent("#notice"), /afresh at frame 6/);
      const fresh = await page.evaluate(() => {
        const last = halvoryStudio.recorded.at(-1);
        halvory.resetTracking();
        const again = halvory.renderFrame(last.input, last.width, last.height, last.currentTime, last.timeScale,
          halvoryStudio.look);
        return { index: last.index, same: again.every((v, i) => v === last.output[i]) };
      });
      assert.deepEqual(fresh, { index: 5, same: true });
    });
  });
}

// Panel edits as a user makes them, then the exported preset and the copied
// command line each give the command the page's pixels.
test("panel edits, the exported preset and the copied command give the page's picture", async () => {
  const dir = scratch("panel");
  const image = join(dir, "still.png");
  const frame = scene(240, 160, 2);
  writePng(image, frame.rgba, frame.width, frame.height);
  await withPage(browser, "panel", async (page) => {
    await page.evaluate(() => (halvoryStudio.record = true));
    await page.setInputFiles("#open-file", image);
    await page.waitForFunction(() => halvoryStudio.recorded.length === 1);

    // Drag: the "Color Tolerance" slider's thumb to about 60 % of its track.
    const slider = page.locator('[data-control="Color Tolerance"] input[type=range]');
    const box = await slider.boundingBox();
    const thumbX = box.x + box.width * (80 / 255);
    await page.mouse.move(thumbX, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2, { steps: 8 });
    await page.mouse.up();
    // Type: whole numbers and a decimal into number fields.
    await page.fill('[data-control="Max Objects"] input[type=number]', "9");
    await page.press('[data-control="Max Objects"] input[type=number]', "Enter");
    await page.fill('[data-control="Target Size"] input[type=number]', "42.5");
    await page.press('[data-control="Target Size"] input[type=number]', "Tab");
    // Pick: popups, a checkbox and a colour.
    await page.selectOption('[data-control="Node Shape"] select', "Filled Box");
    await page.selectOption('[data-control="Label Content"] select', "Hex Memory");
    await page.check('[data-control="Tri-Tone Colors"] input[type=checkbox]');
    await page.fill('[data-control="Color 2"] input[type=color]', "#20e0a0");

    // A value outside the range is refused with the range, and nothing changes.
    await page.evaluate(() => halvoryStudio.busy);
    const rendersBefore = await page.evaluate(() => halvoryStudio.recorded.length);
    await page.fill('[data-control="Max Objects"] input[type=number]', "500");
    await page.press('[data-control="Max Objects"] input[type=number]', "Enter");
    assert.match(await page.textContent("#notice"), /Max Objects.*1 to 100/);
    assert.equal(await page.inputValue('[data-control="Max Objects"] input[type=number]'), "9");
    assert.equal(await page.evaluate(() => halvoryStudio.recorded.length), rendersBefore);

    const tolerance = await page.inputValue('[data-control="Color Tolerance"] input[type=number]');
    assert.notEqual(Number(tolerance), 80, "the drag moved the slider");
    const settings = {
      "Color Tolerance": tolerance, "Max Objects": "9", "Target Size": "42.5", "Node Shape": "Filled Box",
      "Label Content": "Hex Memory", "Tri-Tone Colors": "on", "Color 2": "32,224,160",
    };
    const pageFrame = await page.evaluate(() => {
      const last = halvoryStudio.recorded.at(-1);
      return { input: Array.from(last.input), output: Array.from(last.output) };
    });
    assert.equal(firstDifference(new Uint8Array(pageFrame.input), frame.rgba, frame.width), null, "the image decodes exactly");
    const expected = (name, args) => {
      const out = join(dir, `${name}.png`);
      execFileSync(halvoryCommand, ["render", image, "-o", out, ...args], { stdio: "pipe" });
      return readPng(out);
    };
    const same = (native, what) =>
      assert.equal(firstDifference(new Uint8Array(pageFrame.output), native.rgba, native.width), null, what);

    const sets = Object.entries(settings).flatMap(([name, value]) => ["--set", `${name}=${value}`]);
    same(expected("set", sets), "the same values through --set");

    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#export-preset")]);
    const preset = join(dir, "look.json");
    await download.saveAs(preset);
    const exported = JSON.parse(readFileSync(preset, "utf8"));
    assert.equal(exported["Node Shape"], "Filled Box");
    same(expected("preset", ["--preset", preset]), "the exported preset");

    // "Save PNG" keeps the frame on screen at full size.
    const [saved] = await Promise.all([page.waitForEvent("download"), page.click("#save-png")]);
    assert.equal(saved.suggestedFilename(), "still-halvory-0001.png");
    await saved.saveAs(join(dir, "saved.png"));
    same(readPng(join(dir, "saved.png")), "the saved PNG");

    // The copied line, with the clip's name pointing at the file.
    await page.click("#copy-command");
    const line = await page.inputValue("#command-halvory");
    const out = join(dir, "copied.png");
    const command = line.replace(/^halvory render "still\.png" -o tracked\.mp4/, `"${halvoryCommand}" render "${image}" -o "${out}"`);
    assert.notEqual(command, line);
    execFileSync("bash", ["-c", command], { stdio: "pipe" });
    same(readPng(out), "the copied command line");

    // The ffmpeg line runs the frei0r module with the same look, from the
    // folder named in the dialog (where `cmake --install` puts it until then).
    assert.match(await page.inputValue("#command-ffmpeg"), /^FREI0R_PATH="\/usr\/local\/lib\/frei0r-1" ffmpeg -i "still\.png"/);
    await page.fill("#frei0r-folder", join(nativeBuild, "frei0r"));
    const ffmpegLine = await page.inputValue("#command-ffmpeg");
    assert.ok(ffmpegLine.startsWith(`FREI0R_PATH="${join(nativeBuild, "frei0r")}" ffmpeg`), ffmpegLine);
    const frei0rOut = join(dir, "frei0r.png");
    const ffmpegCommand = ffmpegLine
      .replace('-i "still.png"', `-loglevel error -i "${image}"`)
      .replace("-c:v libx264 -pix_fmt yuv420p tracked.mp4", `-pix_fmt rgb24 "${frei0rOut}"`);
    execFileSync("bash", ["-c", ffmpegCommand], { stdio: "pipe" });
    same(readPng(frei0rOut), "the copied ffmpeg line");

    // Import brings the same values back after a reset.
    await page.click("#close-dialog");
    await page.click("#reset");
    assert.equal(await page.inputValue('[data-control="Max Objects"] input[type=number]'), "5");
    await page.setInputFiles("#import-preset", preset);
    await page.waitForFunction(() => halvoryStudio.look["Max Objects"] === 9);
    await page.evaluate(() => halvoryStudio.busy);
    const again = await page.evaluate(() => Array.from(halvoryStudio.recorded.at(-1).output));
    assert.deepEqual(again, pageFrame.output);
  });
});

// The page's conversion of decoded 4:2:0, 4:2:2 and 4:4:4 frames, 8-bit and
// 10-bit, against the command's input pixels (its render with nothing drawn,
// as PNG): tagged matrices win over the frame's size; untagged frames take
// BT.709 from 1280 wide or above 576 high, BT.601 below; the range as
// tagged. The command renders a 10-bit clip into 16-bit PNG, so a `tenBit`
// clip is the lossless 10-bit copy of an 8-bit clip's decoded samples (each
// times four), and the page's picture of it must be the command's of the
// 8-bit clip: one rule for both depths.
const NOTHING_DRAWN = ["--set", "Node Shape=None", "--set", "Show Lines=off", "--set", "Show Labels=off"];
const LOSSLESS_VP9 = ["-c:v", "libvpx-vp9", "-lossless", "1", "-deadline", "realtime", "-cpu-used", "8"];
const TAGGED_CLIPS = [
  { name: "BT.601 tagged HD", width: 1280, height: 720, tags: ["-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m"] },
  { name: "BT.709 tagged SD", width: 640, height: 360, tags: ["-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"] },
  { name: "untagged SD", width: 640, height: 360, tags: [] },
  { name: "untagged HD", width: 1280, height: 720, tags: [] },
  { name: "full range BT.709 tagged", width: 320, height: 240, tags: ["-colorspace", "bt709", "-color_range", "pc"] },
  { name: "4:2:2 H.264", width: 320, height: 240, pixFmt: "yuv422p", tags: [] },
  { name: "4:2:2 VP9 BT.709 tagged", width: 320, height: 240, pixFmt: "yuv422p", file: "clip.webm",
    codec: ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-crf", "30", "-b:v", "0"], tags: ["-colorspace", "bt709"] },
  { name: "4:4:4 VP9", width: 320, height: 240, pixFmt: "yuv444p", file: "clip.webm",
    codec: ["-c:v", "libvpx-vp9", "-deadline", "realtime", "-crf", "30", "-b:v", "0"], tags: [] },
  { name: "10-bit 4:2:0 VP9", width: 320, height: 240, tenBit: "yuv420p10le", file: "clip.webm", codec: LOSSLESS_VP9,
    tags: ["-colorspace", "bt709"] },
  { name: "10-bit 4:2:2 VP9", width: 320, height: 240, pixFmt: "yuv422p", tenBit: "yuv422p10le", file: "clip.webm",
    codec: LOSSLESS_VP9, tags: [] },
  { name: "10-bit 4:4:4 VP9", width: 320, height: 240, pixFmt: "yuv444p", tenBit: "yuv444p10le", file: "clip.webm",
    codec: LOSSLESS_VP9, tags: [] },
];

// The 10-bit copy of `file`'s decoded samples, each times four, coded as `codec`.
function tenBitCopy(file, clip, dir) {
  const raw = join(dir, "samples.yuv");
  ffmpeg(["-i", file, "-f", "rawvideo", "-pix_fmt", clip.pixFmt ?? "yuv420p", raw]);
  const bytes = readFileSync(raw);
  const words = new Uint16Array(bytes.length);
  bytes.forEach((sample, i) => { words[i] = sample << 2; });
  writeFileSync(raw, new Uint8Array(words.buffer));  // little-endian, as every machine the tests run on
  const copy = join(dir, `10-bit-${clip.file ?? "clip.mp4"}`);
  ffmpeg(["-f", "rawvideo", "-pix_fmt", clip.tenBit, "-s", `${clip.width}x${clip.height}`, "-r", "25", "-i", raw,
    ...clip.codec, "-pix_fmt", clip.tenBit, ...clip.tags, copy]);
  return copy;
}

for (const clip of TAGGED_CLIPS) {
  test(`the page's input pixels are the command's: ${clip.name}`, async () => {
    const dir = scratch("colour");
    const frames = [0, 3].map((k) => scene(clip.width, clip.height, k));
    const file = join(dir, clip.file ?? "clip.mp4");
    ffmpeg(["-framerate", "25", "-i", writeSequence(join(dir, "source"), frames),
      ...(clip.codec ?? ["-c:v", "libx264", "-preset", "ultrafast"]), "-pix_fmt", clip.pixFmt ?? "yuv420p", ...clip.tags, file]);
    const shown = clip.tenBit ? tenBitCopy(file, clip, dir) : file;
    const native = renderNative(file, NOTHING_DRAWN, join(dir, "out"));
    await withPage(browser, `colour-${clip.name}`, async (page) => {
      await page.evaluate(() => (halvoryStudio.record = true));
      await page.setInputFiles("#open-file", shown);
      await page.waitForFunction(() => halvoryStudio.recorded.length === 1);
      await page.click("#step");
      await page.waitForFunction(() => halvoryStudio.recorded.length === 2);
      const inputs = await page.evaluate(() =>
        halvoryStudio.recorded.map((r) => ({ converted: r.converted, input: Array.from(r.input) })));
      assert.deepEqual(inputs.map((r) => r.converted), ["module", "module"], "the module converted the planes");
      assertSameFrames(inputs.map((r) => new Uint8Array(r.input)), native, clip.name);
    });
  });
}
