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
    recording = { recorder, generator, timer };
    // The recorder starts at its first frame: the one on screen, which the
    // worker writes at once.
    recorder.start();
    track(engine.call("record", { writable: generator.writable }, [generator.writable]));
    $("record").textContent = "■ Stop 0:00";
    $("record").setAttribute("aria-pressed", "true");
    $("record").setAttribute("aria-label", "Stop recording");
  }
  async function stopRecording() {
    const { recorder, generator, timer } = recording;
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
}
