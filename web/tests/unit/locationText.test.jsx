// A location as it is rendered: a path one left-to-right run of isolated components, a URL one
// isolated run.
import { describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { LocationText } from '../../src/shell/OutsideText.jsx';

const run = (text) => `<bdi dir="auto">${text}</bdi>`;

describe('a shown location', () => {
  it.each([
    [
      'a path: each component isolated, the separators between them',
      { location: '/home/dir\u202efdp.exe/inside.txt' },
      `<bdi dir="ltr">/${run('home')}/${run('dir\u202efdp.exe')}/${run('inside.txt')}</bdi>`,
    ],
    ['a relative path', { location: 'archive/<b>' }, `<bdi dir="ltr">${run('archive')}/${run('&lt;b&gt;')}</bdi>`],
    ['the root', { location: '/' }, '<bdi dir="ltr">/</bdi>'],
    [
      'a web link: its URL one run, a slash in its query no separator',
      { location: 'https://example.com/a/b?x=1/2', web: true },
      run('https://example.com/a/b?x=1/2'),
    ],
  ])('%s', (_, props, markup) => {
    expect(renderToStaticMarkup(<LocationText {...props} />)).toBe(markup);
  });
});
