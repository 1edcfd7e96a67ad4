// The form dialog's rules: the address normalisation and the name proposed from it, the
// mutation each kind of form saves, and the title fetch with its wait and generation check.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  NO_TITLE,
  formMutation,
  normalizeUrl,
  proposedName,
  startTitleFetch,
  targetWorkspaces,
} from '../../src/views/form/formModel.js';

describe('normalizeUrl and the proposed name', () => {
  it.each([
    ['  example.com/a  ', 'https://example.com/a'],
    ['HTTPS://Example.org/X', 'HTTPS://Example.org/X'],
    ['', ''],
    ['   ', ''],
    ['localhost:8080', 'localhost:8080'],
    ['mailto:someone@example.com', 'mailto:someone@example.com'],
    ['1host:80/path', 'https://1host:80/path'],
  ])('normalizeUrl(%j) is %j', (typed, normalized) => {
    expect(normalizeUrl(typed)).toBe(normalized);
  });

  it.each([
    ['www.example.com/page', 'example.com'],
    ['https://WWW.Example.COM', 'example.com'],
    ['http://www.www.example.com', 'www.example.com'],
    ['wwwx.org', 'wwwx.org'],
    ['https://münchen.de/karte', 'xn--mnchen-3ya.de'],
    // A host and port reads as a scheme: no proposal, so no fetch either.
    ['localhost:8080', null],
    ['ftp://files.example.com', null],
    ['https://', null],
    ['', null],
  ])('proposedName(%j) is %j', (typed, name) => {
    expect(proposedName(typed)).toBe(name);
  });
});

describe('formMutation', () => {
  const fields = { name: ' Taxes ', url: ' example.com ', targetWorkspace: 'w2' };
  it.each([
    [{ kind: 'workspace' }, null, { type: 'create_workspace', name: ' Taxes ' }],
    [{ kind: 'workspace', resourceIds: [] }, null, { type: 'create_workspace', name: ' Taxes ' }],
    [
      { kind: 'workspace', resourceIds: ['r1', 'r2'] },
      null,
      { type: 'create_workspace', name: ' Taxes ', resource_ids: ['r1', 'r2'] },
    ],
    [{ kind: 'rename', id: 'w1', name: 'Old' }, 'w1', { type: 'rename_workspace', id: 'w1', name: ' Taxes ' }],
    [{ kind: 'delete', id: 'w1', name: 'Old' }, 'w1', { type: 'delete_workspace', id: 'w1' }],
    // A new link saved in a workspace view goes into that workspace; an edited one does not.
    [
      { kind: 'web' },
      'w1',
      { type: 'save_web', id: null, name: ' Taxes ', url: 'https://example.com', workspace_id: 'w1' },
    ],
    [
      { kind: 'web' },
      null,
      { type: 'save_web', id: null, name: ' Taxes ', url: 'https://example.com', workspace_id: null },
    ],
    [
      { kind: 'web', id: 'r9', name: 'x', url: 'y' },
      'w1',
      { type: 'save_web', id: 'r9', name: ' Taxes ', url: 'https://example.com', workspace_id: null },
    ],
    [{ kind: 'deleteweb', id: 'r9', name: 'x' }, null, { type: 'delete_web', id: 'r9' }],
    [{ kind: 'link', resourceIds: ['r1'] }, null, { type: 'link', workspace_id: 'w2', resource_ids: ['r1'] }],
    [
      { kind: 'transfer', resourceIds: ['r1', 'r2'] },
      'w1',
      { type: 'transfer', source: 'w1', target: 'w2', resource_ids: ['r1', 'r2'] },
    ],
  ])('%j from source %j saves %j', (form, source, mutation) => {
    expect(formMutation(form, fields, source)).toStrictEqual(mutation);
  });

  it('offers every workspace to add to, and every other one to move to', () => {
    const workspaces = [{ id: 'w1' }, { id: 'w2' }, { id: 'w3' }];
    expect(targetWorkspaces('link', workspaces, 'w2').map((w) => w.id)).toEqual(['w1', 'w2', 'w3']);
    expect(targetWorkspaces('transfer', workspaces, 'w2').map((w) => w.id)).toEqual(['w1', 'w3']);
  });
});

