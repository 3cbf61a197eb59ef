// The camera through chromium's fake device, fed a clip of known frames: the
// page renders every frame it gets with tracking carried from frame to frame,
// as the command renders the same frames in the same order.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { ffmpeg, firstDifference, launch, renderNative, scene, scratch, withPage, writeSequence } from "./support.mjs";

const WIDTH = 640;
const HEIGHT = 480;
const FPS = 30;
let browser;
let dir;
let cameraFile;
before(async () => {
  dir = scratch("camera");
  const frames = Array.from({ length: 8 }, (_, k) => scene(WIDTH, HEIGHT, k));
  cameraFile = join(dir, "camera.y4m");
  ffmpeg(["-framerate", String(FPS), "-i", writeSequence(join(dir, "source"), frames), "-pix_fmt", "yuv420p", cameraFile]);
  browser = await launch(["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
    `--use-file-for-fake-video-capture=${cameraFile}`]);
});
after(async () => {
  await browser?.close();
});

test("the camera's frames render live as the command renders them, tracking carried over", async () => {
  await withPage(browser, "camera", async (page) => {
    await page.evaluate(() => (halvoryStudio.record = true));
    await page.selectOption("#camera-size", `${WIDTH}x${HEIGHT}`);
    await page.click("#camera");
    await page.waitForFunction(() => halvoryStudio.recorded.length >= 12, null, { timeout: 20000 });
    await page.evaluate(() => (halvoryStudio.record = false));
    assert.equal(await page.getAttribute("#camera", "aria-pressed"), "true");
    assert.ok(await page.$eval("#camera-device", (s) => !s.hidden && s.options.length >= 1), "the cameras are offered");
    await page.click("#camera");
    await page.waitForFunction(() => document.getElementById("camera").getAttribute("aria-pressed") === "false");
    // Pixels cross as base64: a frame is 1.2 MB.
    const recorded = (await page.evaluate(() => {
      const encode = (bytes) => {
        let text = "";
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(text);
      };
      return halvoryStudio.recorded.map((r) => ({ ...r, input: encode(r.input), output: encode(r.output) }));
    })).map((r) => ({ ...r, input: new Uint8Array(Buffer.from(r.input, "base64")), output: new Uint8Array(Buffer.from(r.output, "base64")) }));
    assert.deepEqual(recorded.map((r) => r.index), [...recorded.keys()], "frames in the order they came");
    assert.ok(recorded.every((r) => r.width === WIDTH && r.height === HEIGHT && r.timeScale === FPS));
    // Stopped: the last frame stays, and the look's command line names a recording, not the demo.
    assert.match(await page.textContent("#notice"), /camera is off/);
    assert.match(await page.evaluate(() => halvoryStudio.commandLines().halvoryLine), /^halvory render "camera-recording\.webm"/);

    // The command's own picture of the camera file's frames: each frame the page got is one of them.
    const pictures = renderNative(cameraFile, ["--set", "Node Shape=None", "--set", "Show Lines=off", "--set", "Show Labels=off"],
      join(dir, "pictures"));
    recorded.forEach((r, k) => {
      assert.ok(pictures.some((p) => firstDifference(p.rgba, r.input, WIDTH) === null), `camera frame ${k + 1} is a frame of the file`);
    });
    // The page's renders, frame after frame, against the command's of the same frames.
    const inputs = recorded.map((r) => ({ rgba: r.input, width: r.width, height: r.height }));
    const native = renderNative(writeSequence(join(dir, "seen"), inputs), ["--fps", String(FPS)], join(dir, "out"));
    recorded.forEach((r, k) => {
      const difference = firstDifference(r.output, native[k].rgba, WIDTH);
      assert.equal(difference, null, `frame ${k + 1} differs at ${difference}`);
    });
  });
});

test("with no camera the page says so and stays as it was", async () => {
  const plain = await launch();
  try {
    await withPage(plain, "no-camera", async (page) => {
      await page.click("#camera");
      await page.waitForFunction(() => !/^(Opening|$)/.test(document.getElementById("notice").textContent));
      assert.match(await page.textContent("#notice"), /^(No camera found|The camera permission was refused)/);
      assert.equal(await page.textContent("#source-name"), "No footage yet");
      assert.equal(await page.getAttribute("#camera", "aria-pressed"), "false");
    });
  } finally {
    await plain.close();
  }
});
