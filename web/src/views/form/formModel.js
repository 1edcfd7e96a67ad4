// What the form dialog decides without React: the address normalisation, the name proposed
// from an address, the one mutation each kind of form saves, its texts, and the title fetch
// with its waiting time and generation check.
import { nextGeneration } from '../../shell/generation.js';

// A scheme at the start of the text: a letter, then letters, digits, "+", "." or "-", then ":".
const SCHEME = /^[a-z][a-z0-9+.-]*:/i;

export function normalizeUrl(text) {
  const trimmed = text.trim();
  return trimmed !== '' && !SCHEME.test(trimmed) ? `https://${trimmed}` : trimmed;
}

// The host name of an http or https address with a host, without a leading "www." label; null
// when the text is no such address (then no title is fetched either).
export function proposedName(url) {
  let parsed;
  try {
    parsed = new URL(normalizeUrl(url));
  } catch {
    return null;
  }
  if ((parsed.protocol !== 'http:' && parsed.protocol !== 'https:') || parsed.hostname === '') return null;
  return parsed.hostname.replace(/^www\./, '');
}

export const NO_TITLE = {
  message: '网站未提供标题，可自行修改名称',
  message_en: 'No title provided. You can edit the name.',
};

export const TITLE_WAIT_MS = 600;

// The fields a form starts with: an existing name counts as typed, and editing starts with the
// title fetch off.
export function initialFields(form) {
  return {
    name: form.name ?? '',
    url: form.url ?? '',
    autoTitle: !form.id,
    nameEdited: Boolean(form.id),
  };
}

const hasResources = (form) => Array.isArray(form.resourceIds) && form.resourceIds.length > 0;

// The one mutation a form saves. The name goes as typed: trimming and its length rule are the
// back end's.
export function formMutation(form, { name, url, targetWorkspace }, source) {
  switch (form.kind) {
    case 'workspace':
      return hasResources(form)
        ? { type: 'create_workspace', name, resource_ids: form.resourceIds }
        : { type: 'create_workspace', name };
    case 'rename':
      return { type: 'rename_workspace', id: form.id, name };
    case 'delete':
      return { type: 'delete_workspace', id: form.id };
    case 'web':
      return {
        type: 'save_web',
        id: form.id ?? null,
        name,
        url: normalizeUrl(url),
        workspace_id: form.id ? null : (source ?? null),
      };
    case 'deleteweb':
      return { type: 'delete_web', id: form.id };
    case 'link':
      return { type: 'link', workspace_id: targetWorkspace, resource_ids: form.resourceIds };
    case 'transfer':
      return { type: 'transfer', source, target: targetWorkspace, resource_ids: form.resourceIds };
    default:
      return null;
  }
}

export function formHeading(form, t) {
  switch (form.kind) {
    case 'delete':
      return t('删除工作区', 'Delete workspace');
    case 'deleteweb':
      return t('删除网页', 'Delete link');
    case 'web':
      return t('保存网页', 'Save web link');
    case 'rename':
      return t('工作区改名', 'Rename workspace');
    case 'transfer':
      return t('移到工作区', 'Move references');
    case 'link':
      return t('加入工作区', 'Add to workspace');
    default:
      return hasResources(form)
        ? t('新建工作区并加入', 'Create workspace with selection')
        : t('新建工作区', 'New workspace');
  }
}

export function submitLabel(kind, t) {
  if (kind === 'delete') return t('删除工作区', 'Delete workspace');
  if (kind === 'deleteweb') return t('删除网页', 'Delete link');
  return t('保存', 'Save');
}

export const isDeletion = (kind) => kind === 'delete' || kind === 'deleteweb';

// The workspaces a link or a move may go to: a move never offers the workspace it starts from.
export function targetWorkspaces(kind, workspaces, source) {
  return kind === 'transfer' ? workspaces.filter((workspace) => workspace.id !== source) : workspaces;
}

// One run of the title proposal and fetch, for the form's current kind, address and switch.
// `dialog` gives the state: `generation` and `nameEdited` (refs), `setName`, `setStatus`,
// `setError`, `desktop`, `webMetadata`. Returns the clean-up to call before the next run and
// at unmount: it clears a pending timer and moves the generation on (shell/generation.js), so
// a late answer changes nothing.
export function startTitleFetch(dialog, { kind, url, autoTitle }) {
  const run = nextGeneration(dialog.generation);
  const current = run.current;
  const name = kind === 'web' ? proposedName(url) : null;
  if (name === null) {
    dialog.setStatus('idle');
    return run.supersede;
  }
  if (!dialog.nameEdited.current) dialog.setName(name);
  if (!autoTitle || !dialog.desktop) {
    dialog.setStatus('idle');
    return run.supersede;
  }
  dialog.setStatus('loading');
  dialog.setError(null);
  const address = normalizeUrl(url);
  const timer = setTimeout(() => {
    dialog.webMetadata(address).then(
      (metadata) => {
        if (!current()) return;
        const title = metadata?.title;
        if (typeof title === 'string' && title !== '') {
          if (!dialog.nameEdited.current) dialog.setName(title);
          dialog.setStatus('ready');
        } else {
          dialog.setStatus('failed');
          dialog.setError({ cause: NO_TITLE });
        }
      },
      (failure) => {
        if (!current()) return;
        dialog.setStatus('failed');
        dialog.setError({ cause: failure });
      },
    );
  }, TITLE_WAIT_MS);
  run.onSupersede(() => clearTimeout(timer));
  return run.supersede;
}
