// A text that comes from outside the page: a file, folder, workspace or link name, a location,
// a fetched title. It is shown isolated and in the direction of its own first strong letter, so
// the bidirectional controls or right-to-left letters it holds cannot reorder the texts around
// it. Inline and without a style of its own: wrapping a text in it moves nothing.
export function OutsideText({ children }) {
  return <bdi dir="auto">{children}</bdi>;
}
