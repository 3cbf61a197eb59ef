// The camera's buttons: start and stop, and the choice of camera and size.
import { openCamera } from "./camera.js";
import { $ } from "./dom.js";

export function installCamera(studio) {
  const { state, engine, notice, queue } = studio;
  const load = (...args) => studio.load(...args);
  const play = (...args) => studio.play(...args);
  const pause = (...args) => studio.pause(...args);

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

  return { showCamera };
}
