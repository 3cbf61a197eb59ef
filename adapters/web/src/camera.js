// The camera, opened on the page (only a window may ask for one): its video
// track, and a stream of its frames that the studio's worker reads.

// Why a camera could not be opened, in the user's words.
function cameraError(error) {
  switch (error?.name) {
    case "NotFoundError":
    case "OverconstrainedError":
      return "No camera found: connect one, or check that no other program holds it";
    case "NotAllowedError":
    case "SecurityError":
      return "The camera permission was refused: allow the camera in the browser's site settings, then press Camera again";
    case "NotReadableError":
      return "The camera is busy: another program is using it";
    default:
      return `The camera cannot be opened: ${error?.message ?? error}`;
  }
}

// A failure's one line, shown as it is.
function failure(message) {
  const error = new Error(message);
  error.open = true;
  return error;
}

// `choice` holds a deviceId and a size. Resolves to { track, readable, info }
// (info: the camera's name, device and frame rate).
export async function openCamera(choice) {
  if (!navigator.mediaDevices?.getUserMedia) throw failure("This browser offers no camera to pages opened from disk");
  if (typeof MediaStreamTrackProcessor === "undefined") {
    throw failure("This browser cannot hand camera frames to the page (no MediaStreamTrackProcessor)");
  }
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: false,
      video: {
        ...(choice.deviceId ? { deviceId: { exact: choice.deviceId } } : {}),
        ...(choice.width ? { width: { ideal: choice.width }, height: { ideal: choice.height } } : {}),
      },
    });
  } catch (error) {
    throw failure(cameraError(error));
  }
  const [track] = stream.getVideoTracks();
  const settings = track.getSettings();
  const { readable } = new MediaStreamTrackProcessor({ track });
  return { track, readable, info: { name: track.label || "Camera", deviceId: settings.deviceId, frameRate: settings.frameRate } };
}
