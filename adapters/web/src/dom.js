// What every room of the studio uses: its elements by id, downloads, shell
// quoting for the command lines and settings kept in the browser.

export const $ = (id) => document.getElementById(id);

export function download(blob, name) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

export const shellQuote = (text) => `"${String(text).replace(/(["\\$`])/g, "\\$1")}"`;

// Settings kept in the browser across reloads; storage refused (private
// mode, full) keeps them as long as the page.
export const stored = {
  get(key) {
    try {
      return localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch {
      // kept as long as the page
    }
  },
};
