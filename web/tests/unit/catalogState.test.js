// How the page compares the catalog states of its answers: the kept stamp of the list load's
// overview (quick search, overview poll), an overview and the page after it (list load), two
// pages of one list (appending) and the timeline's acceptance of a page.
import { describe, expect, it } from 'vitest';
import {
  matchesStamp,
  notOlderThan,
  NO_STAMP,
  sameAuthorizations,
  sameCatalogState,
  stampOf,
} from '../../src/shell/catalogState.js';

const state = (fields) => ({ session: 's1', permission_version: 4, revision: 7, ...fields });

describe('the catalog state of two answers', () => {
  const changes = {
    nothing: {},
    'the session': { session: 's2' },
    'the permissions': { permission_version: 5 },
    'a newer revision': { revision: 8 },
    'an older revision': { revision: 6 },
  };
  // Per change of the second answer: sameAuthorizations, sameCatalogState, notOlderThan.
  it.each([
    ['nothing', true, true, true],
    ['the session', false, false, false],
    ['the permissions', false, false, false],
    ['a newer revision', true, false, true],
    ['an older revision', true, false, false],
  ])('%s changed', (change, authorizations, catalogState, accepted) => {
    const before = state({});
    const after = state(changes[change]);
    expect(sameAuthorizations(after, before)).toBe(authorizations);
    expect(sameCatalogState(after, before)).toBe(catalogState);
    expect(notOlderThan(after, before)).toBe(accepted);
  });

  it.each([
    ['the overview it was taken of', state({}), true],
    ['a later revision of it', state({ revision: 9 }), true],
    ['another session', state({ session: 's2' }), false],
    ['other permissions', state({ permission_version: 3 }), false],
  ])('the kept stamp matches %s', (_, answer, matches) => {
    expect(matchesStamp(answer, stampOf(state({})))).toBe(matches);
  });

  it('keeps the session and the permissions of an overview; before any, it matches no answer', () => {
    expect(stampOf(state({}))).toEqual({ session: 's1', version: 4 });
    expect(matchesStamp(state({}), NO_STAMP)).toBe(false);
  });
});
