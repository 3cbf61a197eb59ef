// The studio page playing H.264 clips at 30 fps with the effect on, as a user
// presses Play: frames presented per second (every frame, in order), the
// time per frame of decoding, of the YUV conversion in the module, of the
// effect's render and of the player's whole render (all in the studio's
// worker), and the page's main thread's longest task while playing. Not a
// test: nothing here asserts a time.
//   node adapters/web/play-bench.mjs [SECONDS]   (after the native and web builds)
import { execFileSync } from "node:child_process";
import { join } from "node:path";

import { launch, scratch, withPage } from "../../tests/web/support.mjs";

const SECONDS = Number(process.argv[2] ?? 10);
const ONLY = process.argv[3];
// 8-bit 4:2:0 at three sizes, then 1080p in 10-bit and in 4:2:2.
const SIZES = [
  { name: "720p", width: 1280, height: 720, seconds: SECONDS },
  { name: "1080p", width: 1920, height: 1080, seconds: SECONDS },
  { name: "4K", width: 3840, height: 2160, seconds: Math.min(SECONDS, 4) },
  { name: "1080p 10-bit", width: 1920, height: 1080, seconds: SECONDS, pixFmt: "yuv420p10le" },
  { name: "1080p 4:2:2", width: 1920, height: 1080, seconds: SECONDS, pixFmt: "yuv422p" },
];
const FPS = 30;

// Moving colour bars and a few discs near the effect's default target colour.
function makeClip(dir, { name, width, height, seconds, pixFmt = "yuv420p" }) {
  const file = join(dir, `${name.replace(/[^0-9A-Za-z-]/g, "_")}.mp4`);
  const disc = (n) => `drawbox=x='mod(${97 * n}+t*${60 + 20 * n},iw-120)':y='mod(${53 * n}+t*${40 + 10 * n},ih-120)':w=${width / 16}:h=${width / 16}:color=0xFF6464:t=fill`;
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
    "-i", `testsrc2=s=${width}x${height}:r=${FPS}:d=${seconds}`, "-vf", [1, 2, 3, 4].map(disc).join(","),
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", pixFmt, "-threads", "2", file], { stdio: "pipe" });
  return file;
}

const mean = (values) => values.reduce((a, b) => a + b, 0) / Math.max(1, values.length);

const dir = scratch("play-bench");
const sizes = SIZES.filter((s) => !ONLY || s.name === ONLY);
const files = sizes.map((size) => makeClip(dir, size));
const browser = await launch();
const rows = [];
for (const [n, size] of sizes.entries()) {
  const file = files[n];
  await withPage(browser, `play-bench-${size.name}`, async (page) => {
    await page.setInputFiles("#open-file", file);
    await page.waitForFunction(() => halvoryStudio.picture !== null);
    await page.evaluate(() => halvoryStudio.busy);
    await page.evaluate(() => {
      globalThis.longTasks = [];
      new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration)))
        .observe({ type: "longtask" });
      // Long tasks are reported from 50 ms; a timer that should run every
      // 10 ms sees shorter stalls too, as its lateness (which also counts
      // the time the system gives the page's process to others).
      globalThis.stall = { last: performance.now(), worst: 0 };
      setInterval(() => {
        const now = performance.now();
        stall.worst = Math.max(stall.worst, now - stall.last - 10);
        stall.last = now;
      }, 10);
      halvoryStudio.stats = [];
    });
    await page.click("#play");
    await page.waitForFunction(() => !halvoryStudio.playing, null, { timeout: (size.seconds * 6 + 30) * 1000, polling: 250 });
    const { stats, longTasks, worstStall } = await page.evaluate(() => ({ stats: halvoryStudio.stats,
      longTasks: globalThis.longTasks, worstStall: globalThis.stall.worst }));
    const inOrder = stats.every((s, k) => s.index === k + 1);
    const span = (stats.at(-1).shownAt - stats[0].shownAt) / 1000;
    // Who converted the frames (the module or the browser): the first frame
    // again, recorded.
    await page.evaluate(() => (halvoryStudio.record = true));
    await page.locator("#scrub").fill("0");
    await page.waitForFunction(() => halvoryStudio.recorded.length > 0);
    const converted = await page.evaluate(() => halvoryStudio.recorded[0].converted);
    rows.push({
      size: size.name,
      converted,
      frames: stats.length,
      fps: (stats.length - 1) / span,
      inOrder,
      decodeMs: mean(stats.map((s) => s.decodeMs - s.convertMs)),
      convertMs: mean(stats.map((s) => s.convertMs)),
      effectMs: mean(stats.map((s) => s.effectMs)),
      renderMs: mean(stats.map((s) => s.renderMs)),
      drawMs: mean(stats.map((s) => s.drawMs)),
      worstDrawMs: Math.max(...stats.map((s) => s.drawMs)),
      worstDecodeMs: Math.max(...stats.map((s) => s.decodeMs)),
      worstGapMs: Math.max(...stats.map((s) => s.gapMs)),
      longestTaskMs: Math.max(0, ...longTasks),
      worstStallMs: worstStall,
      tasksOver50: longTasks.filter((d) => d > 50).length,
    });
  });
}
await browser.close();

console.log(`H.264 at ${FPS} fps, default controls; ms are means per frame`);
console.log("size          frames  fps shown  in order  decode+copy  convert  effect  player render  main thread: tasks over 50 ms, longest; timer late by");
for (const r of rows) {
  console.log(`${r.size.padEnd(13)} ${String(r.frames).padStart(6)} ${r.fps.toFixed(1).padStart(10)} ${(r.inOrder ? "yes" : "NO").padStart(9)}` +
    ` ${r.decodeMs.toFixed(1).padStart(12)} ${r.convertMs.toFixed(2).padStart(8)} ${r.effectMs.toFixed(2).padStart(7)}` +
    ` ${r.renderMs.toFixed(2).padStart(14)} ${String(r.tasksOver50).padStart(6)}, ${r.longestTaskMs.toFixed(0)} ms;` +
    ` ${r.worstStallMs.toFixed(0)} ms`);
  console.log(`       converted by the ${r.converted}; draw ${r.drawMs.toFixed(2)} ms (worst ${r.worstDrawMs.toFixed(1)}), worst decode ${r.worstDecodeMs.toFixed(1)} ms, worst wait between frames ${r.worstGapMs.toFixed(1)} ms`);
}