describe('the title fetch', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // The dialog's state and its effect: each change of the inputs cleans up the run before.
  function dialog({ name = '', nameEdited = false, desktop = true, answers = [] } = {}) {
    const state = { name, status: 'idle', error: null };
    const sent = [];
    const pending = [];
    const refs = { generation: { current: 0 }, nameEdited: { current: nameEdited } };
    const parts = {
      ...refs,
      desktop,
      setName: (value) => (state.name = value),
      setStatus: (value) => (state.status = value),
      setError: (value) => (state.error = value),
      webMetadata: (url) => {
        sent.push(url);
        if (answers.length > 0) {
          const answer = answers.shift();
          return 'reject' in answer ? Promise.reject(answer.reject) : Promise.resolve(answer);
        }
        return new Promise((resolve, reject) => pending.push({ resolve, reject }));
      },
    };
    let cleanup = () => {};
    const run = (inputs) => {
      cleanup();
      cleanup = startTitleFetch(parts, { kind: 'web', autoTitle: true, ...inputs });
    };
    const type = (value) => {
      refs.nameEdited.current = true;
      state.name = value;
    };
    return { state, sent, pending, run, type, unmount: () => cleanup() };
  }

  it('proposes the host name at once and fetches 600 ms after the last keystroke', async () => {
    const form = dialog({ answers: [{ title: 'Example Domain', final_url: 'https://www.example.com/' }] });
    form.run({ url: 'www.example.co' });
    expect(form.state).toMatchObject({ name: 'example.co', status: 'loading' });
    await vi.advanceTimersByTimeAsync(500);
    form.run({ url: 'www.example.com' });
    expect(form.state.name).toBe('example.com');
    await vi.advanceTimersByTimeAsync(599);
    expect(form.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(form.sent).toEqual(['https://www.example.com']);
    expect(form.state).toMatchObject({ name: 'Example Domain', status: 'ready', error: null });
  });

  it('leaves the name alone when the fetch fails or finds no title', async () => {
    const failure = { code: 'web_metadata_unavailable', message: '无法获取', message_en: 'Unavailable' };
    const form = dialog({ answers: [{ reject: failure }, { title: '', final_url: 'x' }] });
    form.run({ url: 'https://docs.example.org/a' });
    await vi.advanceTimersByTimeAsync(600);
    expect(form.state).toEqual({ name: 'docs.example.org', status: 'failed', error: { cause: failure } });
    form.type('My notes');
    form.run({ url: 'https://docs.example.org/b' });
    await vi.advanceTimersByTimeAsync(600);
    expect(form.state).toEqual({ name: 'My notes', status: 'failed', error: { cause: NO_TITLE } });
  });

  it('never replaces a typed name, and drops an answer that comes after the address changed', async () => {
    const form = dialog();
    form.run({ url: 'https://a.example.com' });
    await vi.advanceTimersByTimeAsync(600);
    form.type('Typed while waiting');
    form.pending[0].resolve({ title: 'Title A', final_url: 'https://a.example.com/' });
    await vi.advanceTimersByTimeAsync(0);
    expect(form.state).toMatchObject({ name: 'Typed while waiting', status: 'ready' });

    form.run({ url: 'https://b.example.com' });
    await vi.advanceTimersByTimeAsync(600);
    form.run({ url: 'https://c.example.com' });
    form.pending[1].reject({ message: 'late' });
    await vi.advanceTimersByTimeAsync(0);
    expect(form.state).toMatchObject({ status: 'loading', error: null });
    form.unmount();
    await vi.advanceTimersByTimeAsync(600);
    expect(form.sent).toHaveLength(2);
  });

  it('proposes without fetching when the switch is off or outside the shell, and goes idle for other addresses', async () => {
    const off = dialog();
    off.run({ url: 'www.example.com', autoTitle: false });
    const preview = dialog({ desktop: false });
    preview.run({ url: 'www.example.com' });
    await vi.advanceTimersByTimeAsync(600);
    for (const form of [off, preview]) expect(form.state).toMatchObject({ name: 'example.com', status: 'idle' });
    expect([...off.sent, ...preview.sent]).toEqual([]);

    const editing = dialog({ name: 'Stored name', nameEdited: true });
    editing.run({ url: 'https://example.com' });
    expect(editing.state).toMatchObject({ name: 'Stored name', status: 'loading' });
    editing.run({ url: 'localhost:8080' });
    await vi.advanceTimersByTimeAsync(600);
    expect(editing.state).toMatchObject({ name: 'Stored name', status: 'idle' });
    expect(editing.sent).toEqual([]);
  });
});
