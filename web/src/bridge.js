// The command client: the only module that touches the shell bridge. One method per back-end
// command, the search-session and request-id helpers of the two search lanes, and the event
// subscription. Nothing here catches: every rejection reaches the caller unchanged.
const bridge = typeof window !== 'undefined' ? window.__HOLLYFERN__ : undefined;

// True inside the desktop shell; false in a plain browser, where the page sends nothing.
export const isDesktop = Boolean(bridge && typeof bridge.invoke === 'function');

const invoke = (command, args) => bridge.invoke(command, args);

export const REQUEST_ID_LIMIT = 4294967295;

const requestIdsExhausted = {
  message: '搜索会话计数已满，请重启应用',
  message_en: 'Restart the app to renew search',
};

let sessionSlot = null;

// The one search session of the page; all callers share its pending or settled result. A
// failed session empties the slot (only if it still holds this attempt), so the next caller
// starts a fresh one, while every waiting caller still sees the failure.
export function searchSession() {
  if (sessionSlot) return sessionSlot;
  const attempt = invoke('begin_search_session', {});
  sessionSlot = attempt;
  attempt.catch(() => {
    if (sessionSlot === attempt) sessionSlot = null;
  });
  return attempt;
}

// Hands out 1, 2, 3 … up to the largest unsigned 32-bit value (the back end's width); past
// that every call fails before anything is sent, until the page is loaded again.
export function createRequestIds(last = 0) {
  let counter = last;
  return () => {
    if (counter >= REQUEST_ID_LIMIT) throw requestIdsExhausted;
    counter += 1;
    return counter;
  };
}

// The page's one counter, shared by both search lanes, so their ids interleave and only grow.
export const nextRequestId = createRequestIds();

// A new random operation id for every mutate call, repeats included.
function operationId() {
  return crypto.randomUUID();
}

// Leaves out the keys whose value is undefined: absent optional keys are never sent as null.
function present(object) {
  const out = {};
  for (const [key, value] of Object.entries(object)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

async function withSession(command, request) {
  const session = await searchSession();
  return invoke(command, { request, session });
}

export const commands = {
  overview: () => invoke('overview', {}),
  resources: (query) => invoke('resources', { query: present(query) }),
  search: (request) => withSession('search', present(request)),
  searchPage: (request) => withSession('search_page', present(request)),
  // Reads the session slot without starting a session: before any search there is nothing to
  // cancel, so nothing is sent.
  cancelSearch: async (lane, requestId) => {
    if (!sessionSlot) return false;
    const session = await sessionSlot;
    return invoke('cancel_search', { lane, requestId, session });
  },
  timeline: (request) => invoke('timeline', { request: present(request) }),
  mutate: (mutation) => invoke('mutate', { request: { operation_id: operationId(), mutation: present(mutation) } }),
  rescan: () => invoke('rescan', {}),
  webMetadata: (url) => invoke('fetch_web_metadata', { url }),
  open: (id) => invoke('open_resource', { id }),
  reveal: (id) => invoke('reveal_resource', { id }),
  pickRoot: (language, suggestion = null) => invoke('pick_root', { language, suggestion }),
  pickFiles: (workspaceId, language) => invoke('pick_files', { workspaceId, language }),
  importDrop: (token, workspaceId, authorize, language) =>
    invoke('import_drop', { token, workspaceId, authorize, language }),
  cancelDrop: (token) => invoke('cancel_drop', { token }),
  relink: (id, language) => invoke('pick_relink', { id, language }),
  backup: (language) => invoke('backup', { language }),
  restore: (language) => invoke('restore', { language }),
};

// Starts a cancel and does not wait. An already cancelled search is expected; anything else
// goes to the developer console only.
export function cancelSearchQuietly(lane, requestId) {
  commands.cancelSearch(lane, requestId).catch((failure) => {
    if (failure !== null && typeof failure === 'object' && failure.code === 'search_cancelled') return;
    console.warn('搜索取消失败', failure);
  });
}

// Subscribes `handler` to a back-end event; it receives the payload. Returns the function
// that ends the subscription. Not to be called in the browser preview.
export function subscribe(event, handler) {
  return bridge.listen(event, (message) => handler(message ? message.payload : undefined));
}
