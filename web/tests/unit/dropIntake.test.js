// The native drop as the page sees it: the target under the pointer in page pixels, the token
// and sequence checks of the four events, cancel, the authorize step and "Done", and the
// summary's counts and failure lines.
import { describe, expect, it } from 'vitest';
import {
  authorizedItems,
  canAuthorize,
  createDropIntake,
  fileName,
  importCounts,
  listedFailures,
  workspaceTargetAt,
} from '../../src/views/drop/dropIntake.js';
import { reducedPage } from './pageFixture.js';

// An element with an optional workspace id and parent, answering closest() as the DOM does.
function element(id, parent = null) {
  return {
    id,
    parent,
    getAttribute: (name) => (name === 'data-workspace-id' ? id : null),
    closest(selector) {
      expect(selector).toBe('[data-workspace-id]');
      for (let node = this; node; node = node.parent) if (node.id !== null) return node;
      return null;
    },
  };
}

describe('workspaceTargetAt', () => {
  const card = element('w-card');
  const label = element(null, card);
  const blank = element(null);
  // Page points: the card's label at (100, 40), blank page at (200, 80).
  const at = (x, y) => (x === 100 && y === 40 ? label : x === 200 && y === 80 ? blank : null);

  it.each([
    [{ x: 200, y: 80 }, 2, 'w-card'],
    [{ x: 100, y: 40 }, 1, 'w-card'],
    [{ x: 150, y: 60 }, 1.5, 'w-card'],
    [{ x: 400, y: 160 }, 2, null],
    [{ x: 200, y: 80 }, 1, null],
    [{ x: 100, y: 40 }, 0, 'w-card'],
    [{ x: 'left', y: 40 }, 1, null],
  ])('%j at ratio %d finds %j', (payload, ratio, id) => {
    const target = workspaceTargetAt(payload, { devicePixelRatio: ratio, elementFromPoint: at });
    expect(target?.id ?? null).toBe(id);
  });
});

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// The App around the intake: its state, the highlighted element and every call sent.
function page({ targets = {}, workspace = null } = {}) {
  const state = {
    dragOver: false,
    checking: false,
    summary: null,
    error: null,
    highlighted: [],
    refreshes: 0,
    busy: false,
  };
  const sent = [];
  const imports = [];
  const refs = { pendingDrop: { current: null }, dropSequence: { current: 0 }, live: { current: true } };
  const intake = createDropIntake({
    refs,
    setNativeDragOver: (value) => (state.dragOver = value),
    setDropChecking: (value) => (state.checking = value),
    setImportSummary: (value) => (state.summary = typeof value === 'function' ? value(state.summary) : value),
    dispatch: reducedPage({}, (_, after) => (state.error = after.error)).dispatch,
    targetAt: (payload) =>
      targets[`${payload.x},${payload.y}`] ? element(targets[`${payload.x},${payload.y}`]) : null,
    clearHighlights: () => (state.highlighted = []),
    highlight: (target) => state.highlighted.push(target.id),
    currentWorkspaceId: () => workspace,
    lang: () => 'en',
    refreshAll: () => (state.refreshes += 1),
    runAction: async (action) => {
      state.busy = true;
      try {
        const result = await action();
        state.refreshes += 1;
        return result;
      } catch (cause) {
        state.error = { cause };
        return undefined;
      } finally {
        state.busy = false;
      }
    },
    commands: {
      importDrop: (...args) => {
        sent.push(['import_drop', ...args]);
        const answer = deferred();
        imports.push(answer);
        return answer.promise;
      },
      cancelDrop: (token) => {
        sent.push(['cancel_drop', token]);
        return state.cancelFails ? Promise.reject(state.cancelFails) : Promise.resolve(true);
      },
    },
  });
  return { state, sent, imports, refs, intake };
}

const item = (path, status) => ({ path, status, resource_id: null, message: '', message_en: '' });

