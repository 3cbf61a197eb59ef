// The page's render speed against the native render of the same frames in the
// same run: default controls on 1080p footage-like frames (a textured ground
// and some thirty drifting objects near the target colour). Prints the page's
// time per frame, the native time per frame and their ratio, and checks both
// rendered the same bytes. Not a test: nothing here asserts a time.
//   node adapters/web/bench.mjs [FRAMES]   (after the native and web builds)
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { launch, nativeBuild, scratch, withPage } from "../../tests/web/support.mjs";

const WIDTH = 1920;
const HEIGHT = 1080;
const FRAMES = Number(process.argv[2] ?? 24);
const FPS = 25;

// Frame k, in integer arithmetic only so the page and Node make the same bytes.
function footage(width, height, k) {
  const rgba = new Uint8Array(width * height * 4);
  const hash = (x, y) => {
    let h = (x * 374761393 + y * 668265263) | 0;
    h = Math.imul(h ^ (h >>> 13), 1274126177);
    return (h ^ (h >>> 16)) & 255;
  };
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      const grain = hash(x >> 2, y >> 2) >> 3;
      rgba[i] = 30 + ((x * 40) / width | 0) + grain;
      rgba[i + 1] = 36 + ((y * 50) / height | 0) + grain;
      rgba[i + 2] = 48 + grain + (((x + y) >> 5) & 15);
      rgba[i + 3] = 255;
    }
  }
  for (let n = 0; n < 30; n++) {
    const cx = (hash(n, 1) * width >> 8) + ((k * (hash(n, 2) - 128)) >> 3);
    const cy = (hash(n, 3) * height >> 8) + ((k * (hash(n, 4) - 128)) >> 4);
    const r = 8 + (hash(n, 5) % 40);
    const tint = n % 4 === 3 ? [60, 180, 220] : [235 + (hash(n, 6) & 15), 90 + (hash(n, 7) & 31), 95 + (hash(n, 8) & 31)];
    for (let y = Math.max(0, cy - r); y <= Math.min(height - 1, cy + r); y++) {
      for (let x = Math.max(0, cx - r); x <= Math.min(width - 1, cx + r); x++) {
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
        const i = (y * width + x) * 4;
        rgba[i] = tint[0];
        rgba[i + 1] = tint[1];
        rgba[i + 2] = tint[2];
      }
    }
  }
  return rgba;
}

const dir = scratch("bench");
const rawPath = join(dir, "frames.rgba");
const frames = Array.from({ length: FRAMES }, (_, k) => footage(WIDTH, HEIGHT, k));
writeFileSync(rawPath, Buffer.concat(frames.map((f) => Buffer.from(f.buffer))));
const nativeRun = () =>
  JSON.parse(execFileSync(join(nativeBuild, "halvory_web_timing"),
    [join(nativeBuild, "Halvory.so"), rawPath, String(WIDTH), String(HEIGHT), String(FRAMES), String(FPS)],
    { encoding: "utf8" }));

const browser = await launch();
let pageResult;
await withPage(browser, "bench", async (page) => {
  pageResult = await page.evaluate(
    ({ source, width, height, count, fps }) => {
      const make = new Function(`return (${source})`)();
      const frames = Array.from({ length: count }, (_, k) => make(width, height, k));
      const pass = () => {
        halvory.resetTracking();
        let ms = 0;
        let effectMs = 0;
        let checksum = { lo: 0x84222325 | 0, hi: 0xcbf29ce4 | 0 };
        for (let k = 0; k < count; k++) {
          const start = performance.now();
          const out = halvory.renderFrame(frames[k], width, height, k, fps, {});
          ms += performance.now() - start;
          effectMs += halvory.effectMilliseconds();
          // FNV-1a 64 over the RGBA bytes, as the native side hashes its own;
          // 32-bit halves keep it fast.
          let lo = checksum.lo;
          let hi = checksum.hi;
          for (let i = 0; i < out.length; i++) {
            lo ^= out[i];
            // (hi:lo) * 0x100000001b3 mod 2^64
            const a = Math.imul(lo, 0x1b3);
            const carry = Math.floor(((lo >>> 0) * 0x1b3) / 4294967296);
            hi = (Math.imul(hi, 0x1b3) + Math.imul(lo, 0x100) + carry) | 0;
            lo = a;
          }
          checksum = { lo, hi };
        }
        // The player's path: the same render drawn from the module's memory.
        halvory.resetTracking();
        let viewMs = 0;
        for (let k = 0; k < count; k++) {
          const start = performance.now();
          halvory.renderView(frames[k], width, height, k, fps);
          viewMs += performance.now() - start;
        }
        // renderFrame filling one array again and again.
        halvory.resetTracking();
        const into = new Uint8Array(width * height * 4);
        let intoMs = 0;
        for (let k = 0; k < count; k++) {
          const start = performance.now();
          halvory.renderFrame(frames[k], width, height, k, fps, {}, into);
          intoMs += performance.now() - start;
        }
        return { ms: ms / count, effectMs: effectMs / count, viewMs: viewMs / count, intoMs: intoMs / count, checksum: (checksum.hi >>> 0).toString(16).padStart(8, "0") + (checksum.lo >>> 0).toString(16).padStart(8, "0") };
      };
      pass();  // warm-up: the engine's optimising compiler
      // The fastest of three passes: other work on the machine only adds time.
      const passes = [pass(), pass(), pass()];
      const fastest = (key) => Math.min(...passes.map((p) => p[key]));
      return { ms: fastest("ms"), effectMs: fastest("effectMs"), viewMs: fastest("viewMs"), intoMs: fastest("intoMs"),
               checksum: passes[0].checksum };
    },
    { source: footage.toString(), width: WIDTH, height: HEIGHT, count: FRAMES, fps: FPS },
  );
});
await browser.close();
nativeRun();  // warm-up
const nativeRuns = [nativeRun(), nativeRun(), nativeRun()];
const native = { msPerFrame: Math.min(...nativeRuns.map((r) => r.msPerFrame)), checksum: nativeRuns[0].checksum };

console.log(`${FRAMES} frames ${WIDTH}x${HEIGHT}, default controls, ms per frame (ratio to native)`);
const line = (what, ms) => console.log(`${what.padEnd(58)} ${ms.toFixed(2).padStart(7)} (${(ms / native.msPerFrame).toFixed(2)}x)`);
line("native module, EffectMain", native.msPerFrame);
line("page, EffectMain in WebAssembly", pageResult.effectMs);
line("page, the player's render (frame in, RGBA<->ARGB, no copy out)", pageResult.viewMs);
line("page, halvory.renderFrame into one reused array", pageResult.intoMs);
line("page, halvory.renderFrame (also a new 8 MB array out)", pageResult.ms);
console.log("target: 2.5x or less");
console.log(`same output bytes: ${pageResult.checksum === native.checksum ? "yes" : "NO"} (${pageResult.checksum})`);
if (pageResult.checksum !== native.checksum) process.exitCode = 1;
