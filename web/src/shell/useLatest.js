// The newest value of a render, for the callbacks that run after it (answers, events, drops):
// the ref is set before any effect of that render runs.
import { useLayoutEffect, useRef } from 'react';

export function useLatest(value) {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
