// The look: the panel, undo and redo, the look kept across reloads, Reset
// and presets to and from files.
import { $, download, stored } from "./dom.js";
import { buildPanel } from "./panel.js";

// The look, kept in the browser until Reset.
const LOOK_KEY = "halvory.look";

export function installLook(studio) {
  const { halvory, description, defaults, state, notice } = studio;
  const sendLook = (...args) => studio.sendLook(...args);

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
  $("import-button").addEventListener("click", () => $("import-preset").click());

  return { changeControl, setLook, undo, redo, keptLook };
}
