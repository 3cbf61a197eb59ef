// Rendering and the transport: what the worker shows, the clock and the
// rate reached, play, pause, step and seek, opening files and the demo clip,
// dropping files on the stage and the keyboard.
import { $ } from "./dom.js";
import { LARGE_PIXELS } from "./frames.js";

export function installPlayback(studio) {
  const { canvas, state, engine, notice, track, queue } = studio;
  const showZoom = (...args) => studio.showZoom(...args);
  const showCamera = (...args) => studio.showCamera(...args);
  const undo = (...args) => studio.undo(...args);
  const redo = (...args) => studio.redo(...args);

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
      studio.opening = { name, progress: progress(`Opening ${name}…`) };
      let opened;
      try {
        opened = await open();
      } catch (error) {
        notice(error.open ? error.message : `${name} cannot be opened: ${error.message}`, true);
        return false;
      } finally {
        studio.opening.progress.done();
        studio.opening = null;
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

  $("open-file").addEventListener("change", (event) => {
    openFile(event.target.files[0]);
    event.target.value = "";
  });
  $("open-button").addEventListener("click", () => $("open-file").click());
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

  return { sendLook, showFrame, megapixels, play, pause, load };
}
