// The studio: footage in, the effect live on every frame in order, the panel,
// presets, the command lines for the look and the full-size PNG.
import { isImage, openImage, openVideo } from "./media.js";
import { buildPanel } from "./panel.js";

const $ = (id) => document.getElementById(id);

function download(blob, name) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

const shellQuote = (text) => `"${String(text).replace(/(["\\$`])/g, "\\$1")}"`;

export function startStudio(halvory) {
  const description = halvory.describe();
  const defaults = description.defaults;
  const canvas = $("picture");
  const context = canvas.getContext("2d");

  const state = {
    look: structuredClone(defaults),
    source: null,
    picture: null, // the input frame on screen: { rgba, width, height, index }
    playing: false,
    busy: Promise.resolve(),
    // Tests set record to keep every rendered frame's input and output.
    record: false,
    recorded: [],
  };
  globalThis.halvoryStudio = state;

  const notice = (text, isError = false) => {
    $("notice").textContent = text;
    $("notice").classList.toggle("error", isError);
  };

  // ---- the panel -------------------------------------------------------
  $("effect-name").textContent = `${description.name} ${description.version.replace(/ \(.*\)$/, "")}`;
  $("effect-name").title = `${description.name} ${description.version}`;
  const showLook = buildPanel($("controls"), description, (name, value) => {
    const look = { ...state.look, [name]: value };
    try {
      halvory.setControls(look);
    } catch (error) {
      notice(error.message.replace(/^bad controls: /, ""), true);
      showLook(state.look, defaults);
      return;
    }
    state.look = JSON.parse(halvory.presetJson());
    showLook(state.look, defaults);
    notice("");
    if (!state.playing) rerender();
  });
  showLook(state.look, defaults);

  function setLook(look) {
    halvory.setControls(look);
    state.look = JSON.parse(halvory.presetJson());
    showLook(state.look, defaults);
    if (!state.playing) rerender();
  }

  $("reset").addEventListener("click", () => setLook(defaults));
  $("export-preset").addEventListener("click", () => {
    download(new Blob([halvory.presetJson()], { type: "application/json" }), "halvory-look.json");
  });
  $("import-preset").addEventListener("change", async (event) => {
    const file = event.target.files[0];
    event.target.value = "";
    if (!file) return;
    try {
      const text = await file.text();
      let preset;
      try {
        preset = JSON.parse(text);
      } catch (error) {
        throw new Error(`${file.name} is not JSON: ${error.message}`);
      }
      setLook(preset);
      notice(`Preset ${file.name} applied`);
    } catch (error) {
      notice(`${file.name}: ${error.message.replace(/^bad controls: /, "")}`, true);
    }
  });

  // ---- rendering -------------------------------------------------------
  function draw(view, width, height) {
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    context.putImageData(new ImageData(new Uint8ClampedArray(view.buffer, view.byteOffset, view.length), width, height), 0, 0);
    canvas.classList.add("shown");
    $("drop-hint").style.display = "none";
  }

  // A still image is one frame of a fresh run, as the command renders it.
  function render(picture) {
    const { num, den } = state.source.rate;
    if (state.source.kind === "image") halvory.resetTracking();
    halvory.setControls(state.look);
    const currentTime = picture.index * den;
    const view = halvory.renderView(picture.rgba, picture.width, picture.height, currentTime, num);
    if (state.record) {
      state.recorded.push({ index: picture.index, currentTime, timeScale: num, width: picture.width,
        height: picture.height, input: picture.rgba.slice(), output: view.slice() });
    }
    draw(view, picture.width, picture.height);
  }

  // The paused frame again with the panel's values, from the same history.
  function rerender() {
    if (!state.picture) return;
    if (state.source.kind !== "image") halvory.rewindTracking();
    render(state.picture);
  }

  function showClock() {
    const source = state.source;
    if (!source || !state.picture) return;
    const { num, den } = source.rate;
    const seconds = ((state.picture.index * den) / num).toFixed(3);
    const rate = den === 1 ? `${num}` : `${num}/${den}`;
    $("clock").textContent = `frame ${state.picture.index + 1} / ${source.frameCount} · ${seconds} s · ${rate} fps`;
    $("scrub").value = state.picture.index;
  }

  // The next frame in order, rendered; false at the end.
  async function advance() {
    const picture = await state.source.next();
    if (!picture) return false;
    state.picture = picture;
    render(picture);
    showClock();
    return true;
  }

  // Serialises everything that touches the decoder.
  const queue = (task) => (state.busy = state.busy.then(task).catch((error) => notice(error.message, true)));

  async function play() {
    if (state.playing || !state.source) return;
    state.playing = true;
    $("play").textContent = "❚❚";
    const { num, den } = state.source.rate;
    const startedAt = performance.now();
    const firstIndex = state.picture ? state.picture.index : 0;
    while (state.playing) {
      const more = await advance();
      if (!more) break;
      // Never faster than the clip; slower only if the render cannot keep up
      // (frames are never skipped: tracking must see every one).
      const due = startedAt + (((state.picture.index - firstIndex) * den) / num) * 1000;
      const wait = due - performance.now();
      await new Promise((resolve) => (wait > 1 ? setTimeout(resolve, wait) : requestAnimationFrame(resolve)));
    }
    state.playing = false;
    $("play").textContent = "▶";
  }

  function pause() {
    state.playing = false;
  }

  async function seek(index) {
    pause();
    await state.busy;
    return queue(async () => {
      halvory.resetTracking();
      state.source.start(index);
      await advance();
      notice(`Tracking starts afresh at frame ${index + 1}: a jump does not carry the tracked objects over.`);
    });
  }

  async function load(sourcePromise) {
    pause();
    await state.busy;
    return queue(async () => {
      if (state.source) state.source.close();
      state.source = null;
      state.picture = null;
      const source = await sourcePromise;
      state.source = source;
      $("source-name").textContent = source.name;
      const controls = source.kind === "video";
      for (const id of ["play", "step", "scrub"]) $(id).disabled = !controls;
      $("scrub").max = Math.max(0, source.frameCount - 1);
      halvory.resetTracking();
      source.start(0);
      await advance();
      notice(controls ? "Tracking follows the frames in order from the first, as the command renders them." : "");
    });
  }

  function openFile(file) {
    if (!file) return;
    load(isImage(file) ? openImage(file) : openVideo(file));
  }

  $("open-file").addEventListener("change", (event) => openFile(event.target.files[0]));
  const stage = $("stage");
  stage.addEventListener("dragover", (event) => {
    event.preventDefault();
    stage.classList.add("dragging");
  });
  stage.addEventListener("dragleave", () => stage.classList.remove("dragging"));
  stage.addEventListener("drop", (event) => {
    event.preventDefault();
    stage.classList.remove("dragging");
    openFile(event.dataTransfer.files[0]);
  });

  const demo = globalThis.halvoryDemoClip;
  if (demo) {
    $("play-demo").addEventListener("click", () => {
      const bytes = Uint8Array.from(atob(demo), (c) => c.charCodeAt(0));
      const file = new File([bytes], "demo clip", { type: "video/mp4" });
      load(openVideo(file)).then(() => play());
    });
  } else {
    $("play-demo").hidden = true;
  }

  $("play").addEventListener("click", () => (state.playing ? pause() : queue(play)));
  $("step").addEventListener("click", () => {
    pause();
    queue(advance);
  });
  $("scrub").addEventListener("change", () => seek(Number($("scrub").value)));
  document.addEventListener("keydown", (event) => {
    if (!state.source || state.source.kind !== "video" || event.target.closest("input, select, textarea")) return;
    if (event.key === " ") {
      event.preventDefault();
      $("play").click();
    } else if (event.key === "ArrowRight") {
      $("step").click();
    }
  });

  // ---- output ----------------------------------------------------------
  $("save-png").addEventListener("click", () => {
    if (!state.picture) return notice("Open footage first: there is no frame to save.", true);
    const base = (state.source.name || "frame").replace(/\.[^.]+$/, "");
    canvas.toBlob((blob) => download(blob, `${base}-halvory-${String(state.picture.index + 1).padStart(4, "0")}.png`), "image/png");
  });

  function commandLines() {
    const input = state.source && state.source.name !== "demo clip" ? `${shellQuote(state.source.name)} ` : "";
    const sets = Object.entries(state.look)
      .filter(([name, value]) => JSON.stringify(value) !== JSON.stringify(defaults[name]))
      .map(([name, value]) => ` \\\n  --set ${shellQuote(`${name}=${value}`)}`)
      .join("");
    const halvoryLine = `halvory render ${input}-o tracked.mp4${sets}`;
    const ffmpegLine = `FREI0R_PATH=$PWD/build/frei0r ffmpeg -i ${input || "clip.mp4 "}\\\n  -vf "frei0r=filter_name=halvory:filter_params=${halvory.frei0rParams()}" \\\n  -c:v libx264 -pix_fmt yuv420p tracked.mp4`;
    return { halvoryLine, ffmpegLine };
  }
  state.commandLines = commandLines;

  $("copy-command").addEventListener("click", () => {
    const { halvoryLine, ffmpegLine } = commandLines();
    $("command-halvory").value = halvoryLine;
    $("command-ffmpeg").value = ffmpegLine;
    $("command-dialog").showModal();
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

  state.ready = true;
}
