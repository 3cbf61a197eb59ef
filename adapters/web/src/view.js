// The view: before and after, zoom, and the eyedropper.
import { $ } from "./dom.js";

export function installView(studio) {
  const { canvas, state, engine, notice, track } = studio;
  const changeControl = (...args) => studio.changeControl(...args);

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

  return { showZoom };
}
