// The studio: the page's state, its worker and the rooms that use them. The
// footage is opened, decoded, rendered and drawn by the studio's worker
// (worker.js); this thread asks it and shows what it says, so it stays free
// while a clip plays. Each room lives in its own module and takes the shared
// `studio` record: the state, the worker and what the other rooms offer
// (look.js: the panel, undo and presets; playback.js: rendering and the
// transport; camera-controls.js; recording.js; view.js: before and after,
// zoom, the eyedropper; output.js: the PNG and the command lines).
import { installCamera } from "./camera-controls.js";
import { $ } from "./dom.js";
import { startEngine } from "./engine.js";
import { installLook } from "./look.js";
import { installOutput } from "./output.js";
import { installPlayback } from "./playback.js";
import { installRecording } from "./recording.js";
import { installView } from "./view.js";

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

  let recordFrames = false;
  Object.defineProperty(state, "record", {
    get: () => recordFrames,
    set(on) {
      recordFrames = on;
      track(engine.call("debug", { record: on }));
    },
  });

  const studio = { halvory, description, defaults, canvas, state, notice, track, queue,
    opening: null }; // opening: the footage being opened, { name, progress }
  Object.assign(studio, installLook(studio));
  const engine = startEngine(canvas, studio.keptLook() ?? defaults, (event) => events[event.event]?.(event));
  studio.engine = engine;
  const events = {
    frame: (frame) => studio.showFrame(frame),
    recorded(frame) {
      delete frame.event;
      state.recorded.push(frame);
    },
    // The first render of new footage will take a while.
    rendering({ width, height }) {
      studio.opening?.progress.say(`Rendering ${studio.opening.name}, ${width}×${height} (${studio.megapixels({ width, height })} megapixels)…`);
    },
    failed({ message }) {
      notice(message, true);
    },
    recordingFailed: (event) => studio.recordingFailed(event),
  };
  Object.assign(studio, installPlayback(studio), installCamera(studio), installView(studio),
    installRecording(studio));
  installOutput(studio);

  track(engine.ready).then(() => (state.ready = true), (error) => notice(`The studio's worker failed to start: ${error.message}`, true));
}
