// Drives the real OBS Studio over obs-websocket (protocol 5) with the ws
// package (pinned in tests/obs/package.json; Node 18 has no WebSocket of its
// own): adds a media source and an image source carrying Halvory, takes
// screenshots of both, changes the filter's settings and takes another. Usage:
//   node drive-obs.mjs PORT WORK_DIR CLIP STILL [--open-panel]
// Writes WORK_DIR/clip-first.png, still-first.png and clip-changed.png.
import { writeFileSync } from 'node:fs';
import WebSocket from 'ws';

const [port, work, clip, still, openPanel] = process.argv.slice(2);
const settleMs = 1500;  // the media source plays a few frames of its loop

const socket = new WebSocket(`ws://127.0.0.1:${port}`);
let nextId = 1;
const waiting = new Map();

function request(requestType, requestData = {}) {
  const requestId = String(nextId++);
  socket.send(JSON.stringify({ op: 6, d: { requestType, requestId, requestData } }));
  return new Promise((resolve, reject) => {
    waiting.set(requestId, { resolve, reject, requestType });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function screenshot(sourceName, file) {
  const { imageData } = await request('GetSourceScreenshot', { sourceName, imageFormat: 'png' });
  writeFileSync(`${work}/${file}`, Buffer.from(imageData.replace(/^data:image\/png;base64,/, ''), 'base64'));
}

// The filter's settings use the controls' names, as `halvory render --set` does.
const linesOnly = { 'Node Shape': 6, 'Target Size': 20 };
const redDotted = { 'Line Color': 0xff0000ff, Type: 2 };  // OBS colours are 0xAABBGGRR

async function drive() {
  await request('CreateInput', {
    sceneName: 'Scene', inputName: 'Clip', inputKind: 'ffmpeg_source',
    inputSettings: { local_file: clip, is_local_file: true, looping: true, hw_decode: false },
  });
  await request('CreateSourceFilter', {
    sourceName: 'Clip', filterName: 'Halvory', filterKind: 'halvory_filter', filterSettings: linesOnly,
  });
  await request('CreateInput', {
    sceneName: 'Scene', inputName: 'Still', inputKind: 'image_source', inputSettings: { file: still },
  });
  await request('CreateSourceFilter', {
    sourceName: 'Still', filterName: 'Halvory', filterKind: 'halvory_filter', filterSettings: linesOnly,
  });
  await sleep(settleMs);
  await screenshot('Clip', 'clip-first.png');
  await screenshot('Still', 'still-first.png');
  await request('SetSourceFilterSettings', { sourceName: 'Clip', filterName: 'Halvory', filterSettings: redDotted });
  await sleep(settleMs);
  await screenshot('Clip', 'clip-changed.png');
  if (openPanel === '--open-panel') {
    await request('SetSourceFilterSettings', {
      sourceName: 'Still', filterName: 'Halvory', filterSettings: { 'Node Shape': 4, 'Max Objects': 12 },
    });
    await request('OpenInputFiltersDialog', { inputName: 'Still' });
  }
}

socket.addEventListener('message', (event) => {
  const message = JSON.parse(String(event.data));
  if (message.op === 0) {
    socket.send(JSON.stringify({ op: 1, d: { rpcVersion: 1 } }));
  } else if (message.op === 2) {
    drive().then(() => { socket.close(); }, (error) => { console.error(`drive-obs: ${error.message}`); process.exit(1); });
  } else if (message.op === 7) {
    const { requestId, requestStatus, responseData } = message.d;
    const entry = waiting.get(requestId);
    waiting.delete(requestId);
    if (!requestStatus.result) {
      entry.reject(new Error(`${entry.requestType} failed: ${requestStatus.code} ${requestStatus.comment ?? ''}`));
    } else {
      entry.resolve(responseData ?? {});
    }
  }
});
socket.addEventListener('error', () => { console.error('drive-obs: cannot reach obs-websocket'); process.exit(1); });
