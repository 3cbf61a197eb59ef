// Output: the full-size PNG and the command lines for the look.
import { $, download, shellQuote, stored } from "./dom.js";

export function installOutput(studio) {
  const { halvory, defaults, state, notice, track, engine } = studio;

  // ---- output ----------------------------------------------------------
  $("save-png").addEventListener("click", () => {
    if (!state.picture) return notice("Open footage first: there is no frame to save.", true);
    const base = (state.source.name || "frame").replace(/\.[^.]+$/, "");
    const name = `${base}-halvory-${String(state.picture.index + 1).padStart(4, "0")}.png`;
    track(engine.call("png").then((blob) => download(blob, name)));
  });

  // Where the frei0r module lies on the user's machine: the folder
  // `cmake --install` puts it in, until the user names another.
  const FREI0R_KEY = "halvory.frei0rFolder";
  const FREI0R_DEFAULT = "/usr/local/lib/frei0r-1";
  $("frei0r-folder").value = stored.get(FREI0R_KEY) ?? FREI0R_DEFAULT;

  function commandLines() {
    const fromFile = state.source && (state.source.kind === "video" || state.source.kind === "image");
    // A camera's look applies to a recording of it; only the demo clip needs no input.
    const named = fromFile ? state.source.name : "camera-recording.webm";
    const input = state.source && named !== "demo clip" ? `${shellQuote(named)} ` : "";
    const sets = Object.entries(state.look)
      .filter(([name, value]) => JSON.stringify(value) !== JSON.stringify(defaults[name]))
      .map(([name, value]) => ` \\\n  --set ${shellQuote(`${name}=${value}`)}`)
      .join("");
    const halvoryLine = `halvory render ${input}-o tracked.mp4${sets}`;
    const folder = $("frei0r-folder").value.trim() || FREI0R_DEFAULT;
    const ffmpegLine = `FREI0R_PATH=${shellQuote(folder)} ffmpeg -i ${input || "clip.mp4 "}\\\n` +
      `  -vf "frei0r=filter_name=halvory:filter_params=${halvory.frei0rParams()}" \\\n` +
      "  -c:v libx264 -pix_fmt yuv420p tracked.mp4";
    return { halvoryLine, ffmpegLine };
  }
  state.commandLines = commandLines;

  function showCommands() {
    halvory.setControls(state.look);
    const { halvoryLine, ffmpegLine } = commandLines();
    // Every line in full, however many --set lines the look takes.
    for (const [id, text] of [["command-halvory", halvoryLine], ["command-ffmpeg", ffmpegLine]]) {
      $(id).value = text;
      $(id).rows = text.split("\n").length + 1;
    }
    return `${halvoryLine}\n\n${ffmpegLine}\n`;
  }
  $("frei0r-folder").addEventListener("input", () => {
    stored.set(FREI0R_KEY, $("frei0r-folder").value.trim());
    showCommands();
  });

  $("copy-command").addEventListener("click", () => {
    const text = showCommands();
    $("copy-both").textContent = "Copy both";
    $("command-dialog").showModal();
    // Copied at once where the browser lets the page write the clipboard.
    navigator.clipboard?.writeText(text).then(() => ($("copy-both").textContent = "Copied"), () => {});
  });
  $("copy-both").addEventListener("click", async () => {
    const text = `${$("command-halvory").value}\n\n${$("command-ffmpeg").value}\n`;
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      $("command-halvory").select();
      document.execCommand("copy");
    }
    $("copy-both").textContent = "Copied";
    setTimeout(() => ($("copy-both").textContent = "Copy both"), 1200);
  });
  $("close-dialog").addEventListener("click", () => $("command-dialog").close());
}
