// A scriptable fake back end, installed in the page as the shell bridge before the page script
// runs. It records every call, answers from a scenario (an answer per command, or a queue of
// answers), can hold a command's calls until the flow releases them, and emits events.
// Answers are {value} or {error}, or a function of the call's arguments that returns one (set
// by a flow in the page); the value of overview and resources default to an empty
// catalog, every other command rejects as a command this version does not have.

// Runs in the page before its script; installs nothing without a scenario in the address.
export function installFakeBridge() {
  const encoded = new URLSearchParams(location.search).get('scenario');
  if (encoded === null) return;
  const scenario = JSON.parse(encoded);
  const session = 'a6f4c9de-7b21-4f0e-9d8c-3e5b1a2c4d6f';
  const emptyOverview = {
    session,
    permission_version: 1,
    revision: 1,
    sqlite_version: '3.40.1',
    roots: [],
    file_grants: [],
    workspaces: [],
    activities: [],
  };
  const calls = [];
  const listeners = new Map();
  const pending = [];
  const fake = {
    calls,
    answers: { ...(scenario?.answers ?? {}) },
    holding: new Set(scenario?.hold ?? []),
    overview: scenario?.overview ?? emptyOverview,
    commandsNamed: (command) => calls.filter((call) => call.command === command),
    pendingNamed: (command) => pending.filter((entry) => entry.command === command).length,
    // Settles the oldest (or with `which` "newest", the newest) held call of `command` with
    // `answer`, or with its scenario answer.
    release(command, answer, which) {
      const index =
        which === 'newest'
          ? pending.findLastIndex((entry) => entry.command === command)
          : pending.findIndex((entry) => entry.command === command);
      if (index < 0) throw new Error(`no held ${command} call`);
      const [entry] = pending.splice(index, 1);
      entry.settle(answer ?? nextAnswer(command, entry.args));
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
    },
  };
  const page = (overview) => ({
    session: overview.session,
    permission_version: overview.permission_version,
    revision: overview.revision,
    items: [],
    has_more: false,
  });
  function nextAnswer(command, args) {
    const planned = fake.answers[command];
    if (typeof planned === 'function') return planned(args);
    if (Array.isArray(planned)) return planned.length > 1 ? planned.shift() : planned[0];
    if (planned) return planned;
    if (command === 'overview') return { value: fake.overview };
    if (command === 'resources') return { value: page(fake.overview) };
    return {
      error: {
        code: 'internal_error',
        message: `此版本尚未提供命令“${command}”`,
        message_en: `The command "${command}" is not available in this version.`,
      },
    };
  }
  const invoke = (command, args) => {
    const copy = JSON.parse(JSON.stringify(args));
    calls.push({ command, args: copy });
    return new Promise((resolve, reject) => {
      const settle = (answer) => ('error' in answer ? reject(answer.error) : resolve(answer.value));
      if (fake.holding.has(command)) pending.push({ command, args: copy, settle });
      else setTimeout(() => settle(nextAnswer(command, copy)), 0);
    });
  };
  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => listeners.get(event).delete(handler);
  };
  window.__fake = fake;
  Object.defineProperty(window, '__HOLLYFERN__', {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
  });
}
