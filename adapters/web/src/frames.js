// What the page and the studio's worker agree on about frames.

// A frame this large (16 megapixels) takes long enough to render and draw
// that the page says so while it does.
export const LARGE_PIXELS = 16e6;
