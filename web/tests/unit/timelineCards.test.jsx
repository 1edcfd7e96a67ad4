// The timeline's day groups, recent resources, resource icons and event cards as rendered.
import { describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { chooser } from '../../src/text.js';
import { LanguageProvider } from '../../src/shell/language.jsx';
import { QuickPanel, TimelineCenter, TimelineResourceIcon } from '../../src/views/timeline/TimelineDays.jsx';
import { dayGroups, fileCategory, kindLabel, recentResources } from '../../src/views/timeline/timelineModel.js';

const at = (day, hour) => new Date(2024, 9, day, hour).getTime();
const resource = (id, fields = {}) => ({
  id,
  kind: 'file',
  name: `${id}.txt`,
  status: 'available',
  workspace_ids: [],
  ...fields,
});
const activity = (id, fields = {}) => ({
  id,
  kind: 'file_modified',
  name: '',
  resource_id: null,
  at: at(3, 9),
  source: 'filesystem',
  file_modified_at: at(3, 8),
  ...fields,
});
const entry = (id, effective_at, res = null, fields = {}) => ({
  activity: activity(id, fields),
  resource: res,
  effective_at,
});

describe('day groups and recent resources', () => {
  it('a day interrupted by another keeps one group, at the place of its first event', () => {
    const events = [entry('a', at(5, 20)), entry('b', at(4, 10)), entry('c', at(5, 1)), entry('d', 0)];
    expect(dayGroups(events).map((g) => [g.key, g.entries.map((e) => e.activity.id)])).toEqual([
      ['2024-10-05', ['a', 'c']],
      ['2024-10-04', ['b']],
      ['', ['d']],
    ]);
  });

  it('takes the first five distinct resources in event order', () => {
    const ids = ['r1', null, 'r2', 'r1', 'r3', 'r4', 'r2', 'r5', 'r6'];
    const events = ids.map((id, i) => entry(`e${i}`, at(5, 1), id && resource(id)));
    expect(recentResources(events).map((r) => r.id)).toEqual(['r1', 'r2', 'r3', 'r4', 'r5']);
  });
});

describe('resource icons', () => {
  const icon = (fields) => renderToStaticMarkup(<TimelineResourceIcon resource={resource('x', fields)} />);
  it.each([
    ['report.DOCX', 'file', 'document', '<b>W</b>', null],
    ['budget.et', 'file', 'sheet', '<b>X</b>', null],
    ['scan.pdf', 'file', 'pdf', '<b>PDF</b>', null],
    ['deck.dps', 'file', 'slides', '<b>P</b>', null],
    ['data.tar.gz', 'file', 'file', 'lucide-file', 'GZ'],
    ['Makefile', 'file', 'file', 'lucide-file', null],
    ['notes', 'file', 'file', 'lucide-file', 'NOTES'],
    ['trailing.', 'file', 'file', 'lucide-file', null],
    ['Example Domain', 'web', 'web', 'lucide-globe', null],
    ['page.pdf', 'web', 'web', 'lucide-globe', null],
  ])('%s (%s)', (name, kind, category, inner, label) => {
    expect(fileCategory({ kind, name })).toBe(category);
    const html = icon({ name, kind });
    expect(html).toContain(`class="timeline-resource-icon timeline-resource-${category}" aria-hidden="true"`);
    expect(html).toContain(inner);
    if (label) expect(html).toContain(`<small>${label}</small>`);
    else expect(html).not.toContain('<small>');
  });
});

describe('event cards', () => {
  const workspaces = [
    { id: 'w1', name: 'One', count: 1 },
    { id: 'w2', name: 'Two', count: 1 },
    { id: 'w3', name: 'Three', count: 1 },
  ];
  const render = (lang, events) =>
    renderToStaticMarkup(
      <LanguageProvider initial={lang}>
        <TimelineCenter
          workspaces={workspaces}
          state={{
            page: { events, has_more: false },
            timelineLoading: false,
            timelineError: null,
            selectedDay: null,
            workspaceFilter: null,
            timeBasis: 'file_modified',
            shownMonth: new Date(2024, 9, 1),
          }}
          onOpen={() => {}}
          onReveal={() => {}}
          onWorkspace={() => {}}
        />
      </LanguageProvider>,
    );
  const card = (lang, one) => {
    const html = render(lang, [one]);
    return html.slice(html.indexOf('<article'), html.indexOf('</article>'));
  };

  it('three workspaces show two buttons and +1; an available file opens and reveals', () => {
    const html = card('en', entry('a', at(3, 8), resource('r', { workspace_ids: ['w3', 'w2', 'w1'] })));
    expect(html.match(/<button type="button"><bdi dir="auto">(\w+)<\/bdi><\/button>/g)).toEqual([
      '<button type="button"><bdi dir="auto">One</bdi></button>',
      '<button type="button"><bdi dir="auto">Two</bdi></button>',
    ]);
    expect(html).toContain('<span>+1</span>');
    expect(html).toContain('aria-label="Open r.txt"');
    expect(html).toContain('aria-label="Reveal r.txt"');
    expect(html).not.toContain('disabled');
    expect(html).toContain('<strong title="r.txt"><bdi dir="auto">r.txt</bdi></strong>');
    expect(html).toContain('File modified: ');
    expect(html).toContain('Observed: ');
  });

  it('without a resource: the app icon, the activity name, no actions', () => {
    const html = card('zh', entry('a', at(3, 8), null, { kind: 'workspace_created', name: '客户 A', source: 'app' }));
    expect(html).toContain('timeline-resource-icon timeline-resource-app');
    expect(html).toContain('<strong title="客户 A"><bdi dir="auto">客户 A</bdi></strong>');
    expect(html).toContain('创建工作区');
    expect(html).toContain('来自本应用');
    expect(html).not.toContain('timeline-event-actions');
    expect(html).not.toContain('timeline-observation-note');
  });

  it.each([
    ['zero', 0],
    ['missing', null],
  ])('a file modification with its file time %s shows only the observation', (_, modified) => {
    const html = card('en', entry('a', at(3, 9), resource('r'), { file_modified_at: modified }));
    expect(html).not.toContain('File modified: ');
    expect(html).toContain('<span>Observed: ');
  });

  it('a discovery says it is not the creation time, and names the file time only when valid', () => {
    const with_ = card('en', entry('a', at(3, 9), resource('r'), { kind: 'file_discovered' }));
    expect(with_).toContain('class="timeline-entry timeline-entry-discovered"');
    expect(with_).toContain('First discovered, not the file creation time');
    expect(with_).toContain('File modified: ');
    const without = card('en', entry('a', at(3, 9), resource('r'), { kind: 'file_discovered', file_modified_at: 0 }));
    expect(without).not.toContain('File modified: ');
  });

  it('a web link opens as a link and is never revealed; a missing original is disabled', () => {
    const web = card(
      'en',
      entry('a', at(3, 9), resource('w', { kind: 'web', name: 'Example' }), { kind: 'web_saved', source: 'app' }),
    );
    expect(web).toContain('Open link');
    expect(web).not.toContain('Reveal');
    const missing = card('zh', entry('a', at(3, 9), resource('m', { status: 'missing' })));
    expect(missing).toContain('<span class="timeline-unavailable">原件暂不可用</span>');
    expect(missing.match(/disabled=""/g)).toHaveLength(2);
    const unconfirmed = card('en', entry('a', at(3, 9), resource('u', { status: 'identity_unconfirmed' })));
    expect(unconfirmed).toContain('Identity unconfirmed');
  });

  it('times outside the date range show "—" and never break the render', () => {
    const html = card('en', entry('a', 8.64e15 + 1, resource('r'), { at: -1, file_modified_at: Number.NaN }));
    expect(html).toContain('<time class="timeline-entry-time">—</time>');
    expect(html).toContain('<span>Observed: —</span>');
    // The day group of such an event is labelled "—" as well.
    expect(render('en', [entry('a', Infinity, null)])).toContain('aria-label="—"');
  });

  it('an unknown kind is an app activity with its own class', () => {
    const html = card('en', entry('a', at(3, 9), null, { kind: 'future_kind', source: 'app' }));
    expect(html).toContain('class="timeline-event-kind timeline-kind-future_kind">App activity</span>');
    expect(kindLabel('toString', chooser('en'))).toBe('App activity');
  });
});

describe('quick panel', () => {
  it('lists six of eight workspaces with tones by position mod 4', () => {
    const workspaces = Array.from({ length: 8 }, (_, i) => ({ id: `w${i}`, name: `W${i}`, count: 0 }));
    const html = renderToStaticMarkup(
      <LanguageProvider initial="en">
        <QuickPanel
          state={{ page: null, timelineError: null }}
          workspaces={workspaces}
          onOpen={() => {}}
          onWorkspace={() => {}}
        />
      </LanguageProvider>,
    );
    expect([...html.matchAll(/data-workspace-id="(w\d)"/g)].map((m) => m[1])).toEqual([
      'w0',
      'w1',
      'w2',
      'w3',
      'w4',
      'w5',
    ]);
    expect([...html.matchAll(/timeline-folder-(\d)"/g)].map((m) => m[1])).toEqual(['0', '1', '2', '3', '0', '1']);
    expect(html).toContain('Activity resources have not been loaded.');
  });
});
