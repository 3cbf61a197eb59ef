// Builds the one-file studio page: bundles src/main.js and src/worker.js with
// their npm packages with esbuild, then inlines the styles, the WebAssembly
// module's glue (which carries the module itself), both bundles and the
// optional demo clip into page.html.
//   node build-page.mjs MODULE.js OUTPUT.html [DEMO.mp4]
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const [modulePath, outputPath, demoPath] = process.argv.slice(2);
if (!modulePath || !outputPath) {
  console.error("usage: node build-page.mjs MODULE.js OUTPUT.html [DEMO.mp4]");
  process.exit(2);
}

// The bundler comes from this folder's npm packages.
let build;
try {
  ({ build } = await import("esbuild"));
} catch {
  console.error(`build-page: esbuild is missing; run "npm ci" in ${here} (scripts/install-deps.sh does)`);
  process.exit(1);
}

// The page's script and its worker's, each one self-contained script.
const bundle = async (entry) => (await build({
  entryPoints: [join(here, "src", entry)],
  bundle: true,
  format: "iife",
  target: "chrome110",
  minify: true,
  write: false,
  legalComments: "none",
})).outputFiles[0].text;

// Text inside a <script> element must not close it early.
const scriptSafe = (code) => code.replace(/<\/(script)/gi, "<\\/$1");
const demo = demoPath ? readFileSync(demoPath).toString("base64") : "";
const replacements = {
  "/*STYLE*/": readFileSync(join(here, "src/studio.css"), "utf8"),
  "/*MODULE*/": scriptSafe(readFileSync(modulePath, "utf8")),
  "/*SCRIPT*/": scriptSafe(await bundle("main.js")),
  "/*WORKER*/": scriptSafe(await bundle("worker.js")),
  "/*DEMO*/": demo ? `window.halvoryDemoClip = "${demo}";` : "",
};
let page = readFileSync(join(here, "src/page.html"), "utf8");
for (const [marker, content] of Object.entries(replacements)) {
  page = page.split(marker).join(content);
}
writeFileSync(outputPath, page);
