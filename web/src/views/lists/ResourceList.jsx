// The resource table: column titles, then the rows in a scroll viewport. Past one full page
// the viewport renders only a window of 16 fixed-height rows between two spacers, so a list
// of any length scrolls at the cost of those rows.
import { memo, useLayoutEffect, useMemo, useRef, useState } from 'react';
import {
  RENDERED_ROWS,
  ROW_HEIGHT,
  VIRTUAL_AFTER,
  dateText,
  displayName,
  dragIds,
  folderLine,
  isAvailable,
  statusText,
  typeBadge,
  virtualWindow,
} from './resourceModel.js';
import { useLanguage } from '../../shell/language.jsx';
import { LocationText, OutsideText } from '../../shell/OutsideText.jsx';
import { rowIcon } from './rowIcons.jsx';

const KIND_ICONS = { web: 'link', workspace: 'folder' };

function RowActions({ resource, name, busy, actions }) {
  const { t } = useLanguage();
  const { kind, favorite, status } = resource;
  const available = isAvailable(resource);
  const button = (label, title, onPress, icon, className = 'icon-button') => (
    <button
      type="button"
      className={className}
      title={title}
      aria-label={label}
      disabled={busy}
      onClick={() => onPress(resource)}
      ref={rowIcon(icon)}
    />
  );
  return (
    <div className="row-actions">
      {kind !== 'workspace' &&
        status !== 'permission_denied' &&
        (favorite
          ? button(
              t('取消收藏 ', 'Unfavorite ') + name,
              t('取消收藏', 'Unfavorite'),
              actions.onFavorite,
              'unfavorite',
              'icon-button is-favorite',
            )
          : button(t('收藏 ', 'Favorite ') + name, t('收藏', 'Favorite'), actions.onFavorite, 'favorite'))}
      {available && button(t('打开 ', 'Open ') + name, t('打开', 'Open'), actions.onOpen, 'open')}
      {available &&
        kind === 'file' &&
        button(
          t('显示原始位置 ', 'Reveal original ') + name,
          t('显示原始位置', 'Reveal original'),
          actions.onReveal,
          'reveal',
        )}
      {kind === 'file' && !available && (
        <button type="button" className="text-button" disabled={busy} onClick={() => actions.onRelink(resource)}>
          {t('重新指向', 'Relink')}
        </button>
      )}
      {kind === 'web' &&
        actions.onDeleteWeb &&
        button(
          t('删除网页 ', 'Delete link ') + resource.name,
          t('删除网页', 'Delete link'),
          actions.onDeleteWeb,
          'deleteWeb',
        )}
      {kind === 'web' &&
        button(t('编辑网页 ', 'Edit link ') + name, t('编辑网页', 'Edit link'), actions.onEdit, 'editWeb')}
    </div>
  );
}

const ResourceRow = memo(function ResourceRow({ resource, isSelected, selected, busy, actions }) {
  const { t, lang } = useLanguage();
  const { id, kind, status } = resource;
  const workspace = kind === 'workspace';
  const available = isAvailable(resource);
  const name = displayName(resource, t);
  const note = statusText(resource, t);
  const tooltip = workspace
    ? t('打开工作区', 'Open workspace')
    : available
      ? t('双击打开原件', 'Double-click to open original')
      : note;
  return (
    <div
      className={isSelected ? 'resource-row selected' : 'resource-row'}
      onPointerDown={
        workspace || !actions.onDragStart ? undefined : (event) => actions.onDragStart(event, dragIds(id, selected))
      }
      onDoubleClick={(event) => {
        if (workspace || !available) return;
        if (event.target.closest('.row-actions, input')) return;
        actions.onOpen(resource);
      }}
    >
      <div className="resource-copy">
        <input
          type="checkbox"
          aria-label={t('选择 ', 'Select ') + name}
          checked={isSelected}
          disabled={workspace}
          onChange={() => actions.onToggle(id)}
        />
        <span className={`resource-icon ${kind}`} aria-hidden="true" ref={rowIcon(KIND_ICONS[kind] ?? 'file')} />
        <button
          type="button"
          className="resource-name"
          title={tooltip}
          onClick={() => (workspace ? actions.onOpen(resource) : actions.onToggle(id))}
        >
          <strong>
            <OutsideText>{name}</OutsideText>
          </strong>
          {status === 'permission_denied' ? (
            <small>{t('重新授权后可访问', 'Authorize the location to access')}</small>
          ) : (
            <small title={resource.location}>
              <LocationText location={folderLine(resource)} web={kind === 'web'} />
            </small>
          )}
          {note && <em>{note}</em>}
        </button>
        <span className="file-type">
          <OutsideText>{typeBadge(resource)}</OutsideText>
        </span>
      </div>
      <span className="date">{dateText(resource.modified_at, lang)}</span>
      <RowActions resource={resource} name={name} busy={busy} actions={actions} />
    </div>
  );
});

