// The day list's window: which days and cards are drawn for a viewport, the spacers for the
// rest, and the heights it keeps from what was drawn.
import { describe, expect, it } from 'vitest';
import {
  FIRST_SIZES,
  OVERSCAN,
  STEP,
  dayWindow,
  viewAround,
  withMeasured,
} from '../../src/views/timeline/dayWindow.js';

const entry = (id) => ({ activity: { id } });
// Three days of 2, 3 and 1 cards; a day is its label (50), its cards and its tail (30).
const groups = [
  { key: 'd1', entries: [entry('a'), entry('b')] },
  { key: 'd2', entries: [entry('c'), entry('d'), entry('e')] },
  { key: 'd3', entries: [entry('f')] },
];
const sizes = {
  cards: new Map([
    ['a', 100],
    ['b', 120],
    ['c', 100],
    ['d', 200],
  ]),
  estimate: 110, // e and f
  label: 50,
  tail: 30,
  width: 600,
};
// d1 0–300 (cards 50–150, 150–270), d2 300–790 (cards 350–450, 450–650, 650–760), d3 790–980.
const shape = (segments) =>
  segments.map((s) =>
    s.kind === 'gap' ? ['gap', s.height] : [s.key, s.before, s.entries.map((e) => e.activity.id).join(''), s.after],
  );

describe('dayWindow', () => {
  it.each([
    [
      'everything in view',
      0,
      2000,
      [
        ['d1', 0, 'ab', 0],
        ['d2', 0, 'cde', 0],
        ['d3', 0, 'f', 0],
      ],
    ],
    [
      'the first day only',
      0,
      160,
      [
        ['d1', 0, 'ab', 0],
        ['gap', 680],
      ],
    ],
    [
      'a day cut at both ends',
      460,
      640,
      [
        ['gap', 300],
        ['d2', 100, 'd', 110],
        ['gap', 190],
      ],
    ],
    [
      'a card touching the edge is not drawn',
      650,
      700,
      [
        ['gap', 300],
        ['d2', 300, 'e', 0],
        ['gap', 190],
      ],
    ],
    [
      'only the label of the last day',
      795,
      820,
      [
        ['gap', 790],
        ['d3', 0, '', 110],
      ],
    ],
    ['below the list', 2000, 3000, [['gap', 980]]],
  ])('%s', (_, top, bottom, expected) => {
    const segments = dayWindow(groups, sizes, top, bottom);
    expect(shape(segments)).toEqual(expected);
    // The spacers and drawn days always add up to the whole list.
    const drawn = (s) =>
      s.kind === 'gap'
        ? s.height
        : sizes.label +
          sizes.tail +
          s.before +
          s.after +
          s.entries.reduce((sum, e) => sum + (sizes.cards.get(e.activity.id) ?? sizes.estimate), 0);
    expect(segments.reduce((sum, s) => sum + drawn(s), 0)).toBe(980);
  });

  it('covers the viewport and the overscan around it, in whole steps', () => {
    const view = viewAround(-5000, 840);
    expect(view.top).toBeLessThanOrEqual(5000 - OVERSCAN);
    expect(view.bottom).toBeGreaterThanOrEqual(5840 + OVERSCAN);
    expect([view.top % STEP, view.bottom % STEP]).toEqual([0, 0]);
    // A scroll inside one step keeps the same window.
    expect(viewAround(-5010, 840)).toEqual(view);
  });
});

describe('withMeasured', () => {
  const measured = (cards, fields = {}) => ({ width: 600, cards, label: 50, tail: 30, ...fields });

  it('keeps the same sizes when nothing changed by more than half a pixel', () => {
    expect(withMeasured(sizes, measured([['a', 100.3]]))).toBe(sizes);
  });

  it('takes new heights and estimates the others from all it knows', () => {
    const next = withMeasured(sizes, measured([['e', 140]], { label: 54 }));
    expect(next.cards.get('e')).toBe(140);
    expect(next.estimate).toBe((100 + 120 + 100 + 200 + 140) / 5);
    expect(next.label).toBe(54);
    expect(sizes.cards.has('e')).toBe(false);
  });

  it('forgets every height when the list has another width', () => {
    const next = withMeasured(sizes, measured([['a', 180]], { width: 500 }));
    expect([...next.cards]).toEqual([['a', 180]]);
    expect(next.width).toBe(500);
    expect(withMeasured(FIRST_SIZES, measured([], { width: 0, label: null, tail: null }))).toBe(FIRST_SIZES);
  });
});
