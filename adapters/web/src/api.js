// window.halvory: the effect module behind a small scriptable surface. Every
// render goes through the module's EffectMain with the controls parsed by the
// command's own host code, so a frame here equals the command's frame.

export function createApi(createModule) {
  let module = null;
  let lastControlsJson = null;
  const buffers = { input: 0, output: 0, bytes: 0 };

  const text = (pointer) => module.UTF8ToString(pointer);
  const withString = (value, call) => {
    const size = module.lengthBytesUTF8(value) + 1;
    const pointer = module._malloc(size);
    module.stringToUTF8(value, pointer, size);
    try {
      return call(pointer);
    } finally {
      module._free(pointer);
    }
  };
  const fail = (what) => {
    throw new Error(`${what}: ${text(module._halvory_error())}`);
  };
  const requireReady = () => {
    if (!module) throw new Error("halvory is not ready yet: await halvory.ready first");
  };

  // Every control at its default, then these values (as --set takes them).
  function setControls(controls) {
    requireReady();
    const json = JSON.stringify(controls ?? {});
    if (json === lastControlsJson) return;
    if (withString(json, (p) => module._halvory_set_controls(p)) !== 0) fail("bad controls");
    lastControlsJson = json;
  }

  function reserve(bytes) {
    if (bytes <= buffers.bytes) return;
    module._free(buffers.input);
    module._free(buffers.output);
    buffers.input = module._malloc(bytes);
    buffers.output = module._malloc(bytes);
    buffers.bytes = bytes;
  }

  // Renders into the module's memory and returns a view of the result, valid
  // until the next render (the studio draws from it without a copy).
  function renderView(rgba, width, height, currentTime, timeScale) {
    requireReady();
    if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0) {
      throw new Error(`frame size ${width}x${height} is not two positive whole numbers`);
    }
    const bytes = width * height * 4;
    if (!rgba || rgba.length !== bytes) {
      throw new Error(`rgba holds ${rgba ? rgba.length : 0} bytes; a ${width}x${height} RGBA frame has ${bytes}`);
    }
    if (!Number.isInteger(currentTime) || currentTime < -2147483648 || currentTime > 2147483647) {
      throw new Error(`currentTime ${currentTime} is not a whole number in the 32-bit range`);
    }
    if (!Number.isInteger(timeScale) || timeScale < 0 || timeScale > 4294967295) {
      throw new Error(`timeScale ${timeScale} is not a whole number from 0 to 4294967295`);
    }
    reserve(bytes);
    module.HEAPU8.set(rgba, buffers.input);
    const err = module._halvory_render(buffers.input, width, height, currentTime, timeScale, buffers.output);
    if (err !== 0) fail("render failed");
    return module.HEAPU8.subarray(buffers.output, buffers.output + bytes);
  }

  // The player's frame lives in the module: decoded planes are copied in
  // and converted there, and a re-render with other controls reuses it.
  const MATRIX_NUMBERS = { rgb: 0, bt709: 1, fcc: 4, bt470bg: 5, smpte170m: 6, smpte240m: 7, "bt2020-ncl": 9 };
  // The decoded layouts the module converts, as the command converts them:
  // chroma rows and columns shared by two (1) or not (0), bits a sample.
  // Planar 8-bit 4:2:2 of an odd number of rows the command converts with
  // swscale's general scaler, so the browser does.
  const MODULE_LAYOUTS = {
    I420: { rowShift: 1, columnShift: 1, bits: 8 },
    NV12: { rowShift: 1, columnShift: 1, bits: 8, interleaved: true },
    I422: { rowShift: 0, columnShift: 1, bits: 8, evenRows: true },
    I444: { rowShift: 0, columnShift: 0, bits: 8 },
    I420P10: { rowShift: 1, columnShift: 1, bits: 10 },
    I422P10: { rowShift: 0, columnShift: 1, bits: 10 },
    I444P10: { rowShift: 0, columnShift: 0, bits: 10 },
  };
  const player = {
    // A decoded VideoFrame: 8-bit and 10-bit 4:2:0, 4:2:2 and 4:4:4 planes
    // (MODULE_LAYOUTS) are converted in the module as the command converts
    // them, with the stream's tags `colour` ({ matrix, fullRange } as
    // WebCodecs names them; untagged when missing); other layouts are
    // converted by the browser, and so is HDR (PQ, HLG), which the command
    // tone-maps.
    async loadVideoFrame(frame, colour) {
      requireReady();
      const rect = frame.visibleRect;
      const width = rect.width;
      const height = rect.height;
      const layout = MODULE_LAYOUTS[frame.format];
      const hdr = colour?.transfer === "pq" || colour?.transfer === "hlg";
      if (layout && !hdr && !(layout.evenRows && height % 2 !== 0)) {
        const bytes = frame.allocationSize({ rect });
        const at = module._halvory_planes(bytes);
        const planes = await frame.copyTo(module.HEAPU8.subarray(at, at + bytes), { rect });
        const [y, u, v] = layout.interleaved ? [planes[0], planes[1], planes[1]] : planes;
        const matrix = MATRIX_NUMBERS[colour?.matrix] ?? 2;
        if (module._halvory_frame_from_yuv(width, height, y.offset, y.stride, u.offset, u.stride, v.offset, v.stride,
          layout.interleaved ? 1 : 0, matrix, colour?.fullRange ? 1 : 0, layout.rowShift, layout.columnShift,
          layout.bits) !== 0) fail("bad frame");
        return { width, height, converted: "module" };
      }
      const bytes = width * height * 4;
      const at = module._halvory_planes(bytes);
      await frame.copyTo(module.HEAPU8.subarray(at, at + bytes), { rect, format: "RGBA", colorSpace: "srgb" });
      if (module._halvory_frame_from_rgba(width, height) !== 0) fail("bad frame");
      return { width, height, converted: "browser" };
    },
    // RGBA rows of a still image.
    loadRgba(rgba, width, height) {
      requireReady();
      const at = module._halvory_planes(rgba.length);
      module.HEAPU8.set(rgba, at);
      if (module._halvory_frame_from_rgba(width, height) !== 0) fail("bad frame");
    },
    // The loaded frame rendered; a view of the RGBA output valid until the next call.
    render(currentTime, timeScale, width, height) {
      requireReady();
      const at = module._halvory_render_frame(currentTime, timeScale);
      if (!at) fail("render failed");
      return module.HEAPU8.subarray(at, at + width * height * 4);
    },
    // The loaded frame as the effect sees it, in RGBA: a view valid until
    // the next call into the module.
    inputView(width, height) {
      requireReady();
      const at = module._halvory_frame_input();
      return module.HEAPU8.subarray(at, at + width * height * 4);
    },
    // The same, as a copy.
    input(width, height) {
      return player.inputView(width, height).slice();
    },
    // One input pixel as [red, green, blue], or null outside the frame.
    pixel(x, y) {
      requireReady();
      const rgb = module._halvory_frame_pixel(x, y);
      return rgb < 0 ? null : [rgb >> 16, (rgb >> 8) & 255, rgb & 255];
    },
    convertMilliseconds: () => module._halvory_convert_milliseconds(),
  };

  const api = {
    ready: null,
    // The effect's render of rgba at currentTime/timeScale seconds, tracking
    // on from the previous call: a new RGBA array, or `into` (a byte array
    // of the frame's size, such as an ImageData's data) filled and returned,
    // so a caller rendering frame after frame allocates nothing.
    renderFrame(rgba, width, height, currentTime, timeScale, controls, into) {
      const bytes = width * height * 4;
      if (into !== undefined && !((into instanceof Uint8Array || into instanceof Uint8ClampedArray) && into.length === bytes)) {
        throw new Error(`into must be a Uint8Array or Uint8ClampedArray of ${width}x${height}x4 = ${bytes} bytes`);
      }
      setControls(controls);
      const view = renderView(rgba, width, height, currentTime, timeScale);
      if (into === undefined) return view.slice();
      into.set(view);
      return into;
    },
    resetTracking() {
      requireReady();
      module._halvory_reset_tracking();
    },
    // The registered controls' defaults, as `halvory params --json` prints them.
    controls() {
      requireReady();
      return structuredClone(description.defaults);
    },
    // The full registration records (types, ranges, choices, groups).
    describe() {
      requireReady();
      return structuredClone(description);
    },
    // For the studio: the same render without a copy, the tracking rewind
    // for re-rendering a paused frame, and the current values' texts.
    setControls,
    renderView,
    player,
    rewindTracking() {
      requireReady();
      module._halvory_rewind_tracking();
    },
    // Milliseconds of the effect's own render in the last call (benchmark).
    effectMilliseconds() {
      requireReady();
      return module._halvory_effect_milliseconds();
    },
    presetJson() {
      requireReady();
      return text(module._halvory_preset());
    },
    frei0rParams() {
      requireReady();
      return text(module._halvory_frei0r_params());
    },
  };

  let description = null;
  api.ready = createModule().then((m) => {
    module = m;
    if (module._halvory_setup() !== 0) fail("the effect refused set-up");
    description = JSON.parse(text(module._halvory_describe()));
    return api;
  });
  return api;
}
