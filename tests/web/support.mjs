// Shared pieces of the browser tests: the page opened from disk in Debian's
// chromium through playwright-core, the native command as the reference, and
// frames as PNG files between the two.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, "../..");
const require = createRequire(join(root, "adapters/web/package.json"));
const { chromium } = require("playwright-core");
const { PNG } = require("pngjs");

export const nativeBuild = resolve(process.env.HALVORY_BUILD ?? join(root, "build"));
export const webBuild = resolve(process.env.HALVORY_WEB_BUILD ?? join(root, "build-web"));
export const halvoryCommand = join(nativeBuild, "halvory");
export const pageUrl = pathToFileURL(join(webBuild, "halvory.html")).href;
export const failureDir = join(webBuild, "test-failures");

export function scratch(name) {
  return mkdtempSync(join(tmpdir(), `halvory-web-${name}-`));
}

// `args` adds chromium switches (a fake camera, say).
export async function launch(args = []) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", ...args],
  });
}

// A fresh page from disk with the module ready; a screenshot is kept under
// build-web/test-failures when `body` fails.
export async function withPage(browser, name, body) {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1400, height: 860 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  try {
    await page.goto(pageUrl);
    await page.waitForFunction(() => globalThis.halvoryStudio?.ready === true, null, { timeout: 20000 });
    await body(page);
    if (errors.length) throw new Error(`page errors: ${errors.join("; ")}`);
  } catch (error) {
    mkdirSync(failureDir, { recursive: true });
    await page.screenshot({ path: join(failureDir, `${name}.png`) }).catch(() => {});
    throw error;
  } finally {
    await context.close();
  }
}

// An RGB file when every alpha is 255, else RGBA.
export function writePng(path, rgba, width, height) {
  const png = new PNG({ width, height, colorType: 6, inputHasAlpha: true });
  png.data = Buffer.from(rgba.buffer, rgba.byteOffset, rgba.length);
  const opaque = rgba.every((value, i) => (i & 3) !== 3 || value === 255);
  writeFileSync(path, PNG.sync.write(png, { colorType: opaque ? 2 : 6 }));
}

// RGBA bytes of a PNG (RGB files read with alpha 255).
export function readPng(path) {
  const png = PNG.sync.read(readFileSync(path));
  return { width: png.width, height: png.height, rgba: new Uint8Array(png.data) };
}

// Runs the command; its output frames as RGBA, in order.
export function renderNative(inputPattern, args, outDir) {
  mkdirSync(outDir, { recursive: true });
  execFileSync(halvoryCommand, ["render", inputPattern, "-o", join(outDir, "%04d.png"), ...args], { stdio: "pipe", timeout: 120000 });
  return readdirSync(outDir).filter((f) => f.endsWith(".png")).sort().map((f) => readPng(join(outDir, f)));
}

// Frames written as a numbered PNG sequence (from 1), for the command.
export function writeSequence(dir, frames) {
  mkdirSync(dir, { recursive: true });
  frames.forEach((f, k) => writePng(join(dir, `${String(k + 1).padStart(4, "0")}.png`), f.rgba, f.width, f.height));
  return join(dir, "%04d.png");
}

// Where two RGBA frames first differ, or null when they are the same bytes.
export function firstDifference(a, b, width) {
  if (a.length !== b.length) return `sizes differ: ${a.length} and ${b.length} bytes`;
  for (let i = 0; i < a.length; i++) {
    if (a[i] !== b[i]) {
      const p = i >> 2;
      return `pixel (${p % width}, ${Math.floor(p / width)}) channel ${"RGBA"[i & 3]}: ${a[i]} vs ${b[i]}`;
    }
  }
  return null;
}

// A small scene of the target's colour family drifting over a dark ground,
// frame k of it: enough to detect, group, track and connect objects.
export function scene(width, height, k) {
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      rgba[i] = 18;
      rgba[i + 1] = 22 + ((x * 3) >> 4);
      rgba[i + 2] = 30 + ((x + y) >> 2);
      rgba[i + 3] = 255;
    }
  }
  const discs = [
    [0.25, 0.3, 0.09, [255, 100, 100]], [0.6, 0.25, 0.07, [240, 110, 96]], [0.45, 0.65, 0.1, [250, 96, 110]],
    [0.15, 0.8, 0.08, [255, 120, 100]], [0.82, 0.7, 0.09, [236, 100, 118]], [0.7, 0.5, 0.06, [40, 200, 190]],
  ];
  discs.forEach(([cx, cy, r, color], n) => {
    const x0 = (cx + 0.03 * k * (n % 2 ? 1 : -1)) * width;
    const y0 = (cy + 0.02 * k * (n % 3 ? 1 : -1)) * height;
    const radius = r * Math.min(width, height) * 1.2;
    for (let y = Math.max(0, Math.floor(y0 - radius)); y <= Math.min(height - 1, y0 + radius); y++) {
      for (let x = Math.max(0, Math.floor(x0 - radius)); x <= Math.min(width - 1, x0 + radius); x++) {
        if ((x - x0) ** 2 + (y - y0) ** 2 > radius * radius) continue;
        rgba.set([...color, 255], (y * width + x) * 4);
      }
    }
  });
  return { rgba, width, height };
}

export function ffmpeg(args) {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { stdio: "pipe", timeout: 120000 });
}
