// The one-action rule, the sequential batch with its report, saving a form's mutation, and the
// toast timer.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createActionRunner, createMutationSubmitter, createToast } from '../../src/shell/actions.js';
import { reducedPage } from './pageFixture.js';

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// `state` mirrors what the page state shows of the runner after each report (`busy`, the
// error) and the toast shown.
function shell() {
  const log = [];
  const state = { busy: false, error: undefined, toast: '' };
  const page = reducedPage({}, (_, after) => Object.assign(state, { busy: after.busy, error: after.error }));
  const runAction = createActionRunner({
    dispatch: page.dispatch,
    showToast: (toast) => {
      state.toast = toast;
    },
    refreshAll: () => log.push('refresh'),
  });
  return { state, log, runAction };
}

describe('runAction', () => {
  it('starts one action for two presses in the same moment and none while it runs', async () => {
    const { state, log, runAction } = shell();
    const pick = deferred();
    const action = vi.fn(() => pick.promise);
    const first = runAction(action);
    const second = runAction(action);
    const other = runAction(vi.fn(async () => 'other'));
    expect(action).toHaveBeenCalledTimes(1);
    expect(state).toMatchObject({ busy: true, error: null });
    expect(await second).toBeUndefined();
    expect(await other).toBeUndefined();
    pick.resolve('done');
    expect(await first).toBe('done');
    expect(state.busy).toBe(false);
    expect(log).toEqual(['refresh']);
    expect(await runAction(async () => 'again')).toBe('again'); // free again afterwards
  });

  it.each([
    [
      'a success with a text toasts and refreshes',
      async () => ({ id: 'x' }),
      '已保存',
      { toast: '已保存', refreshes: 1 },
    ],
    ['a cancelled picker (null) refreshes without a toast', async () => null, undefined, { toast: '', refreshes: 1 }],
    ['a cancelled dialog (false) refreshes too', async () => false, undefined, { toast: '', refreshes: 1 }],
  ])('%s', async (_, action, text, expected) => {
    const { state, log, runAction } = shell();
    await runAction(action, text);
    expect(state.toast).toBe(text && expected.toast ? text : '');
    expect(log).toHaveLength(expected.refreshes);
    expect(state.error).toBeNull();
  });

  it('keeps a failure unchanged as {cause}, does not refresh and frees the runner', async () => {
    const { state, log, runAction } = shell();
    const failure = { code: 'conflict', message: '冲突', message_en: 'Conflict' };
    expect(await runAction(() => Promise.reject(failure), '已保存')).toBeUndefined();
    expect(state.error).toEqual({ cause: failure });
    expect(state.error.cause).toBe(failure);
    expect(state).toMatchObject({ busy: false, toast: '' });
    expect(log).toEqual([]);
    // A synchronous throw inside the action (the request-id limit) lands the same way.
    await runAction(() => {
      throw { message: 'm', message_en: 'e' };
    });
    expect(state.error).toEqual({ cause: { message: 'm', message_en: 'e' } });
  });
});

function submitter({ mutate, items = [] }) {
  const { state, log, runAction } = shell();
  const seen = { report: null, formClosed: 0, navigations: [] };
  const submit = createMutationSubmitter({
    runAction,
    mutate,
    currentItems: () => items,
    savedText: () => '已保存',
    setBatchReport: (report) => {
      seen.report = report;
    },
    closeForm: () => {
      seen.formClosed += 1;
    },
    navigate: (...target) => seen.navigations.push(target),
  });
  return { state, log, seen, submit, runAction };
}

