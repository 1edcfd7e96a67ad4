// A catalog for the fake back end, installed in the page after the fake bridge: answers
// `resources`, `search`, `search_page`, `begin_search_session`, `cancel_search` and `mutate`
// the way the back end does (kinds, modes, workspaces, pages of 100, a search cursor that goes
// stale when the revision moves) from resources described in the scenario's `catalog`:
// `items` given in full, or `generate` {count, inFirstWorkspace, varied} files (the first
// `inFirstWorkspace` of them linked to the overview's first workspace; `varied`: every fifth a
// link, the files in each status and every third starred, in turn). `failLink` lists
// resource ids whose link fails; `onePage` answers `resources` with every item in one page
// (the scale walk's way to a long list without 1,000 presses).
export function installCatalogBackend() {
  const scenario = JSON.parse(new URLSearchParams(location.search).get('scenario') ?? 'null');
  const plan = scenario?.catalog;
  const fake = window.__fake;
  if (!plan || !fake) return;
  let items = plan.items ?? [];
  if (plan.generate) {
    const base = Date.UTC(2024, 0, 1);
    const statuses = ['available', 'missing', 'available', 'permission_denied', 'available', 'identity_unconfirmed'];
    items = Array.from({ length: plan.generate.count }, (_, i) => {
      const name = `report-${i}.${['docx', 'xlsx', 'pdf', 'txt'][i % 4]}`;
      const link = plan.generate.varied && i % 5 === 2;
      return {
        id: `res-${String(i).padStart(6, '0')}`,
        kind: link ? 'web' : 'file',
        name,
        location: link ? `https://example.com/${i}` : `/home/user/work/folder-${i % 50}/${name}`,
        status: plan.generate.varied && !link ? statuses[i % statuses.length] : 'available',
        modified_at: base - i * 60000,
        size: 1000 + i,
        favorite: Boolean(plan.generate.varied) && i % 3 === 0,
        workspace_ids: i < (plan.generate.inFirstWorkspace ?? 0) ? [fake.overview.workspaces[0].id] : [],
      };
    });
  }
  window.__catalog = { items, links: [] };
  const stamp = () => {
    const { session, permission_version, revision } = fake.overview;
    return { session, permission_version, revision };
  };
  const page = (list, offset) => ({
    ...stamp(),
    items: list.slice(offset, offset + 100),
    has_more: list.length > offset + 100,
  });
  fake.answers.resources = ({ query }) => {
    let list = window.__catalog.items;
    if (query.workspace_id !== null) list = list.filter((r) => r.workspace_ids.includes(query.workspace_id));
    if (query.kind !== 'all') list = list.filter((r) => r.kind === query.kind);
    if (query.mode === 'favorites') list = list.filter((r) => r.favorite);
    if (plan.onePage) return { value: { ...stamp(), items: list, has_more: false } };
    return { value: page(list, query.offset) };
  };
  const workspaceRows = () =>
    (fake.overview.workspaces ?? []).map((w) => ({
      id: w.id,
      kind: 'workspace',
      name: w.name,
      location: '',
      status: 'available',
      modified_at: 0,
      size: 0,
      favorite: false,
      workspace_ids: [],
    }));
  const matching = ({ query, workspace_id, kind }) => {
    const text = query.trim().toLowerCase();
    return [...window.__catalog.items, ...workspaceRows()]
      .filter((r) => r.name.toLowerCase().includes(text))
      .filter((r) => workspace_id === null || r.workspace_ids.includes(workspace_id))
      .filter((r) => kind === 'all' || r.kind === kind);
  };
  fake.answers.begin_search_session = { value: 'b1e2c3d4-0000-4000-8000-00000000beef' };
  fake.answers.cancel_search = { value: true };
  fake.answers.search = ({ request }) => ({
    value: { request_id: request.request_id, page: page(matching(request), 0) },
  });
  fake.answers.search_page = ({ request }) => {
    const { cursor, offset } = request;
    const { revision } = stamp();
    if (offset > 0 && (!cursor || cursor.revision !== revision || cursor.next_offset !== offset))
      return {
        error: {
          code: 'stale_cursor',
          message: '搜索结果已变化，请重新搜索',
          message_en: 'Search results changed. Search again.',
        },
      };
    const shown = page(matching(request.request), offset);
    const answer = { request_id: request.request.request_id, page: shown };
    if (shown.has_more)
      answer.next_cursor = {
        version: 1,
        ...stamp(),
        next_offset: offset + 100,
        criteria: { query: request.request.query },
      };
    return { value: answer };
  };
  fake.answers.mutate = ({ request }) => {
    const { mutation } = request;
    if (mutation.type === 'link' && (plan.failLink ?? []).includes(mutation.resource_ids[0]))
      return { error: { code: 'conflict', message: '资料已不存在', message_en: 'The resource no longer exists.' } };
    if (mutation.type === 'link') window.__catalog.links.push([mutation.workspace_id, ...mutation.resource_ids]);
    return { value: { id: null, changed: 1 } };
  };
}
