// Texts that come from outside the page, shown so that the bidirectional controls or
// right-to-left letters they hold cannot reorder the texts around them.
import { pathParts } from '../paths.js';

// A file, folder, workspace or link name, a URL, a fetched title. It is shown isolated and in
// the direction of its own first strong letter. Inline and without a style of its own: wrapping
// a text in it moves nothing.
export function OutsideText({ children }) {
  return <bdi dir="auto">{children}</bdi>;
}

// A location. A path is read left to right, component after component: each component is a run
// of its own, isolated and in the direction of its own first strong letter, with the separators
// between the runs, so that a control or a right-to-left name in one folder reorders nothing in
// the components after it. A web link's URL stays one run: the back end keeps a URL as it
// serializes it, with every character outside ASCII percent-encoded and the host in its ASCII
// form, so no control or right-to-left letter stands in it to spill over, and a '/' in its query
// or fragment separates nothing.
export function LocationText({ location, web = false }) {
  if (web) return <OutsideText>{location}</OutsideText>;
  return (
    <bdi dir="ltr">
      {pathParts(location).map((part, index) =>
        part.separator ? (
          part.text
        ) : (
          <bdi key={index} dir="auto">
            {part.text}
          </bdi>
        ),
      )}
    </bdi>
  );
}
