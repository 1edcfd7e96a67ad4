// The day list draws only the part of the shown page around the viewport: a month holds
// hundreds of events, and drawing, restyling and laying out every card made each change of the
// month, the day or the language one long frame. The list scrolls with the page, its cards
// differ in height, so it keeps the height of every card it has drawn (and of a day's label
// and its tail) and estimates the others from those; the days and cards outside the window
// are stood in for by spacers of those heights. The rules are plain functions; the hook ties
// them to the page's scroll position.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';

// How far beyond the viewport cards are drawn, above and below: enough that the next control
// is in the document when the keyboard moves on from the last one in view.
export const OVERSCAN = 800;
// The window moves in steps of this many pixels, so a scroll within one step draws nothing.
export const STEP = 200;

// Before anything is measured: a card with its gap, a day's label with its gap, and what a day
// adds below its last card.
export const FIRST_SIZES = Object.freeze({
  cards: new Map(),
  estimate: 150,
  label: 53,
  tail: 27,
  width: 0,
});

const idOf = (entry) => entry.activity.id;

// The list as drawn for a viewport from `top` to `bottom` (pixels from the top of the list):
// a run of days wholly outside it becomes one gap; a day reaching into it is drawn with its
// label and the cards inside, and spacers for its cards above (`before`) and below (`after`).
export function dayWindow(groups, sizes, top, bottom) {
  const segments = [];
  let y = 0;
  let gap = 0;
  for (const group of groups) {
    const heights = group.entries.map((entry) => sizes.cards.get(idOf(entry)) ?? sizes.estimate);
    const height = sizes.label + heights.reduce((sum, h) => sum + h, 0) + sizes.tail;
    if (y + height <= top || y >= bottom) {
      gap += height;
      y += height;
      continue;
    }
    if (gap > 0) segments.push({ kind: 'gap', height: gap });
    gap = 0;
    const day = { kind: 'day', key: group.key, entries: [], before: 0, after: 0 };
    let cardTop = y + sizes.label;
    group.entries.forEach((entry, index) => {
      const cardBottom = cardTop + heights[index];
      if (cardBottom <= top) day.before += heights[index];
      else if (cardTop >= bottom) day.after += heights[index];
      else day.entries.push(entry);
      cardTop = cardBottom;
    });
    segments.push(day);
    y += height;
  }
  if (gap > 0) segments.push({ kind: 'gap', height: gap });
  return segments;
}

// The window around the viewport for a list whose top stands `listTop` pixels below the top of
// a viewport `viewHeight` tall, in steps of STEP.
export function viewAround(listTop, viewHeight) {
  return {
    top: Math.floor((-listTop - OVERSCAN) / STEP) * STEP,
    bottom: Math.ceil((viewHeight - listTop + OVERSCAN) / STEP) * STEP,
  };
}

// `sizes` with the heights measured in a drawn list; the same object when nothing changed.
// `measured`: { width, cards: [[id, height]], label, tail } (label and tail may be null).
export function withMeasured(sizes, measured) {
  const fresh = measured.width !== sizes.width;
  const cards = fresh ? new Map() : sizes.cards;
  const changed = measured.cards.filter(([id, height]) => Math.abs((cards.get(id) ?? -1) - height) > 0.5);
  const label = measured.label ?? sizes.label;
  const tail = measured.tail ?? sizes.tail;
  if (!fresh && changed.length === 0 && Math.abs(label - sizes.label) <= 0.5 && Math.abs(tail - sizes.tail) <= 0.5)
    return sizes;
  const next = new Map(cards);
  for (const [id, height] of changed) next.set(id, height);
  let sum = 0;
  for (const height of next.values()) sum += height;
  return {
    cards: next,
    estimate: next.size > 0 ? sum / next.size : sizes.estimate,
    label,
    tail,
    width: measured.width,
  };
}

