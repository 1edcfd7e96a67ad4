// The native file drop's event handlers. The shell subscribes to the four drop events once and
// hands each payload here; the drop intake, its hints and the import summary come with the
// file-drop view.
export function handleDropEvent() {}
