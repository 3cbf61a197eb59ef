// The studio's engine, in a worker of its own: it holds the effect module and
// the picture's OffscreenCanvas, opens and decodes the footage, converts and
// renders every frame in order and draws it, so the page's thread only
// handles the panel and the transport and never waits for a frame.
//
// The page calls it with { id, type, ...arguments } and gets { id, result }
// or { id, error, open } back (open: the error is one line about the file);
// it also sends events, { event, ... }: "frame" after each drawn frame,
// "rendering" before a render that will take a while, "recordingFailed"
// with the reason when a recording cannot take a frame, "recorded" with a
// frame's pixels when the page asks for them (tests).
import { createApi } from "./api.js";
import { LARGE_PIXELS } from "./frames.js";
import { OpenError, cameraSource, isImage, openImage, openVideo } from "./media.js";

const ready = createApi(globalThis.createHalvoryModule).ready;
let halvory = null;
let canvas = null;
let context = null;

const engine = {
  source: null,
  picture: null, // the frame in the module: { index, width, height, converted }
  atEnd: false, // the decoder has given the clip's last frame
  playing: false,
  loop: false,
  showInput: false, // draw the footage without the effect
  record: false, // hand each rendered frame's pixels to the page
  writer: null, // a recording's frame sink
  renderMs: 0,
  lastShownAt: null,
};

const post = (message, transfer = []) => postMessage(message, transfer);

// Module work one task at a time: a decode, a render or a re-render never
// interleaves with another across their awaits.
let chain = Promise.resolve();
function serial(task) {
  const run = chain.then(task);
  chain = run.catch(() => {});
  return run;
}

const loadFrame = (frame, colour) => halvory.player.loadVideoFrame(frame, colour);

// A recording that cannot be written ends: the page is told once why, and
// keeps what was recorded up to then.
function recordingFailed(writer, error) {
  if (engine.writer !== writer) return;
  engine.writer = null;
  writer.releaseLock();
  post({ event: "recordingFailed", message: error?.message || String(error) });
}

// The canvas as it is, into a recording, stamped with the time it was shown.
// The frame is copied on its way to the page's track; this one is closed
// once it is sent.
function recordCanvas() {
  const writer = engine.writer;
  if (!writer) return;
  const frame = new VideoFrame(canvas, { timestamp: Math.round(performance.now() * 1000) });
  writer.write(frame).catch((error) => recordingFailed(writer, error)).finally(() => frame.close());
}

// Draws the rendered output, or the footage itself while "before" is shown.
function draw(output) {
  const { width, height } = engine.picture;
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const view = engine.showInput ? halvory.player.inputView(width, height) : output;
  context.putImageData(new ImageData(new Uint8ClampedArray(view.buffer, view.byteOffset, view.length), width, height), 0, 0);
  recordCanvas();
}

// Renders the frame in the module and draws it; a still is one frame of a
// fresh run, as the command renders it; `rewind` renders a paused frame
// again from the same tracking history.
function render(rewind) {
  const picture = engine.picture;
  const { num, den } = engine.source.rate;
  if (engine.source.kind === "image") halvory.resetTracking();
  else if (rewind) halvory.rewindTracking();
  const currentTime = picture.index * den;
  const started = performance.now();
  const output = halvory.player.render(currentTime, num, picture.width, picture.height);
  engine.renderMs = performance.now() - started;
  // The copy first: fetching the input may move the module's memory.
  const copy = engine.record ? output.slice() : null;
  const drawStart = performance.now();
  draw(output);
  const drawMs = performance.now() - drawStart;
  if (copy) {
    const input = halvory.player.input(picture.width, picture.height);
    post({ event: "recorded", index: picture.index, currentTime, timeScale: num, width: picture.width,
      height: picture.height, output: copy, input, converted: picture.converted ?? "image" }, [copy.buffer, input.buffer]);
  }
  return { drawMs };
}

function frameEvent(extra) {
  const { index, width, height } = engine.picture;
  post({ event: "frame", index, width, height, renderMs: engine.renderMs, ...extra });
}

// The next frame in order, rendered and drawn; false at the end.
async function advance() {
  const asked = performance.now();
  const picture = await engine.source.next();
  if (!picture) {
    engine.atEnd = true;
    return false;
  }
  const decoded = performance.now();
  engine.picture = picture;
  const { drawMs } = render(false);
  const shownAt = performance.now();
  frameEvent({ shownAt, decodeMs: decoded - asked, convertMs: halvory.player.convertMilliseconds(),
    effectMs: halvory.effectMilliseconds(), drawMs, gapMs: asked - (engine.lastShownAt ?? asked) });
  engine.lastShownAt = shownAt;
  return true;
}

// Back to the first frame with tracking afresh, as a new run of the command.
function restart() {
  halvory.resetTracking();
  engine.source.start(0);
  engine.atEnd = false;
  return advance();
}

