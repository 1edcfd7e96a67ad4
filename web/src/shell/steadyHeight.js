// While a reload or a navigation has taken the list away and its next page is on its way, the
// page keeps the height it had. A page whose height collapses and comes back makes the window
// show its overlay scroll bar and fade it out again, and every frame of that fade is drawn
// anew, on the processor where there is no GPU. The kept height lies below the footer, where
// the page shows only its background, so the window shows what it would show with the
// collapsed page, as long as the page is not scrolled past where the collapsed page ends:
// then it collapses, and the scroll position moves up as before.
import { useLayoutEffect, useRef } from 'react';

export function useSteadyHeight(shellRef, mainRef, waiting) {
  const lastHeight = useRef(0);
  // The height the page had last while not waiting, without a layout of its own.
  useLayoutEffect(() => {
    const shell = shellRef.current;
    if (!shell || typeof ResizeObserver !== 'function') return undefined;
    const observer = new ResizeObserver(([entry]) => {
      if (!shell.style.minHeight) lastHeight.current = entry.borderBoxSize[0].blockSize;
    });
    observer.observe(shell);
    return () => observer.disconnect();
  }, [shellRef]);

  useLayoutEffect(() => {
    const shell = shellRef.current;
    const main = mainRef.current;
    if (!shell || !main) return;
    if (!waiting || lastHeight.current === 0) {
      shell.style.minHeight = '';
      return;
    }
    // Held before the layout below: a layout of the shorter page would already pull the
    // scroll position up.
    shell.style.minHeight = `${lastHeight.current}px`;
    // Where the collapsed page ends: the main area's bottom (the footer is its last part).
    const collapsedEnd = main.getBoundingClientRect().bottom + window.scrollY;
    if (window.scrollY + window.innerHeight > Math.max(collapsedEnd, window.innerHeight)) {
      shell.style.minHeight = '';
    }
  }, [shellRef, mainRef, waiting]);
}
