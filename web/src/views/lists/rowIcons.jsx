// The icons of the resource rows, each drawn once by the icon set when the page starts; a row
// shows a copy of that drawing. A full page of rows holds some four hundred icons, and making
// each through its icon component (two components and an element per stroke, every time) cost
// most of the time the list took to show again after a reload. A copy of a finished drawing is
// made by the browser alone, and is the same element the component makes.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { ExternalLink, File, Folder, FolderSearch, Link2, Pencil, Star, Trash2 } from 'lucide-react';

const ICONS = {
  file: <File size={18} />,
  link: <Link2 size={18} />,
  folder: <Folder size={18} />,
  favorite: <Star size={16} aria-hidden="true" />,
  unfavorite: <Star size={16} fill="currentColor" aria-hidden="true" />,
  open: <ExternalLink size={16} aria-hidden="true" />,
  reveal: <FolderSearch size={16} aria-hidden="true" />,
  deleteWeb: <Trash2 size={16} aria-hidden="true" />,
  editWeb: <Pencil size={15} aria-hidden="true" />,
};

// Each icon's element as the icon set renders it, out of the document.
function drawOnce(icons) {
  const sheet = document.createElement('div');
  const root = createRoot(sheet);
  const names = Object.keys(icons);
  flushSync(() => root.render(names.map((name) => <span key={name}>{icons[name]}</span>)));
  const drawings = new Map(names.map((name, index) => [name, sheet.children[index].firstChild.cloneNode(true)]));
  root.unmount();
  return drawings;
}

// One ref callback per icon for the life of the page, which fills its element with a copy of
// the icon. The element holds nothing else, so React leaves the copy alone; a row that shows
// another icon in the same place (a star that fills, a reused row of the long list's window)
// gets another callback, which React calls with the element again.
const ATTACH = new Map(
  [...drawOnce(ICONS)].map(([name, drawing]) => [
    name,
    (element) => {
      if (element) element.replaceChildren(drawing.cloneNode(true));
    },
  ]),
);

// The ref callback that shows icon `name` (a key of ICONS) in an element of a row.
export function rowIcon(name) {
  return ATTACH.get(name);
}
