// Recording what the picture shows.
import { $, download } from "./dom.js";

export function installRecording(studio) {
  const { state, engine, notice, track } = studio;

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
  return {
    // The worker could not write a frame into the recording's track.
    recordingFailed({ message }) {
      if (recording) stopRecording(message);
    },
  };
}
