// The studio: the panel, the transport, presets, undo, the command lines for
// the look and the full-size PNG. The footage is opened, decoded, rendered
// and drawn by the studio's worker (worker.js); this thread asks it and
// shows what it says, so it stays free while a clip plays.
import { openCamera } from "./camera.js";
import { startEngine } from "./engine.js";
import { LARGE_PIXELS } from "./frames.js";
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

// Settings kept in the browser across reloads; storage refused (private
// mode, full) keeps them as long as the page.
const stored = {
  get(key) {
    try {
      return localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch {
      // kept as long as the page
    }
  },
};

// The look, kept in the browser until Reset.
const LOOK_KEY = "halvory.look";

export function startStudio(halvory) {
  const description = halvory.describe();
  const defaults = description.defaults;
  const canvas = $("picture");

  const state = {
    look: structuredClone(defaults),
    source: null, // what the worker plays: { kind, live, name, rate, frameCount, deviceId }
    picture: null, // the frame on screen: { index, width, height }
    atEnd: false, // the clip's last frame has been given
    renderMs: 0, // the last render's time
    playing: false,
    // Tests read every rendered frame's input and output here once
    // `record` is set; the benchmark sets `stats` to an array.
    recorded: [],
    stats: null,
  };
  globalThis.halvoryStudio = state;

  const notice = (text, isError = false) => {
    $("notice").textContent = text;
    $("notice").classList.toggle("error", isError);
  };

  // ---- the worker, and the work outstanding ------------------------------
  // `busy` settles once everything asked of the worker so far is done.
  const pending = new Set();
  function track(promise) {
    pending.add(promise);
    const done = () => pending.delete(promise);
    promise.then(done, done);
    return promise;
  }
  Object.defineProperty(state, "busy", { get: () => Promise.allSettled([...pending]).then(() => {}) });
  // The transport's steps in order; an error is said as it is.
  let chain = Promise.resolve();
  const queue = (task) => track((chain = chain.then(task).catch((error) => notice(error.message, true))));

  let opening = null; // the footage being opened: { name, progress }
  let recordFrames = false;
  Object.defineProperty(state, "record", {
    get: () => recordFrames,
    set(on) {
      recordFrames = on;
      track(engine.call("debug", { record: on }));
    },
  });

  const engine = startEngine(canvas, keptLook() ?? defaults, (event) => events[event.event]?.(event));
  const events = {
    frame: showFrame,
    recorded(frame) {
      delete frame.event;
      state.recorded.push(frame);
    },
    // The first render of new footage will take a while.
    rendering({ width, height }) {
      opening?.progress.say(`Rendering ${opening.name}, ${width}×${height} (${megapixels({ width, height })} megapixels)…`);
    },
    failed({ message }) {
      notice(message, true);
    },
    recordingFailed({ message }) {
      if (recording) stopRecording(message);
    },
  };

  // ---- the panel -------------------------------------------------------
  $("effect-name").textContent = `${description.name} ${description.version.replace(/ \(.*\)$/, "")}`;
  $("effect-name").title = `${description.name} ${description.version}`;
  const showLook = buildPanel($("controls"), description, changeControl, (name) => changeControl(name, defaults[name]));

  // The look as the command reads it; throws with the reason for a bad one.
  function normalized(look) {
    halvory.setControls(look);
    return JSON.parse(halvory.presetJson());
  }

  // Undo and redo hold whole looks; a slider's drag is one step.
  const history = { undo: [], redo: [], dragging: null };
  function showHistory() {
    $("undo").disabled = history.undo.length === 0;
    $("redo").disabled = history.redo.length === 0;
  }

  function changeControl(name, value, gesture) {
    const continuing = history.dragging === name && gesture !== undefined;
    history.dragging = gesture === "drag" ? name : null;
    let look;
    try {
      look = normalized({ ...state.look, [name]: value });
    } catch (error) {
      notice(error.message.replace(/^bad controls: /, ""), true);
      showLook(state.look, defaults);
      return;
    }
    if (JSON.stringify(look) === JSON.stringify(state.look)) return;
    notice("");
    setLook(look, continuing ? "merge" : "remember");
  }

  // Shows and renders `look` (already normalized); `how` says what undo
  // makes of it: "remember" the look before, "merge" into the last step, or
  // "keep" the history as it is (undo and redo themselves).
  function setLook(look, how = "remember") {
    if (how === "remember") {
      history.undo.push(state.look);
      history.redo.length = 0;
    }
    state.look = look;
    stored.set(LOOK_KEY, JSON.stringify(look));
    showLook(look, defaults);
    showHistory();
    sendLook();
  }

  function undoRedo(from, to) {
    if (from.length === 0) return;
    history.dragging = null;
    to.push(state.look);
    setLook(from.pop(), "keep");
  }
  const undo = () => undoRedo(history.undo, history.redo);
  const redo = () => undoRedo(history.redo, history.undo);
  $("undo").addEventListener("click", undo);
  $("redo").addEventListener("click", redo);

  // The look outlives a reload; Reset brings back the defaults.
  function keptLook() {
    const kept = stored.get(LOOK_KEY);
    if (!kept) return null;
    try {
      return normalized(JSON.parse(kept));
    } catch {
      return null; // from another version of the effect
    }
  }
  {
    const kept = keptLook();
    if (kept) {
      state.look = kept;
      notice("The look from your last visit is back; Reset returns to the defaults.");
    }
    showLook(state.look, defaults);
    showHistory();
  }

  $("reset").addEventListener("click", () => setLook(normalized(defaults)));
  $("export-preset").addEventListener("click", () => {
    halvory.setControls(state.look);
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
      setLook(normalized(preset));
      notice(`Preset ${file.name} applied`);
    } catch (error) {
      notice(`${file.name}: ${error.message.replace(/^bad controls: /, "")}`, true);
    }
  });

  // ---- rendering -------------------------------------------------------
  // A frame whose render and drawing take longer than this, or as large
  // as this, says so while it renders.
  const SLOW_RENDER_MS = 150;
  const slow = () => state.renderMs >= SLOW_RENDER_MS || state.picture.width * state.picture.height >= LARGE_PIXELS;
  const megapixels = (picture) => ((picture.width * picture.height) / 1e6).toFixed(1);
  const slowWord = () => `${state.picture.width}×${state.picture.height} (${megapixels(state.picture)} megapixels): ` +
    `each change takes ${(state.renderMs / 1000).toFixed(1)} s to render and show.`;

  // The worker renders the paused frame again with the look; while a slow
  // frame renders the page says so and stays usable, and the changes made
  // meanwhile are folded into the next render.
  let slowRenders = 0;
  function sendLook() {
    const rendering = track(engine.call("look", { look: state.look }));
    if (!state.picture || state.playing || !slow()) return;
    if (slowRenders++ === 0) {
      notice(`Rendering ${slowWord()}`);
      working(true);
    }
    rendering.finally(() => {
      if (--slowRenders > 0) return;
      working(false);
      notice(slowWord());
    });
  }

  function working(on) {
    $("progress").hidden = !on;
    $("stage").setAttribute("aria-busy", String(on));
  }

  function showFrame(frame) {
    const first = !state.picture;
    const sized = state.picture && state.picture.width === frame.width && state.picture.height === frame.height;
    state.picture = { index: frame.index, width: frame.width, height: frame.height };
    state.renderMs = frame.renderMs + frame.drawMs;
    if (!sized) {
      $("stage").style.setProperty("--picture-aspect", `${frame.width} / ${frame.height}`);
      showZoom();
    }
    if (first) {
      canvas.classList.add("shown");
      $("drop-hint").style.display = "none";
    }
    showClock();
    if (frame.rerender) return;
    state.stats?.push({ index: frame.index, shownAt: frame.shownAt, decodeMs: frame.decodeMs, convertMs: frame.convertMs,
      effectMs: frame.effectMs, renderMs: frame.renderMs, drawMs: frame.drawMs, gapMs: frame.gapMs });
    if (state.playing) showRate();
  }

  function showClock() {
    const source = state.source;
    if (!source || !state.picture) return;
    const { num, den } = source.rate;
    const seconds = ((state.picture.index * den) / num).toFixed(3);
    const rate = den === 1 ? `${num}` : `${num}/${den}`;
    if (source.kind === "camera" || source.live) {
      $("clock").textContent = `camera · frame ${state.picture.index + 1} · ${state.picture.width}×${state.picture.height} · ${seconds} s`;
      return;
    }
    if (source.kind !== "video") {
      $("clock").textContent = `${state.picture.width}×${state.picture.height}`;
      return;
    }
    $("clock").textContent = `frame ${state.picture.index + 1} / ${source.frameCount} · ${seconds} s · ${rate} fps`;
    $("scrub").value = state.picture.index;
    $("scrub").setAttribute("aria-valuetext", `frame ${state.picture.index + 1} of ${source.frameCount}`);
  }

  // While playing: the rate reached over the last second, said when it falls
  // short of the clip's, since every frame is rendered and none skipped.
  const shown = [];
  function showRate() {
    const now = performance.now();
    shown.push(now);
    while (shown.length && shown[0] < now - 1000) shown.shift();
    if (state.source.live) return;
    const { num, den } = state.source.rate;
    const clipRate = num / den;
    const reached = shown.length > 1 ? ((shown.length - 1) * 1000) / (now - shown[0]) : clipRate;
    const slow = shown.length > clipRate / 2 && reached < clipRate * 0.95;
    $("rate").textContent = slow ? `playing at ${reached.toFixed(1)} of ${clipRate.toFixed(2).replace(/\.?0+$/, "")} fps: every frame is tracked, so slower` : "";
  }

  // ---- the transport -----------------------------------------------------
  function showPlaying(playing) {
    $("play").textContent = playing ? "❚❚" : "▶";
    $("play").setAttribute("aria-label", playing ? "Pause" : "Play");
  }

  const playable = () => state.source && (state.source.kind === "video" || state.source.live);

  async function play() {
    if (state.playing || !playable()) return;
    state.playing = true;
    showPlaying(true);
    try {
      const { atEnd } = await engine.call("play");
      state.atEnd = atEnd;
      if (atEnd && !$("loop").checked && !state.source.live) {
        notice(`End of ${state.source.name}: Play starts again from the first frame.`);
      }
    } finally {
      state.playing = false;
      shown.length = 0;
      $("rate").textContent = "";
      showPlaying(false);
    }
  }

  function pause() {
    if (state.playing) engine.call("pause");
  }

  async function step() {
    if (state.source?.kind !== "video") return;
    const { atEnd } = await engine.call("step");
    state.atEnd = atEnd;
    if (atEnd) notice(`Frame ${state.picture.index + 1} is the last of ${state.source.name}: Play starts again from the first.`);
  }

  function seek(index) {
    if (state.source?.kind !== "video") return;
    pause();
    return queue(async () => {
      const target = await engine.call("seek", { index });
      state.atEnd = false;
      notice(`Tracking starts afresh at frame ${target + 1}: a jump does not carry the tracked objects over.`);
    });
  }

  // Shows that something long is under way, with the seconds it has taken;
  // `say` changes what is under way.
  function progress(text) {
    const started = performance.now();
    const tick = () => notice(`${text} ${Math.floor((performance.now() - started) / 1000)} s`);
    tick();
    working(true);
    const timer = setInterval(tick, 500);
    return {
      say(now) {
        text = now;
        tick();
      },
      done() {
        clearInterval(timer);
        working(false);
      },
    };
  }

  // The new footage replaces the old only once its first frame is drawn; a
  // file that fails leaves the page as it was, with one line on why.
  // `open()` resolves to { source, track } (track: a camera's, to stop
  // when other footage takes its place).
  function load(name, open) {
    pause();
    return queue(async () => {
      opening = { name, progress: progress(`Opening ${name}…`) };
      let opened;
      try {
        opened = await open();
      } catch (error) {
        notice(error.open ? error.message : `${name} cannot be opened: ${error.message}`, true);
        return false;
      } finally {
        opening.progress.done();
        opening = null;
      }
      const { source } = opened;
      if (state.cameraTrack !== opened.track) state.cameraTrack?.stop();
      state.cameraTrack = opened.track;
      state.source = source;
      state.atEnd = false;
      $("source-name").textContent = source.name;
      const video = source.kind === "video";
      for (const id of ["play", "step", "scrub", "loop"]) $(id).disabled = !video;
      showCamera(source.live ? source : null);
      $("scrub").max = Math.max(0, source.frameCount - 1);
      showClock();
      if (slow()) notice(`${name} is ${slowWord()}`);
      else if (source.live) notice("The effect runs on every camera frame it gets, tracking carried from frame to frame.");
      else notice(video ? "Tracking follows the frames in order from the first, as the command renders them." : "");
      return true;
    });
  }

  function openFile(file) {
    if (!file) return Promise.resolve(false);
    return load(file.name, async () => ({ source: await engine.call("open", { file }), track: null }));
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
    const opened = await load("the camera", async () => {
      const camera = await openCamera(choice);
      try {
        return { source: await engine.call("camera", { readable: camera.readable, info: camera.info }, [camera.readable]),
          track: camera.track };
      } catch (error) {
        camera.track.stop();
        throw error;
      }
    });
    if (opened) queue(play);
  }
  async function stopCamera() {
    pause();
    await queue(async () => {
      await engine.call("stopCamera");
      state.cameraTrack?.stop();
      state.cameraTrack = null;
      state.source = { ...state.source, live: false, kind: "still" };
      showCamera(null);
      notice("The camera is off; its last frame stays.");
    });
  }
  $("camera").addEventListener("click", () => (state.source?.live ? stopCamera() : startCamera()));
  // Another camera or size while one runs opens it anew.
  for (const id of ["camera-device", "camera-size"]) {
    $(id).addEventListener("change", () => state.source?.live && startCamera());
  }

  // ---- recording ---------------------------------------------------------
  // What the picture shows, one recorded frame per drawn frame, as WebM: the
  // worker writes each frame it draws into a track the recorder takes.
  let recording = null;
  const RECORDING_TYPES = ["video/webm;codecs=vp9", "video/webm;codecs=vp8", "video/webm"];
  function startRecording() {
    if (!state.picture) return notice("Open footage or start the camera first: there is nothing to record.", true);
    const mimeType = RECORDING_TYPES.find((type) => MediaRecorder.isTypeSupported(type));
    if (!mimeType || typeof MediaStreamTrackGenerator === "undefined") return notice("This browser cannot record WebM video.", true);
    const generator = new MediaStreamTrackGenerator({ kind: "video" });
    const pixels = state.picture.width * state.picture.height;
    const recorder = new MediaRecorder(new MediaStream([generator]),
      { mimeType, videoBitsPerSecond: Math.max(4e6, pixels * 30 * 0.5) });
    const chunks = [];
    recorder.ondataavailable = (event) => event.data.size && chunks.push(event.data);
    const name = `${(state.source.name || "halvory").replace(/\.[^.]+$/, "")}-halvory.webm`;
    // A recording that fails still saves what it holds, and says why it stopped.
    recorder.onerror = (event) => recording?.recorder === recorder && stopRecording(event.error?.message || "the browser's recorder failed");
    recorder.onstop = () => {
      const { failure } = entry;
      if (failure && !chunks.length) return notice(`The recording could not be written (${failure}): nothing was recorded.`, true);
      download(new Blob(chunks, { type: "video/webm" }), name);
      if (failure) notice(`The recording stopped: it could not be written (${failure}). What was recorded up to then is saved as ${name}.`, true);
      else notice(`Recorded ${name} (${mimeType.replace(/^video\/webm;codecs=/, "").toUpperCase()}).`);
    };
    const started = performance.now();
    const timer = setInterval(() => {
      const seconds = Math.floor((performance.now() - started) / 1000);
      $("record").textContent = `■ Stop ${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
    }, 250);
    const entry = { recorder, generator, timer, failure: null };
    recording = entry;
    // The recorder starts at its first frame: the one on screen, which the
    // worker writes at once.
    recorder.start();
    track(engine.call("record", { writable: generator.writable }, [generator.writable]));
    $("record").textContent = "■ Stop 0:00";
    $("record").setAttribute("aria-pressed", "true");
    $("record").setAttribute("aria-label", "Stop recording");
  }
  // `failure` says why, when the recording could not go on.
  async function stopRecording(failure = null) {
    const { recorder, generator, timer } = recording;
    recording.failure = failure;
    recording = null;
    clearInterval(timer);
    await engine.call("stopRecord").catch(() => {});
    recorder.stop();
    generator.stop();
    $("record").textContent = "Record";
    $("record").setAttribute("aria-pressed", "false");
    $("record").removeAttribute("aria-label");
  }
  $("record").addEventListener("click", () => (recording ? stopRecording() : startRecording()));

  // ---- the view: before and after, zoom ------------------------------------
  $("before").addEventListener("change", () => {
    const on = $("before").checked;
    $("stage").classList.toggle("before", on);
    track(engine.call("view", { showInput: on }));
  });

  // Fit shows the whole frame in the stage; 100 % one frame pixel per screen
  // pixel, the stage scrolling over it.
  let actualSize = false;
  function showZoom() {
    $("zoom-fit").setAttribute("aria-pressed", String(!actualSize));
    $("zoom-actual").setAttribute("aria-pressed", String(actualSize));
    $("stage").classList.toggle("actual", actualSize);
    if (actualSize && state.picture) {
      canvas.style.width = `${state.picture.width / devicePixelRatio}px`;
      canvas.style.height = `${state.picture.height / devicePixelRatio}px`;
    } else {
      canvas.style.width = "";
      canvas.style.height = "";
    }
  }
  $("zoom-fit").addEventListener("click", () => {
    actualSize = false;
    showZoom();
  });
  $("zoom-actual").addEventListener("click", () => {
    actualSize = true;
    showZoom();
  });
  showZoom();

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
    const { width, height } = state.picture;
    const box = canvas.getBoundingClientRect();
    const scale = Math.min(box.width / width, box.height / height);
    const x = Math.floor((event.clientX - box.left - (box.width - width * scale) / 2) / scale);
    const y = Math.floor((event.clientY - box.top - (box.height - height * scale) / 2) / scale);
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    picking(false);
    track(engine.call("pick", { x, y }).then((rgb) => {
      if (!rgb) return;
      const color = rgb.join(",");
      changeControl("Target Color", color);
      notice(`Target Color ${color}, the footage's colour at (${x}, ${y}).`);
    }));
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
      if (await openFile(file)) queue(play);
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
  $("loop").addEventListener("change", () => track(engine.call("loop", { on: $("loop").checked })));
  document.addEventListener("keydown", (event) => {
    // Undo and redo from anywhere but the command dialog's text.
    if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "z") {
      if (event.target.closest("textarea, dialog[open]")) return;
      event.preventDefault();
      return event.shiftKey ? redo() : undo();
    }
    // The transport from the keyboard anywhere but in a field: Space plays and
    // pauses, the arrows step a frame, Home and End jump to the ends.
    if (state.source?.kind !== "video") return;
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

  track(engine.ready).then(() => (state.ready = true), (error) => notice(`The studio's worker failed to start: ${error.message}`, true));
}
