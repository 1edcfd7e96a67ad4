// The overview the fake back end answers, as every suite against it starts from: one session,
// the counters, and workspace rows numbered by the suite, so each suite states only what its
// flows change.
export const SESSION = 'a6f4c9de-7b21-4f0e-9d8c-3e5b1a2c4d6f';
export const workspace = (n, name, count = 0) => ({ id: `00000000-0000-4000-8000-00000000000${n}`, name, count });
// One available managed folder, not scanning.
export const WORK_FOLDER = Object.freeze({
  id: 'r1',
  path: '/home/user/work',
  active: true,
  location_status: 'available',
  scan_state: 'idle',
});
export const overview = (fields) => ({
  session: SESSION,
  permission_version: 3,
  revision: 7,
  sqlite_version: '3.40.1',
  roots: [],
  file_grants: [],
  workspaces: [],
  activities: [],
  ...fields,
});