// New footage replaces the old only once its first frame is decoded; a
// source that fails is closed and the old one stays.
async function replaceSource(open) {
  let source = null;
  let first = null;
  try {
    source = await open();
    source.start(0);
    first = await source.next();
    if (!first) throw new OpenError(`${source.name} is cut short: it holds no frame this browser can decode`);
  } catch (error) {
    source?.close();
    throw error;
  }
  engine.source?.close();
  engine.source = source;
  engine.atEnd = false;
  engine.lastShownAt = null;
  halvory.resetTracking();
  if (first.rgba) {
    halvory.player.loadRgba(first.rgba, first.width, first.height);
    delete first.rgba; // the module holds the pixels now
  }
  engine.picture = first;
  if (first.width * first.height >= LARGE_PIXELS) post({ event: "rendering", width: first.width, height: first.height });
  frameEvent(render(false));
  const { kind, live, name, rate, frameCount, deviceId } = source;
  return { kind, live: Boolean(live), name, rate, frameCount, deviceId };
}

async function play() {
  const source = engine.source;
  if (engine.playing || !source || (source.kind !== "video" && !source.live)) return { atEnd: engine.atEnd };
  engine.playing = true;
  try {
    const { num, den } = source.rate;
    let startedAt = performance.now();
    // Play at the last frame starts again from the first.
    if (engine.atEnd) await serial(restart);
    let firstIndex = engine.picture ? engine.picture.index : 0;
    let firstStep = true;
    while (engine.playing && engine.source === source) {
      let more = await serial(advance);
      if (!more && !source.live && (firstStep || engine.loop)) {
        more = await serial(restart);
        startedAt = performance.now();
        firstIndex = 0;
      }
      firstStep = false;
      if (!more) break;
      // Never faster than the clip; slower only if the render cannot keep up
      // (frames are never skipped: tracking must see every one). A camera
      // paces itself.
      if (source.live) continue;
      const due = startedAt + (((engine.picture.index - firstIndex) * den) / num) * 1000;
      const wait = due - performance.now();
      await new Promise((resolve) => (wait > 1 ? setTimeout(resolve, wait) : requestAnimationFrame(resolve)));
    }
  } finally {
    engine.playing = false;
  }
  return { atEnd: engine.atEnd };
}

// A re-render of the paused frame with the newest look: looks that arrive
// while one renders are folded into the next render.
let rerenderQueued = null;
function rerender() {
  if (!engine.picture || engine.playing) return Promise.resolve();
  if (!rerenderQueued) {
    rerenderQueued = serial(async () => {
      // The looks already sent are read before the render starts.
      await new Promise((resolve) => setTimeout(resolve, 0));
      rerenderQueued = null;
      if (!engine.picture || engine.playing) return;
      frameEvent({ rerender: true, ...render(true) });
    });
  }
  return rerenderQueued;
}

const handlers = {
  async init({ canvas: offscreen, look }) {
    halvory = await ready;
    canvas = offscreen;
    context = canvas.getContext("2d");
    halvory.setControls(look);
  },
  open({ file }) {
    const open = () => (isImage(file) ? openImage(file) : openVideo(file, loadFrame));
    return serial(() => replaceSource(open));
  },
  camera({ readable, info }) {
    return serial(() => replaceSource(async () => cameraSource(readable, info, loadFrame)));
  },
  // The camera's source ends; its last frame stays, as a still.
  stopCamera() {
    engine.playing = false;
    return serial(() => {
      if (!engine.source?.live) return;
      engine.source.close();
      engine.source = { ...engine.source, live: false, kind: "still", close() {} };
    });
  },
  play,
  pause() {
    engine.playing = false;
  },
  step() {
    if (engine.source?.kind !== "video") return { atEnd: engine.atEnd };
    return serial(async () => ({ atEnd: !(await advance()) }));
  },
  // Decoding restarts at `index` with tracking afresh.
  seek({ index }) {
    if (engine.source?.kind !== "video") return null;
    return serial(async () => {
      const target = Math.min(Math.max(0, index), engine.source.frameCount - 1);
      halvory.resetTracking();
      engine.source.start(target);
      engine.atEnd = false;
      await advance();
      return target;
    });
  },
  look({ look }) {
    halvory.setControls(look);
    return rerender();
  },
  loop({ on }) {
    engine.loop = on;
  },
  // Before (the footage) or after (the effect) for the frame on screen and
  // those to come; the effect still renders every frame, so tracking goes on.
  view({ showInput }) {
    engine.showInput = showInput;
    if (!engine.picture || engine.playing) return null;
    return serial(() => frameEvent({ rerender: true, ...render(true) }));
  },
  pick({ x, y }) {
    return serial(() => halvory.player.pixel(x, y));
  },
  png() {
    return serial(() => canvas.convertToBlob({ type: "image/png" }));
  },
  // A recording takes every frame drawn from now, the one on screen first.
  record({ writable }) {
    const writer = writable.getWriter();
    engine.writer = writer;
    // The track's end shows here even when no frame is written after it.
    writer.closed.catch((error) => recordingFailed(writer, error));
    if (engine.picture) recordCanvas();
  },
  // The page stops its recorder and track; the frames end here.
  stopRecord() {
    engine.writer?.releaseLock();
    engine.writer = null;
  },
  debug({ record }) {
    engine.record = record;
  },
};

// Whatever the page asks before the module is up waits for it.
let initialized = null;
onmessage = async ({ data }) => {
  const { id, type, ...args } = data;
  try {
    if (type === "init") initialized = handlers.init(args);
    else await initialized;
    const result = type === "init" ? await initialized : await handlers[type](args);
    post({ id, result });
  } catch (error) {
    post({ id, error: error?.message ?? String(error), open: error instanceof OpenError });
  }
};