export default function ResourceList({
  items,
  selected,
  busy,
  onToggle,
  onOpen,
  onFavorite,
  onReveal,
  onRelink,
  onEdit,
  onDeleteWeb,
  onDragStart,
}) {
  const { t } = useLanguage();
  const viewport = useRef(null);
  const scrollTop = useRef(0);
  // The top visible row: a scroll inside one row changes nothing that renders.
  const [topRow, setTopRow] = useState(0);
  // Another list starts at the top. So does a list that enters or leaves virtual mode: the
  // viewport scrolls only in it, and a row kept from before would place the window wrongly.
  // The row goes back to the top while this render is drawn; the viewport follows once it is
  // in the document.
  const firstId = items.length > 0 ? items[0].id : null;
  const virtual = items.length > VIRTUAL_AFTER;
  const [shownList, setShownList] = useState({ firstId, virtual });
  if (shownList.firstId !== firstId || shownList.virtual !== virtual) {
    setShownList({ firstId, virtual });
    setTopRow(0);
  }
  useLayoutEffect(() => {
    scrollTop.current = 0;
    if (viewport.current) viewport.current.scrollTop = 0;
  }, [firstId, virtual]);

  const actions = useMemo(
    () => ({ onToggle, onOpen, onFavorite, onReveal, onRelink, onEdit, onDeleteWeb, onDragStart }),
    [onToggle, onOpen, onFavorite, onReveal, onRelink, onEdit, onDeleteWeb, onDragStart],
  );
  const slice = virtualWindow(items.length, topRow * ROW_HEIGHT);
  // In the window a row element is kept per slot: a scroll refills the slots that left the
  // window instead of building new rows, and the rows that stayed are not drawn again.
  const rows = [];
  for (let index = slice.first; index < slice.end; index += 1) {
    const resource = items[index];
    rows.push(
      <ResourceRow
        key={slice.virtual ? index % RENDERED_ROWS : resource.id}
        resource={resource}
        isSelected={selected.includes(resource.id)}
        selected={selected}
        busy={busy}
        actions={actions}
      />,
    );
  }
  return (
    <>
      <div className="table-heading">
        <span>{t('资料名称', 'Resource')}</span>
        <span>{t('最近修改', 'Modified')}</span>
        <span>{t('操作', 'Actions')}</span>
      </div>
      <div
        ref={viewport}
        className={slice.virtual ? 'resource-viewport virtual' : 'resource-viewport'}
        role="region"
        aria-label={t('资料列表', 'Resource list')}
        tabIndex={slice.virtual ? 0 : undefined}
        onScroll={(event) => {
          scrollTop.current = event.currentTarget.scrollTop;
          setTopRow(Math.floor(scrollTop.current / ROW_HEIGHT));
        }}
      >
        {slice.virtual && <div aria-hidden="true" style={{ height: slice.above }} />}
        {rows}
        {slice.virtual && <div aria-hidden="true" style={{ height: slice.below }} />}
      </div>
    </>
  );
}
