// Footage for the studio: videos demuxed by mediabunny and decoded frame by
// frame with WebCodecs (every frame, in order, exactly once), each decoded
// frame handed to `loadFrame(frame, colour)` (which converts it into the
// effect module) and given out as its size and frame number; and still
// images, given out as 8-bit RGBA rows.
import { ALL_FORMATS, BlobSource, Input, VideoSampleSink } from "mediabunny";

// The command numbers frames at the stream's rate num/den; the page derives
// it from the packets: whole rates, or the NTSC family (n * 1000 / 1001).
export function rateOf(framesPerSecond) {
  const whole = Math.round(framesPerSecond);
  if (Math.abs(whole - framesPerSecond) < 0.005) return { num: whole, den: 1 };
  const ntsc = Math.round((framesPerSecond * 1001) / 1000);
  if (Math.abs((ntsc * 1000) / 1001 - framesPerSecond) < 0.005) return { num: ntsc * 1000, den: 1001 };
  return { num: Math.round(framesPerSecond * 1000), den: 1000 };
}

// What the first bytes of a file say it is, for a message when no demuxer
// takes it.
async function sniff(file) {
  const head = new Uint8Array(await file.slice(0, 512).arrayBuffer());
  const text = head.every((b) => b === 9 || b === 10 || b === 13 || (b >= 32 && b < 127) || b >= 128);
  return text ? "it holds text" : "its first bytes are no container this page knows";
}

// Names a codec for people: what the browser lacks, in the words tools use.
const CODEC_NAMES = { avc: "H.264", hevc: "HEVC (H.265)", vp8: "VP8", vp9: "VP9", av1: "AV1", prores: "ProRes" };

// One line naming the file and what is wrong with it; the page shows it as is.
export class OpenError extends Error {}

const RENDER_INSTEAD = "render it with the halvory command (halvory render) instead, or convert it to H.264 or VP9 first";

export async function openVideo(file, loadFrame) {
  if (file.size === 0) throw new OpenError(`${file.name} is empty (0 bytes)`);
  const input = new Input({ source: new BlobSource(file), formats: ALL_FORMATS });
  try {
    let format;
    try {
      format = await input.getFormat();
    } catch {
      throw new OpenError(`${file.name} is not a video or an image: ${await sniff(file)}`);
    }
    const tracks = await input.getTracks().catch(() => []);
    const track = await input.getPrimaryVideoTrack().catch(() => null);
    if (!track) {
      if (tracks.some((t) => t.isAudioTrack?.() ?? t.type === "audio")) {
        throw new OpenError(`${file.name} has no video track: it holds only sound`);
      }
      // An MP4 or MOV whose index never arrived lists no tracks at all.
      if (tracks.length === 0 && /MP4|QuickTime/i.test(format.name)) {
        throw new OpenError(`${file.name} is cut short: it ends before its index (the moov box), so its frames cannot be found`);
      }
      throw new OpenError(`${file.name} has no video track`);
    }
    if (!(await track.canDecode())) {
      const codec = (await track.getCodec()) ?? (await track.getCodecParameterString().catch(() => null));
      const what = codec ? CODEC_NAMES[codec] ?? codec : "an unknown";
      throw new OpenError(`${file.name}: this browser cannot decode its ${what} video; ${RENDER_INSTEAD}`);
    }
    const stats = await track.computePacketStats();
    if (stats.packetCount === 0) throw new OpenError(`${file.name} is cut short: its video track holds no frames`);
    const rate = rateOf(stats.averagePacketRate || 25);
    const firstTimestamp = await track.getFirstTimestamp();
    // The stream's own tags, as the command reads them; none when untagged.
    const colour = await track.getColorSpace().catch(() => ({}));
    return videoSource(file, input, track, { rate, frameCount: stats.packetCount, firstTimestamp, colour, loadFrame });
  } catch (error) {
    input.dispose?.();
    if (error instanceof OpenError) throw error;
    throw new OpenError(`${file.name} cannot be read: ${error.message}`);
  }
}

function videoSource(file, input, track, { rate, frameCount, firstTimestamp, colour, loadFrame }) {
  const sink = new VideoSampleSink(track);
  let samples = null;
  let decoded = 0;  // frames given since the last start, for the message of a cut file
  return {
    kind: "video",
    name: file.name,
    rate,
    frameCount,
    colour,
    // Decoding restarts at frame `index` (from its key frame, unseen).
    start(index) {
      if (samples) samples.return();
      decoded = 0;
      // Mid-frame, so rounding in the timestamps cannot pick a neighbour.
      samples = sink.samples(firstTimestamp + ((index + 0.5) * rate.den) / rate.num);
    },
    // The next frame in order, or null at the end.
    async next() {
      let step;
      try {
        step = await samples.next();
      } catch (error) {
        throw new OpenError(`${file.name} cannot be decoded after ${decoded} frames (cut short or damaged): ${error.message}`);
      }
      const { value: sample, done } = step;
      if (done || !sample) return null;
      try {
        const frame = sample.toVideoFrame();
        try {
          const picture = await loadFrame(frame, colour);
          picture.index = Math.round(((sample.timestamp - firstTimestamp) * rate.num) / rate.den);
          decoded++;
          return picture;
        } finally {
          frame.close();
        }
      } finally {
        sample.close();
      }
    },
    close() {
      if (samples) samples.return();
      input.dispose?.();
    },
  };
}

// A still's pixels as stored, as FFmpeg's decoders give them to the command:
// no colour management, no premultiplication, no EXIF turn. (This runs in
// the studio's worker, so a large picture does not freeze the page.)
async function decodeImage(file) {
  const bitmap = await createImageBitmap(file, {
    premultiplyAlpha: "none", colorSpaceConversion: "none", imageOrientation: "none",
  });
  try {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d", { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    return { width: bitmap.width, height: bitmap.height, rgba: context.getImageData(0, 0, bitmap.width, bitmap.height).data };
  } finally {
    bitmap.close();
  }
}

export async function openImage(file) {
  if (file.size === 0) throw new OpenError(`${file.name} is empty (0 bytes)`);
  let decoded;
  try {
    decoded = await decodeImage(file);
  } catch {
    throw new OpenError(`${file.name} is not a video or an image this browser can decode: ${await sniff(file)}`);
  }
  const picture = { rgba: new Uint8Array(decoded.rgba.buffer), width: decoded.width, height: decoded.height, index: 0 };
  let given = false;
  return {
    kind: "image",
    name: file.name,
    rate: { num: 1, den: 1 },
    frameCount: 1,
    start() {
      given = false;
    },
    async next() {
      if (given) return null;
      given = true;
      return picture;
    },
    close() {},
  };
}

export function isImage(file) {
  return /^image\//.test(file.type) || /\.(png|jpe?g|gif|bmp|webp)$/i.test(file.name);
}

// A camera as footage: the frames of `readable` (a MediaStreamTrackProcessor's
// stream, handed over by the page) in the order they come, each handed to
// `loadFrame` as a decoded video frame is; their times count from the first
// at the track's frame rate.
export function cameraSource(readable, { name, deviceId, frameRate }, loadFrame) {
  const reader = readable.getReader();
  let count = 0;
  return {
    kind: "camera",
    live: true,
    name,
    deviceId,
    rate: rateOf(frameRate || 30),
    frameCount: Infinity,
    start() {},
    async next() {
      const { value: frame, done } = await reader.read();
      if (done || !frame) return null;
      try {
        const picture = await loadFrame(frame, frame.colorSpace);
        picture.index = count++;
        return picture;
      } finally {
        frame.close();
      }
    },
    close() {
      reader.cancel().catch(() => {});
    },
  };
}