// The first card in view and where it stands in the document, to keep it there when what is
// above it changes. In the document, not in the viewport: a scroll made after the card was
// taken (by the keyboard, or a script, before its scroll event has come) moves it in the
// viewport, and the drawing that follows must keep that scroll, not take it back.
function anchorIn(list, ids) {
  const cards = list.querySelectorAll('.timeline-entry');
  for (let index = 0; index < cards.length; index += 1) {
    const box = cards[index].getBoundingClientRect();
    if (box.bottom > 0) return { id: ids[index], top: box.top + window.scrollY };
  }
  return null;
}

// What the day list draws of `groups`, and the ref for its element.
export function useDayWindow(groups) {
  const list = useRef(null);
  const anchor = useRef(null);
  const [sizes, setSizes] = useState(FIRST_SIZES);
  // Until the list is in the document: a tall window's worth from its top; the first layout
  // effect follows the real viewport before anything is painted.
  const [view, setView] = useState(() => viewAround(0, 1200));
  const segments = useMemo(() => dayWindow(groups, sizes, view.top, view.bottom), [groups, sizes, view]);
  const drawnIds = useMemo(
    () => segments.flatMap((segment) => (segment.kind === 'day' ? segment.entries.map(idOf) : [])),
    [segments],
  );

  const follow = useCallback(() => {
    if (!list.current) return;
    const next = viewAround(list.current.getBoundingClientRect().top, window.innerHeight);
    setView((shown) => (shown.top === next.top && shown.bottom === next.bottom ? shown : next));
  }, []);
  const drawn = useRef(drawnIds);
  useEffect(() => {
    const moved = () => {
      if (list.current) anchor.current = anchorIn(list.current, drawn.current);
      follow();
    };
    // Moving the focus scrolls the focused card into view at once, but the scroll event waits
    // for the next frame: keys pressed faster than frames come would leave the drawn cards
    // before the window followed them. The window follows the focus before the next key.
    const focused = (event) => {
      if (list.current?.contains(event.target)) flushSync(moved);
    };
    window.addEventListener('scroll', moved, { passive: true });
    window.addEventListener('resize', moved);
    window.addEventListener('focusin', focused);
    return () => {
      window.removeEventListener('scroll', moved);
      window.removeEventListener('resize', moved);
      window.removeEventListener('focusin', focused);
    };
  }, [follow]);

  // After every drawing, before it is painted: the card that was first in view goes back to
  // where it stood (cards drawn or measured above it may have moved it), the drawn cards are
  // measured, and the window follows the viewport. After every drawing, whatever caused it (a
  // language switch changes heights too); the state changes only when a height or the window
  // changed, so the chain ends.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    drawn.current = drawnIds;
    const element = list.current;
    if (!element) return;
    const cards = element.querySelectorAll('.timeline-entry');
    const kept = anchor.current;
    const index = kept ? drawnIds.indexOf(kept.id) : -1;
    // A move under a pixel is not worth a scroll, but the card keeps its place as the target,
    // so that several such moves cannot add up.
    let keepAnchor = false;
    if (index >= 0) {
      const moved = cards[index].getBoundingClientRect().top + window.scrollY - kept.top;
      if (Math.abs(moved) >= 1) window.scrollBy(0, moved);
      else keepAnchor = true;
    }
    const gapBelow = cards.length > 0 ? parseFloat(getComputedStyle(cards[0]).marginBottom) : 0;
    const measured = { width: element.clientWidth, cards: [], label: null, tail: null };
    cards.forEach((card, at) => measured.cards.push([drawnIds[at], card.getBoundingClientRect().height + gapBelow]));
    const day = element.querySelector('.timeline-day');
    if (day) {
      const events = day.querySelector('.timeline-day-events').getBoundingClientRect();
      const box = day.getBoundingClientRect();
      measured.label = events.top - box.top;
      measured.tail = box.bottom + parseFloat(getComputedStyle(day).marginBottom) - events.bottom;
      // What the events box adds below its spacers and cards: its padding.
      measured.tail += parseFloat(getComputedStyle(day.querySelector('.timeline-day-events')).paddingBottom);
    }
    setSizes((shown) => withMeasured(shown, measured));
    anchor.current = keepAnchor ? kept : anchorIn(element, drawnIds);
    follow();
  });

  return { list, segments };
}
