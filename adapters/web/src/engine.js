// The page's side of the studio's worker (worker.js): starts it from the
// module's and the worker's script texts carried in the page, hands it the
// picture's canvas, and turns its replies into promises.
//   const engine = startEngine(canvas, look, onEvent);
//   await engine.call("open", { file });
// A call that fails rejects with an Error whose `open` is true when its
// message is one line about the file.

export function startEngine(canvas, look, onEvent) {
  const code = ["halvory-module", "halvory-worker"].map((id) => document.getElementById(id).textContent).join("\n;\n");
  const url = URL.createObjectURL(new Blob([code], { type: "text/javascript" }));
  const worker = new Worker(url);
  URL.revokeObjectURL(url);

  let nextId = 1;
  const waiting = new Map();
  worker.onmessage = ({ data }) => {
    if (data.event) return onEvent(data);
    const call = waiting.get(data.id);
    waiting.delete(data.id);
    if (data.error === undefined) return call.resolve(data.result);
    const error = new Error(data.error);
    error.open = data.open;
    call.reject(error);
  };
  worker.onerror = (event) => {
    const error = new Error(`The studio's worker stopped: ${event.message || "no reason given"}`);
    for (const call of waiting.values()) call.reject(error);
    waiting.clear();
    onEvent({ event: "failed", message: error.message });
  };

  function call(type, args = {}, transfer = []) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject });
      worker.postMessage({ id, type, ...args }, transfer);
    });
  }

  const offscreen = canvas.transferControlToOffscreen();
  const ready = call("init", { canvas: offscreen, look }, [offscreen]);
  return { call, ready };
}
