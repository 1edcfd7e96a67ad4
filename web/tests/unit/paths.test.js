import { describe, expect, it } from 'vitest';
import { pathParts, splitLocation } from '../../src/paths.js';
import { folderLine } from '../../src/views/lists/resourceModel.js';
import { fileName } from '../../src/views/drop/dropIntake.js';

describe('where a location splits into folder and name', () => {
  it.each([
    ['a POSIX path', '/Users/a/b/c.txt', '/Users/a/b', 'c.txt'],
    [
      'a backslash in a POSIX name',
      '/home/u/Documents/odd/back\\slash.txt',
      '/home/u/Documents/odd',
      'back\\slash.txt',
    ],
    ['a POSIX folder holding a backslash', '/srv/a\\b/c.txt', '/srv/a\\b', 'c.txt'],
    ['a POSIX name of backslashes only', '/x/\\\\', '/x', '\\\\'],
    ['a file at the root', '/top', '', 'top'],
    ['a Windows path', 'C:\\docs\\x.txt', 'C:\\docs', 'x.txt'],
    ['a Windows path with both separators', 'C:\\docs/sub\\x.txt', 'C:\\docs/sub', 'x.txt'],
    ['a share', '\\\\server\\share\\x.txt', '\\\\server\\share', 'x.txt'],
    ['a location without a separator', 'plain', 'plain', 'plain'],
    ['an empty location', '', '', ''],
  ])('%s: %j', (_, location, folder, name) => {
    expect(splitLocation(location)).toEqual({ folder, name });
    // The list's folder line and the import summary's file name follow it.
    expect(folderLine({ kind: 'file', location })).toBe(folder);
    expect(fileName(location)).toBe(name);
  });
});

describe('the components of a shown path and the separators between them', () => {
  const name = (text) => ({ separator: false, text });
  const slash = (text = '/') => ({ separator: true, text });
  it.each([
    [
      'a folder with a direction override',
      '/home/user/dir\u202efdp.exe/inside.txt',
      [slash(), name('home'), slash(), name('user'), slash(), name('dir\u202efdp.exe'), slash(), name('inside.txt')],
    ],
    [
      'a right-to-left name',
      '/home/מסמכים/a.txt',
      [slash(), name('home'), slash(), name('מסמכים'), slash(), name('a.txt')],
    ],
    ['the root', '/', [slash()]],
    ['separators in a row stay one run', '//srv//a/', [slash('//'), name('srv'), slash('//'), name('a'), slash()]],
    ['a relative path (an exclusion)', 'archive/private', [name('archive'), slash(), name('private')]],
    ['a backslash is part of a name', '/x/back\\slash.txt', [slash(), name('x'), slash(), name('back\\slash.txt')]],
    ['one component', 'plain', [name('plain')]],
    ['an empty path', '', []],
    ['no path', null, []],
  ])('%s: %j', (_, path, parts) => {
    expect(pathParts(path)).toEqual(parts);
    expect(parts.map((part) => part.text).join('')).toBe(path ?? '');
  });
});