describe('the drop events', () => {
  it('highlights the target while dragging and imports into the one under the pointer at the drop', async () => {
    const { state, sent, imports, intake } = page({ targets: { '10,10': 'w1', '20,20': 'w2' }, workspace: 'open' });
    intake.handle('files-dragging', { count: 2, x: 10, y: 10 });
    expect(state).toMatchObject({ dragOver: true, highlighted: ['w1'] });
    intake.handle('files-dragging', { count: 2, x: 20, y: 20 });
    expect(state.highlighted).toEqual(['w2']);
    intake.handle('files-drag-left');
    expect(state).toMatchObject({ dragOver: false, highlighted: [] });

    state.summary = { token: '', workspace: null, result: { items: [] } };
    intake.handle('files-drop-started', { count: 2, token: 't1', x: 20, y: 20 });
    expect(state).toMatchObject({ checking: true, summary: null, dragOver: false });
    intake.handle('files-dropped', { count: 2, token: 'other', x: 0, y: 0 });
    expect(sent).toEqual([]);
    // The target was fixed at the drop: where files-dropped points does not matter.
    intake.handle('files-dropped', { count: 2, token: 't1', x: 10, y: 10 });
    expect(state.checking).toBe(false);
    expect(sent).toEqual([['import_drop', 't1', 'w2', false, 'en']]);
    const result = { items: [item('/a/b.txt', 'added')] };
    imports[0].resolve(result);
    await settle();
    expect(state.summary).toEqual({ token: 't1', workspace: 'w2', result });
    expect(state.refreshes).toBe(1);
  });

  it('falls back to the open workspace, and to none, outside every target', () => {
    for (const workspace of ['open', null]) {
      const { sent, intake } = page({ workspace });
      intake.handle('files-drop-started', { token: 't', x: 5, y: 5 });
      intake.handle('files-dropped', { token: 't' });
      expect(sent).toEqual([['import_drop', 't', workspace, false, 'en']]);
    }
  });

  it('drops the first answer when a second drop started meanwhile, and a failure after a cancel', async () => {
    const { state, sent, imports, intake } = page();
    intake.handle('files-drop-started', { token: 't1', x: 0, y: 0 });
    intake.handle('files-dropped', { token: 't1' });
    intake.handle('files-drop-started', { token: 't2', x: 0, y: 0 });
    intake.handle('files-dropped', { token: 't2' });
    imports[1].resolve({ items: [item('/two', 'added')] });
    await settle();
    imports[0].resolve({ items: [item('/one', 'added')] });
    await settle();
    expect(state.summary.token).toBe('t2');

    intake.handle('files-drop-started', { token: 't3', x: 0, y: 0 });
    intake.cancel();
    expect(state.checking).toBe(false);
    intake.handle('files-dropped', { token: 't3' });
    expect(sent.at(-1)).toEqual(['cancel_drop', 't3']);
    expect(sent.filter(([command]) => command === 'import_drop')).toHaveLength(2);
    // A cancel with nothing pending sends nothing.
    intake.cancel();
    expect(sent).toHaveLength(3);
  });

  it('shows a failed first import as the error, and nothing once the App is gone', async () => {
    const failure = { code: 'expired_drop', message: '拖入已过期', message_en: 'The drop expired.' };
    const { state, imports, refs, intake } = page();
    intake.handle('files-drop-started', { token: 't1' });
    intake.handle('files-dropped', { token: 't1' });
    imports[0].reject(failure);
    await settle();
    expect(state).toMatchObject({ error: { cause: failure }, summary: null });

    state.error = null;
    intake.handle('files-drop-started', { token: 't2' });
    intake.handle('files-dropped', { token: 't2' });
    refs.live.current = false;
    imports[1].resolve({ items: [] });
    await settle();
    intake.handle('files-drop-started', { token: 't3' });
    expect(state).toMatchObject({ error: null, summary: null });
    expect(refs.pendingDrop.current).toBe(null);
  });
});

describe('the summary actions', () => {
  const waiting = {
    token: 't1',
    workspace: 'w1',
    result: {
      items: [item('/a', 'added'), item('/b', 'not_authorized'), item('/c', 'failed'), item('/d', 'not_authorized')],
    },
  };

  it('authorizes the waiting files into the same target and replaces them by the answer', async () => {
    const { state, sent, imports, intake } = page();
    state.summary = waiting;
    const step = intake.authorize(waiting);
    expect(sent).toEqual([['import_drop', 't1', 'w1', true, 'en']]);
    imports[0].resolve({ items: [item('/b', 'added'), item('/d', 'not_authorized')] });
    await step;
    expect(state.summary.result.items.map((i) => [i.path, i.status])).toEqual([
      ['/a', 'added'],
      ['/c', 'failed'],
      ['/b', 'added'],
      ['/d', 'not_authorized'],
    ]);
    expect(state.refreshes).toBe(1);
  });

  it('leaves a summary alone that another drop replaced meanwhile, and keeps it on a failure', async () => {
    const { state, imports, intake } = page();
    state.summary = waiting;
    const step = intake.authorize(waiting);
    const newer = { token: 't2', workspace: null, result: { items: [] } };
    state.summary = newer;
    imports[0].resolve({ items: [item('/b', 'added')] });
    await step;
    expect(state.summary).toBe(newer);

    state.summary = waiting;
    const failing = intake.authorize(waiting);
    imports[1].reject({ code: 'drop_target_changed', message: '目标已变化' });
    await failing;
    expect(state.summary).toBe(waiting);
    expect(state.error.cause.code).toBe('drop_target_changed');
  });

  it('"Done" releases a drop but not a picker result; a failed release is shown', async () => {
    const { state, sent, intake } = page();
    state.summary = waiting;
    intake.done(waiting);
    expect(state.summary).toBe(null);
    intake.done({ token: '', workspace: 'w1', result: { items: [] } });
    expect(sent).toEqual([['cancel_drop', 't1']]);
    state.cancelFails = 'plain shell refusal';
    intake.done(waiting);
    await settle();
    expect(state.error).toEqual({ cause: 'plain shell refusal' });
  });

  it('counts, names and offers authorization from the items', () => {
    const items = [
      item('/x/q1.pdf', 'failed'),
      item('C:\\docs\\q2.pdf', 'failed'),
      item('/mixed\\dir/q3.pdf', 'failed'),
      item('/x/q4.pdf', 'failed'),
      item('/x/q5.pdf', 'failed'),
      item('/x/ok', 'already_present'),
    ];
    expect(importCounts(items)).toEqual({ added: 0, already_present: 1, not_authorized: 0, failed: 5 });
    expect(listedFailures(items).map((i) => fileName(i.path))).toEqual(['q1.pdf', 'q2.pdf', 'q3.pdf']);
    expect(fileName('plain')).toBe('plain');
    expect(canAuthorize(waiting)).toBe(true);
    expect(canAuthorize({ ...waiting, token: '' })).toBe(false);
    expect(canAuthorize({ ...waiting, result: { items } })).toBe(false);
    expect(authorizedItems([item('/a', 'not_authorized')], undefined)).toEqual([]);
  });
});
