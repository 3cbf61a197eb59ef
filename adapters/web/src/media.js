// Footage for the studio: videos demuxed by mediabunny and decoded frame by
// frame with WebCodecs (every frame, in order, exactly once), and still
// images. Each frame comes out as 8-bit RGBA rows with its frame number.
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

async function frameToRgba(frame) {
  const width = frame.visibleRect ? frame.visibleRect.width : frame.displayWidth;
  const height = frame.visibleRect ? frame.visibleRect.height : frame.displayHeight;
  const rgba = new Uint8Array(width * height * 4);
  try {
    await frame.copyTo(rgba, { format: "RGBA", colorSpace: "srgb" });
  } catch {
    // Older engines convert only through a canvas.
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext("2d", { willReadFrequently: true });
    context.drawImage(frame, 0, 0, width, height);
    rgba.set(context.getImageData(0, 0, width, height).data);
  }
  return { rgba, width, height };
}

export async function openVideo(file) {
  const input = new Input({ source: new BlobSource(file), formats: ALL_FORMATS });
  const track = await input.getPrimaryVideoTrack();
  if (!track) throw new Error(`${file.name} has no video track`);
  if (!(await track.canDecode())) {
    throw new Error(`${file.name}: this browser cannot decode its ${(await track.getCodec()) ?? "unknown"} video`);
  }
  const stats = await track.computePacketStats();
  const rate = rateOf(stats.averagePacketRate || 25);
  const firstTimestamp = await track.getFirstTimestamp();
  const sink = new VideoSampleSink(track);
  let samples = null;

  return {
    kind: "video",
    name: file.name,
    rate,
    frameCount: stats.packetCount,
    // Decoding restarts at frame `index` (from its key frame, unseen).
    start(index) {
      if (samples) samples.return();
      // Mid-frame, so rounding in the timestamps cannot pick a neighbour.
      samples = sink.samples(firstTimestamp + ((index + 0.5) * rate.den) / rate.num);
    },
    // The next frame in order, or null at the end.
    async next() {
      const { value: sample, done } = await samples.next();
      if (done || !sample) return null;
      try {
        const frame = sample.toVideoFrame();
        try {
          const picture = await frameToRgba(frame);
          picture.index = Math.round(((sample.timestamp - firstTimestamp) * rate.num) / rate.den);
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

export async function openImage(file) {
  // Pixels as stored, as FFmpeg's decoders give them to the command: no
  // colour management, no premultiplication, no EXIF turn.
  const bitmap = await createImageBitmap(file, {
    premultiplyAlpha: "none", colorSpaceConversion: "none", imageOrientation: "none",
  });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext("2d", { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  const rgba = new Uint8Array(context.getImageData(0, 0, bitmap.width, bitmap.height).data.buffer);
  const picture = { rgba, width: bitmap.width, height: bitmap.height, index: 0 };
  bitmap.close();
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
