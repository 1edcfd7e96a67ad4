// Where a shown location splits into its folder and its last component. Display only: the
// stored location stays as it is.

// A POSIX path (one that starts with '/') ends its folder at its last '/': a backslash there is
// an ordinary character of a name. Any other location, a Windows path, at its last slash or
// backslash. Without either, both parts are the whole location.
export function splitLocation(location) {
  const text = String(location ?? '');
  const slash = text.lastIndexOf('/');
  const cut = text.startsWith('/') ? slash : Math.max(slash, text.lastIndexOf('\\'));
  if (cut < 0) return { folder: text, name: text };
  return { folder: text.slice(0, cut), name: text.slice(cut + 1) };
}

// A path as its components and the runs of separators between them, in order, so that each
// component can be shown as a run of its own; put together, the parts give the path back. Only
// '/' separates: a backslash is a character of a POSIX name.
export function pathParts(path) {
  return String(path ?? '')
    .split(/(\/+)/)
    .filter((piece) => piece !== '')
    .map((piece) => ({ separator: piece.startsWith('/'), text: piece }));
}
