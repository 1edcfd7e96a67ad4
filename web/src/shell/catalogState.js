// The catalog state every overview and page of the back end carries, and the only place the
// page compares it: `session` (new at every opening of the catalog, so also after a restore),
// `permission_version` (raised by every change of authorization) and `revision` (raised by
// every committed change).

// What the list load keeps of the overview it fetched, for the quick search and the overview
// poll to judge their answers by; the empty stamp stands until the first overview.
export const NO_STAMP = Object.freeze({ session: '', version: 0 });
export const stampOf = (overview) => ({ session: overview.session, version: overview.permission_version });

// The same catalog and the same authorizations as the kept stamp: an answer that is not must
// not be shown, everything is reloaded instead.
export function matchesStamp(answer, stamp) {
  return answer.session === stamp.session && answer.permission_version === stamp.version;
}

// The same catalog and the same authorizations: a page fetched after an overview that is not
// belongs to another state than that overview.
export function sameAuthorizations(a, b) {
  return a.session === b.session && a.permission_version === b.permission_version;
}

// The same catalog state, with no change between the two: pages of one list only append when so.
export function sameCatalogState(a, b) {
  return sameAuthorizations(a, b) && a.revision === b.revision;
}

// A page answered after `overview` belongs to its catalog state: the same catalog and
// authorizations, and a revision no older than the overview's.
export function notOlderThan(page, overview) {
  return sameAuthorizations(page, overview) && page.revision >= overview.revision;
}