describe('submitMutation', () => {
  it('links three resources one call at a time and reports the one failure', async () => {
    const refused = { code: 'permission_changed', message: '授权已变化', message_en: 'Access changed' };
    const order = [];
    let inFlight = 0;
    const mutate = vi.fn(async (mutation) => {
      inFlight += 1;
      expect(inFlight).toBe(1); // each call waits for the one before
      order.push(mutation.resource_ids);
      await new Promise((resolve) => setTimeout(resolve, 1));
      inFlight -= 1;
      if (mutation.resource_ids[0] === 'b') throw refused;
      return { id: 'w', changed: true };
    });
    const items = [
      { id: 'a', name: 'a.txt', status: 'available' },
      { id: 'b', name: 'b.txt', status: 'available' },
      { id: 'c', name: 'c.txt', status: 'available' },
    ];
    const { seen, log, state, submit } = submitter({ mutate, items });
    await submit({ type: 'link', workspace_id: 'w', resource_ids: ['a', 'b', 'c'] });
    expect(order).toEqual([['a'], ['b'], ['c']]);
    expect(mutate.mock.calls.map(([m]) => m)).toEqual(
      ['a', 'b', 'c'].map((id) => ({ type: 'link', workspace_id: 'w', resource_ids: [id] })),
    );
    expect(seen.report).toEqual({ succeeded: 2, failures: [{ name: 'b.txt', cause: refused }] });
    expect(seen.formClosed).toBe(1);
    expect(log).toEqual(['refresh']); // once, after the loop
    expect(state.toast).toBe('');
  });

  it('names a redacted or unloaded item as unknown in the report', async () => {
    const mutate = vi.fn(async () => {
      throw 'refused';
    });
    const items = [{ id: 'a', name: 'secret.txt', status: 'permission_denied' }];
    const { seen, submit } = submitter({ mutate, items });
    await submit({ type: 'transfer', source: 'w1', target: 'w2', resource_ids: ['a', 'not-loaded'] });
    expect(seen.report).toEqual({
      succeeded: 0,
      failures: [
        { name: null, cause: 'refused' },
        { name: null, cause: 'refused' },
      ],
    });
  });

  it('drops a batch while another action runs: no call, no report, the form stays', async () => {
    const mutate = vi.fn(async () => ({}));
    const { seen, submit, runAction } = submitter({ mutate });
    const blocker = deferred();
    runAction(() => blocker.promise);
    await submit({ type: 'link', workspace_id: 'w', resource_ids: ['a', 'b'] });
    expect(mutate).not.toHaveBeenCalled();
    expect(seen).toMatchObject({ report: null, formClosed: 0 });
    blocker.resolve();
  });

  it.each([
    [
      'a single link saves with a toast and stays',
      { type: 'link', workspace_id: 'w', resource_ids: ['a'] },
      { id: 'w' },
      [],
    ],
    [
      'a new workspace with resources opens it',
      { type: 'create_workspace', name: 'N', resource_ids: ['a'] },
      { id: 'n1' },
      [['workspace', 'n1']],
    ],
    ['a new empty workspace stays on the view', { type: 'create_workspace', name: 'N' }, { id: 'n2' }, []],
    ['deleting a workspace goes to the list', { type: 'delete_workspace', id: 'w' }, { id: 'w' }, [['workspaces']]],
  ])('%s', async (_, mutation, response, navigations) => {
    const mutate = vi.fn(async () => response);
    const { seen, state, submit } = submitter({ mutate });
    await submit(mutation);
    expect(mutate).toHaveBeenCalledWith(mutation);
    expect(state.toast).toBe('已保存');
    expect(seen.formClosed).toBe(1);
    expect(seen.navigations).toEqual(navigations);
    expect(seen.report).toBeNull();
  });

  it('keeps the form open with the error when the save fails', async () => {
    const failure = { code: 'invalid_input', message: '名称无效', message_en: 'Invalid name' };
    const { seen, state, submit } = submitter({ mutate: async () => Promise.reject(failure) });
    await submit({ type: 'rename_workspace', id: 'w', name: '' });
    expect(seen.formClosed).toBe(0);
    expect(state.error).toEqual({ cause: failure });
  });
});

describe('toast', () => {
  afterEach(() => vi.useRealTimers());

  it('disappears 3.5 s after it is shown; a different text 2 s later keeps its own 3.5 s', () => {
    vi.useFakeTimers();
    const shown = [];
    const toast = createToast((text) => shown.push(text));
    toast.show('已保存');
    vi.advanceTimersByTime(3499);
    expect(shown).toEqual(['已保存']);
    vi.advanceTimersByTime(1);
    expect(shown).toEqual(['已保存', '']);

    toast.show('已保存');
    vi.advanceTimersByTime(2000);
    toast.show('已加入工作区');
    vi.advanceTimersByTime(3499);
    expect(shown.at(-1)).toBe('已加入工作区');
    vi.advanceTimersByTime(1);
    expect(shown.slice(2)).toEqual(['已保存', '已加入工作区', '']);
  });

  it('the same text set again while shown does not restart the timer; an empty text is ignored', () => {
    vi.useFakeTimers();
    const shown = [];
    const toast = createToast((text) => shown.push(text));
    toast.show('已保存');
    vi.advanceTimersByTime(3000);
    toast.show('已保存');
    toast.show('');
    vi.advanceTimersByTime(500);
    expect(shown).toEqual(['已保存', '']);
  });
});
