// The batch report as rendered, in both languages.
import { describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { BatchReport } from '../../src/chrome/Overlays.jsx';
import { LanguageProvider } from '../../src/shell/language.jsx';

const render = (lang, report) =>
  renderToStaticMarkup(
    <LanguageProvider initial={lang}>
      <BatchReport report={report} done={() => {}} />
    </LanguageProvider>,
  );

describe('batch report', () => {
  const report = {
    succeeded: 2,
    failures: [
      {
        name: 'b.txt',
        cause: { code: 'conflict', message: '工作区已不存在', message_en: 'The workspace no longer exists.' },
      },
      { name: null, cause: 'plain <b>text</b>' },
    ],
  };

  it('counts, explains and lists each failure with its own text', () => {
    const html = render('en', report);
    expect(html).toContain('role="status"');
    expect(html).toContain('<strong>2 succeeded · 2 failed</strong>');
    expect(html).toContain('Failed items retain their original references.');
    expect(html).toContain('<li><b><bdi dir="auto">b.txt</bdi></b> · The workspace no longer exists.</li>');
    // A failure text is text, never markup.
    expect(html).toContain('<li><b>Unavailable resource</b> · plain &lt;b&gt;text&lt;/b&gt;</li>');
    expect(html).toContain('>Done</button>');
  });

  it('in Chinese, and without failures only the count line', () => {
    expect(render('zh', report)).toContain('<strong>2 项成功 · 2 项失败</strong>');
    expect(render('zh', report)).toContain('<b>不可用资料</b> · plain');
    const clean = render('en', { succeeded: 3, failures: [] });
    expect(clean).toContain('3 succeeded · 0 failed');
    expect(clean).not.toContain('<ul>');
    expect(clean).not.toContain('retain');
  });
});
