// The studio: footage in, the effect live on every frame in order, the panel,
// presets, the command lines for the look and the full-size PNG.
import { OpenError, isImage, openCamera, openImage, openVideo } from "./media.js";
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
    atEnd: false, // the decoder has given the clip's last frame
    renderMs: 0, // the last render's time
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
  const showLook = buildPanel($("controls"), description, (name, value) => changeControl(name, value));
  function changeControl(name, value) {
    const look = { ...state.look, [name]: value };
    try {
      halvory.setControls(look);
    } catch (error) {
      notice(error.message.replace(/^bad controls: /, ""), true);
      showLook(state.look, defaults);
      return;
    }
    state.look = JSON.parse(halvory.presetJson());
    keepLook();
    showLook(state.look, defaults);
    notice("");
    if (!state.playing) rerender();
  }
  showLook(state.look, defaults);

  function setLook(look) {
    halvory.setControls(look);
    state.look = JSON.parse(halvory.presetJson());
    keepLook();
    showLook(state.look, defaults);
    if (!state.playing) rerender();
  }

  // The look outlives a reload; Reset brings back the defaults.
  const LOOK_KEY = "halvory.look";
  function keepLook() {
    try {
      localStorage.setItem(LOOK_KEY, JSON.stringify(state.look));
    } catch {
      // Storage refused (private mode, full): the look lasts as long as the page.
    }
  }
  let kept = null;
  try {
    kept = localStorage.getItem(LOOK_KEY);
  } catch {
    kept = null;
  }
  if (kept) {
    try {
      setLook(JSON.parse(kept));
      notice("The look from your last visit is back; Reset returns to the defaults.");
    } catch {
      localStorage.removeItem(LOOK_KEY);  // from another version of the effect
    }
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
        throw new Error(`not JSON: ${error.message}`);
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
      $("stage").style.setProperty("--picture-aspect", `${width} / ${height}`);
    }
    context.putImageData(new ImageData(new Uint8ClampedArray(view.buffer, view.byteOffset, view.length), width, height), 0, 0);
    canvas.classList.add("shown");
    $("drop-hint").style.display = "none";
    recording?.track.requestFrame();
  }

  // ---- recording ---------------------------------------------------------
  // What the picture shows, one recorded frame per drawn frame, as WebM.
  let recording = null;
  const RECORDING_TYPES = ["video/webm;codecs=vp9", "video/webm;codecs=vp8", "video/webm"];
  function startRecording() {
    if (!state.picture) return notice("Open footage or start the camera first: there is nothing to record.", true);
    const mimeType = RECORDING_TYPES.find((type) => MediaRecorder.isTypeSupported(type));
    if (!mimeType) return notice("This browser cannot record WebM video.", true);
    const stream = canvas.captureStream(0);
    const [track] = stream.getVideoTracks();
    const pixels = canvas.width * canvas.height;
    const recorder = new MediaRecorder(stream, { mimeType, videoBitsPerSecond: Math.max(4e6, pixels * 30 * 0.5) });
    const chunks = [];
    recorder.ondataavailable = (event) => event.data.size && chunks.push(event.data);
    const base = (state.source.name || "halvory").replace(/\.[^.]+$/, "");
    recorder.onstop = () => {
      download(new Blob(chunks, { type: "video/webm" }), `${base}-halvory.webm`);
      notice(`Recorded ${base}-halvory.webm (${mimeType.replace(/^video\/webm;codecs=/, "").toUpperCase()}).`);
    };
    const started = performance.now();
    const timer = setInterval(() => {
      const seconds = Math.floor((performance.now() - started) / 1000);
      $("record").textContent = `■ Stop ${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
    }, 250);
    recording = { recorder, track, timer };
    // The frame on screen opens the recording, once the recorder listens.
    // (A canvas untouched since the capture began gives no frame: it is
    // drawn onto itself, unchanged, first.)
    recorder.onstart = () => {
      context.globalCompositeOperation = "copy";
      context.drawImage(canvas, 0, 0);
      context.globalCompositeOperation = "source-over";
      track.requestFrame();
    };
    recorder.start();
    $("record").textContent = "■ Stop 0:00";
    $("record").setAttribute("aria-pressed", "true");
    $("record").setAttribute("aria-label", "Stop recording");
  }
  function stopRecording() {
    clearInterval(recording.timer);
    recording.recorder.stop();
    recording.track.stop();
    recording = null;
    $("record").textContent = "Record";
    $("record").setAttribute("aria-pressed", "false");
    $("record").removeAttribute("aria-label");
  }
  $("record").addEventListener("click", () => (recording ? stopRecording() : startRecording()));

  // A frame whose render takes longer than this is rendered once the panel
  // settles, with a word on the wait, rather than on every slider step.
  const SLOW_RENDER_MS = 150;

  // A still image is one frame of a fresh run, as the command renders it.
  function render(picture) {
    const { num, den } = state.source.rate;
    if (state.source.kind === "image") halvory.resetTracking();
    halvory.setControls(state.look);
    const currentTime = picture.index * den;
    // A still's pixels go into the module once; video frames are there already.
    if (picture.rgba && state.loaded !== picture) halvory.player.loadRgba(picture.rgba, picture.width, picture.height);
    state.loaded = picture;
    const started = performance.now();
    let view = halvory.player.render(currentTime, num, picture.width, picture.height);
    state.renderMs = performance.now() - started;
    if (state.record) {
      // The copy first: fetching the input may move the module's memory.
      view = view.slice();
      state.recorded.push({ index: picture.index, currentTime, timeScale: num, width: picture.width,
        height: picture.height, output: view, input: halvory.player.input(picture.width, picture.height),
        converted: picture.converted ?? "image" });
    }
    const drawStart = performance.now();
    draw(view, picture.width, picture.height);
    state.drawMs = performance.now() - drawStart;
  }

  // Lets the browser paint a message before a long render blocks it.
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

  const megapixels = (picture) => ((picture.width * picture.height) / 1e6).toFixed(1);
  function slowWord(picture) {
    return `${picture.width}×${picture.height} (${megapixels(picture)} megapixels): each change takes ` +
      `${(state.renderMs / 1000).toFixed(1)} s to render.`;
  }

  // The paused frame again with the panel's values, from the same history.
  // Slow frames wait for the panel to settle and say they are rendering.
  let rerenderPending = false;
  function rerender() {
    if (!state.picture) return;
    const again = () => {
      if (state.source.kind !== "image") halvory.rewindTracking();
      render(state.picture);
    };
    if (state.renderMs < SLOW_RENDER_MS) return again();
    if (rerenderPending) return;
    rerenderPending = true;
    notice(`Rendering ${slowWord(state.picture)}`);
    queue(async () => {
      await painted();
      rerenderPending = false;
      again();
      notice(slowWord(state.picture));
    });
  }

  function showClock() {
    const source = state.source;
    if (!source || !state.picture) return;
    const { num, den } = source.rate;
    const seconds = ((state.picture.index * den) / num).toFixed(3);
    const rate = den === 1 ? `${num}` : `${num}/${den}`;
    if (source.live) {
      $("clock").textContent = `camera · frame ${state.picture.index + 1} · ${state.picture.width}×${state.picture.height} · ${seconds} s`;
      return;
    }
    $("clock").textContent = `frame ${state.picture.index + 1} / ${source.frameCount} · ${seconds} s · ${rate} fps`;
    $("scrub").value = state.picture.index;
    $("scrub").setAttribute("aria-valuetext", `frame ${state.picture.index + 1} of ${source.frameCount}`);
  }

  // The next frame in order, rendered; false at the end.
  async function advance() {
    const asked = performance.now();
    const picture = await state.source.next();
    if (!picture) {
      state.atEnd = true;
      return false;
    }
    const decoded = performance.now();
    state.picture = picture;
    render(picture);
    showClock();
    // The benchmark sets stats to an array to get each frame's times.
    state.stats?.push({ index: picture.index, shownAt: performance.now(), decodeMs: decoded - asked,
      convertMs: halvory.player.convertMilliseconds(), effectMs: halvory.effectMilliseconds(), renderMs: state.renderMs,
      drawMs: state.drawMs, gapMs: asked - (state.lastShownAt ?? asked) });
    state.lastShownAt = performance.now();
    return true;
  }

  // While playing: the rate reached over the last second, said when it falls
  // short of the clip's, since every frame is rendered and none skipped.
  const shown = [];
  function showRate() {
    const now = performance.now();
    shown.push(now);
    while (shown.length && shown[0] < now - 1000) shown.shift();
    const { num, den } = state.source.rate;
    const clipRate = num / den;
    const reached = shown.length > 1 ? ((shown.length - 1) * 1000) / (now - shown[0]) : clipRate;
    const slow = shown.length > clipRate / 2 && reached < clipRate * 0.95;
    $("rate").textContent = slow ? `playing at ${reached.toFixed(1)} of ${clipRate.toFixed(2).replace(/\.?0+$/, "")} fps: every frame is tracked, so slower` : "";
  }

  // Errors of the footage name their file; anything else is said as it is.
  const queue = (task) => (state.busy = state.busy.then(task).catch((error) => notice(error.message, true)));

  function showPlaying(playing) {
    $("play").textContent = playing ? "❚❚" : "▶";
    $("play").setAttribute("aria-label", playing ? "Pause" : "Play");
  }

  // Back to the first frame with tracking afresh, as a new run of the command.
  async function restart() {
    halvory.resetTracking();
    state.source.start(0);
    state.atEnd = false;
    return advance();
  }

  async function play() {
    if (state.playing || !state.source || (state.source.kind !== "video" && !state.source.live)) return;
    state.playing = true;
    showPlaying(true);
    const { num, den } = state.source.rate;
    let startedAt = performance.now();
    // Play at the last frame starts again from the first.
    if (state.atEnd) await restart();
    let firstIndex = state.picture ? state.picture.index : 0;
    let firstStep = true;
    while (state.playing) {
      let more = await advance();
      if (!more && !state.source.live && (firstStep || $("loop").checked)) {
        more = await restart();
        startedAt = performance.now();
        firstIndex = 0;
      }
      firstStep = false;
      if (!more) break;
      showRate();
      // Never faster than the clip; slower only if the render cannot keep up
      // (frames are never skipped: tracking must see every one).
      // A camera paces itself.
      if (state.source.live) continue;
      const due = startedAt + (((state.picture.index - firstIndex) * den) / num) * 1000;
      const wait = due - performance.now();
      await new Promise((resolve) => (wait > 1 ? setTimeout(resolve, wait) : requestAnimationFrame(resolve)));
    }
    if (state.atEnd && !$("loop").checked && !state.source.live) {
      notice(`End of ${state.source.name}: Play starts again from the first frame.`);
    }
    state.playing = false;
    shown.length = 0;
    $("rate").textContent = "";
    showPlaying(false);
  }

  function pause() {
    state.playing = false;
  }

  async function step() {
    if (!state.source || state.source.kind !== "video") return;
    if (!(await advance())) {
      notice(`Frame ${state.picture.index + 1} is the last of ${state.source.name}: Play starts again from the first.`);
    }
  }

  async function seek(index) {
    if (!state.source || state.source.kind !== "video") return;
    pause();
    await state.busy;
    const target = Math.min(Math.max(0, index), state.source.frameCount - 1);
    return queue(async () => {
      halvory.resetTracking();
      state.source.start(target);
      state.atEnd = false;
      await advance();
      notice(`Tracking starts afresh at frame ${target + 1}: a jump does not carry the tracked objects over.`);
    });
  }

  // Shows that something long is under way, with the seconds it has taken.
  function progress(text) {
    const started = performance.now();
    const tick = () => notice(`${text} ${Math.floor((performance.now() - started) / 1000)} s`);
    tick();
    $("progress").hidden = false;
    const timer = setInterval(tick, 500);
    return () => {
      clearInterval(timer);
      $("progress").hidden = true;
    };
  }

  // The new footage replaces the old only once its first frame is decoded;
  // a file that fails leaves the page as it was, with one line on why.
  async function load(file, open) {
    pause();
    await state.busy;
    return queue(async () => {
      const done = progress(`Opening ${file.name}…`);
      let source = null;
      let first = null;
      try {
        source = await open(file);
        source.start(0);
        first = await source.next();
        if (!first) throw new OpenError(`${file.name} is cut short: it holds no frame this browser can decode`);
      } catch (error) {
        source?.close();
        notice(error instanceof OpenError ? error.message : `${file.name} cannot be opened: ${error.message}`, true);
        return false;
      } finally {
        done();
      }
      if (state.source) state.source.close();
      state.source = source;
      state.atEnd = false;
      $("source-name").textContent = source.name;
      const controls = source.kind === "video";
      for (const id of ["play", "step", "scrub", "loop"]) $(id).disabled = !controls;
      showCamera(source.live ? source : null);
      $("scrub").max = Math.max(0, source.frameCount - 1);
      halvory.resetTracking();
      const big = first.width * first.height >= 16e6;
      if (big) {
        notice(`Rendering ${file.name}, ${first.width}×${first.height} (${megapixels(first)} megapixels)…`);
        await painted();
      }
      state.picture = first;
      render(first);
      showClock();
      if (state.renderMs >= SLOW_RENDER_MS) notice(`${file.name} is ${slowWord(first)}`);
      else if (source.live) notice("The effect runs on every camera frame it gets, tracking carried from frame to frame.");
      else notice(controls ? "Tracking follows the frames in order from the first, as the command renders them." : "");
      return true;
    });
  }

  const openFootage = (file) => openVideo(file, (frame, colour) => halvory.player.loadVideoFrame(frame, colour));

  function openFile(file) {
    if (!file) return Promise.resolve(false);
    return load(file, isImage(file) ? openImage : openFootage);
  }

  // ---- the camera --------------------------------------------------------
  const cameraChoice = () => {
    const [width, height] = $("camera-size").value.split("x").map(Number);
    return { deviceId: $("camera-device").value || undefined, width, height };
  };
  async function showCamera(camera) {
    $("camera").setAttribute("aria-pressed", camera ? "true" : "false");
    $("camera").textContent = camera ? "Stop camera" : "Camera";
    $("camera-device").hidden = !camera;
    if (!camera) return;
    // Labels are readable once the permission is given.
    const cameras = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === "videoinput");
    $("camera-device").replaceChildren(...cameras.map((d, k) => {
      const option = document.createElement("option");
      option.value = d.deviceId;
      option.textContent = d.label || `Camera ${k + 1}`;
      return option;
    }));
    $("camera-device").value = camera.deviceId ?? "";
  }
  async function startCamera() {
    const choice = cameraChoice();
    if (await load({ name: "Camera" }, () => openCamera(choice, (frame, colour) => halvory.player.loadVideoFrame(frame, colour)))) {
      queue(play);
    }
  }
  async function stopCamera() {
    pause();
    await state.busy;
    state.source?.close();
    state.source = { ...state.source, live: false, kind: "still", close() {} };
    showCamera(null);
    notice("The camera is off; its last frame stays.");
  }
  $("camera").addEventListener("click", () => (state.source?.live ? stopCamera() : startCamera()));
  // Another camera or size while one runs opens it anew.
  for (const id of ["camera-device", "camera-size"]) {
    $(id).addEventListener("change", () => state.source?.live && startCamera());
  }

  // ---- the eyedropper ------------------------------------------------------
  // Target Color from the footage under the pointer: the effect's input
  // pixel, not what the effect drew there.
  function picking(on) {
    $("pick").setAttribute("aria-pressed", String(on));
    $("stage").classList.toggle("picking", on);
  }
  $("pick").addEventListener("click", () => {
    if (!state.picture) return notice("Open footage first: there is no picture to pick from.", true);
    const on = $("pick").getAttribute("aria-pressed") !== "true";
    picking(on);
    if (on) notice("Click the picture: Target Color takes the footage's colour there.");
  });
  canvas.addEventListener("click", (event) => {
    if ($("pick").getAttribute("aria-pressed") !== "true" || !state.picture) return;
    // The canvas keeps the frame's shape inside its box (letterboxed on a phone).
    const box = canvas.getBoundingClientRect();
    const scale = Math.min(box.width / canvas.width, box.height / canvas.height);
    const x = Math.floor((event.clientX - box.left - (box.width - canvas.width * scale) / 2) / scale);
    const y = Math.floor((event.clientY - box.top - (box.height - canvas.height * scale) / 2) / scale);
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return;
    const input = halvory.player.input(canvas.width, canvas.height);
    const i = (y * canvas.width + x) * 4;
    const color = `${input[i]},${input[i + 1]},${input[i + 2]}`;
    picking(false);
    changeControl("Target Color", color);
    notice(`Target Color ${color}, the footage's colour at (${x}, ${y}).`);
  });

  $("open-file").addEventListener("change", (event) => {
    openFile(event.target.files[0]);
    event.target.value = "";
  });
  $("open-button").addEventListener("click", () => $("open-file").click());
  $("import-button").addEventListener("click", () => $("import-preset").click());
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
    $("play-demo").addEventListener("click", async () => {
      const bytes = Uint8Array.from(atob(demo), (c) => c.charCodeAt(0));
      const file = new File([bytes], "demo clip", { type: "video/mp4" });
      if (await load(file, openFootage)) queue(play);
    });
  } else {
    $("play-demo").hidden = true;
  }

  $("play").addEventListener("click", () => (state.playing ? pause() : queue(play)));
  $("step").addEventListener("click", () => {
    pause();
    queue(step);
  });
  $("scrub").addEventListener("change", () => seek(Number($("scrub").value)));
  // The transport from the keyboard anywhere but in a field: Space plays and
  // pauses, the arrows step a frame, Home and End jump to the ends.
  document.addEventListener("keydown", (event) => {
    if (!state.source || state.source.kind !== "video") return;
    if (event.target.closest("input, select, textarea, dialog") || event.ctrlKey || event.metaKey || event.altKey) return;
    const index = state.picture ? state.picture.index : 0;
    const keys = {
      " ": () => $("play").click(),
      ArrowRight: () => $("step").click(),
      ArrowLeft: () => index > 0 && seek(index - 1),
      Home: () => seek(0),
      End: () => seek(state.source.frameCount - 1),
    };
    const action = keys[event.key];
    // A focused button takes Space itself.
    if (!action || (event.key === " " && event.target.closest("button"))) return;
    event.preventDefault();
    action();
  });

  // ---- output ----------------------------------------------------------
  $("save-png").addEventListener("click", () => {
    if (!state.picture) return notice("Open footage first: there is no frame to save.", true);
    const base = (state.source.name || "frame").replace(/\.[^.]+$/, "");
    canvas.toBlob((blob) => download(blob, `${base}-halvory-${String(state.picture.index + 1).padStart(4, "0")}.png`), "image/png");
  });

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
    const ffmpegLine = `FREI0R_PATH=$PWD/build/frei0r ffmpeg -i ${input || "clip.mp4 "}\\\n  -vf "frei0r=filter_name=halvory:filter_params=${halvory.frei0rParams()}" \\\n  -c:v libx264 -pix_fmt yuv420p tracked.mp4`;
    return { halvoryLine, ffmpegLine };
  }
  state.commandLines = commandLines;

  $("copy-command").addEventListener("click", () => {
    const { halvoryLine, ffmpegLine } = commandLines();
    // Every line in full, however many --set lines the look takes.
    for (const [id, text] of [["command-halvory", halvoryLine], ["command-ffmpeg", ffmpegLine]]) {
      $(id).value = text;
      $(id).rows = text.split("\n").length + 1;
    }
    $("copy-both").textContent = "Copy both";
    $("command-dialog").showModal();
    // Copied at once where the browser lets the page write the clipboard.
    navigator.clipboard?.writeText(`${halvoryLine}\n\n${ffmpegLine}\n`).then(
      () => ($("copy-both").textContent = "Copied"), () => {});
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
