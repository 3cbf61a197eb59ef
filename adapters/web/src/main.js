// The studio page's entry: the scriptable surface first, then the studio.
import { createApi } from "./api.js";
import { startStudio } from "./studio.js";

const halvory = createApi(globalThis.createHalvoryModule);
globalThis.halvory = halvory;
halvory.ready.then(startStudio, (error) => {
  const notice = document.getElementById("notice");
  notice.textContent = `The effect module failed to start: ${error.message}`;
  notice.classList.add("error");
});
