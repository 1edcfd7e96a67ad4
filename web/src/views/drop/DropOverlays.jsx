// What a native file drop shows: the checking hint while the back end checks the dropped
// files, the drag-over hint while files are dragged over the window, and the import summary
// (also shown for the file picker's result).
import { LoaderCircle, Plus } from 'lucide-react';
import { useLanguage } from '../../shell/language.jsx';
import { OutsideText } from '../../shell/OutsideText.jsx';
import { errorText } from '../../text.js';
import { canAuthorize, fileName, importCounts, listedFailures } from './dropIntake.js';

export function DropHints({ checking, dragOver, onCancel }) {
  const { t } = useLanguage();
  return (
    <>
      {checking && (
        <div className="external-drag-hint" role="status">
          <LoaderCircle className="spin" size={18} aria-hidden="true" />
          {t('正在确认拖入的文件…', 'Checking dropped files…')}
          <button type="button" className="text-button" onClick={onCancel}>
            {t('取消拖入', 'Cancel drop')}
          </button>
        </div>
      )}
      {dragOver && (
        <div className="external-drag-hint" role="status">
          <Plus size={18} aria-hidden="true" />
          {t('松开添加文件 · 拖到工作区可直接关联', 'Drop to add files · Drop on a workspace to link them')}
        </div>
      )}
    </>
  );
}

export function ImportSummary({ summary, busy, onAuthorize, onDone }) {
  const { t, lang } = useLanguage();
  const { items } = summary.result;
  const counts = importCounts(items);
  return (
    <div className="import-summary" role="status">
      <div>
        <strong>{t('文件添加结果', 'File import results')}</strong>
        <p>
          {[
            `${counts.added} ${t('项已加入', 'added')}`,
            `${counts.already_present} ${t('项已存在', 'already present')}`,
            `${counts.not_authorized} ${t('项未授权', 'need authorization')}`,
            `${counts.failed} ${t('项失败', 'failed')}`,
          ].join(' · ')}
        </p>
        {listedFailures(items).map((item, index) => (
          <small key={index}>
            <OutsideText>{fileName(item.path)}</OutsideText> · {errorText(item, lang)}
          </small>
        ))}
      </div>
      <div className="actions">
        {canAuthorize(summary) && (
          <button type="button" className="button primary" disabled={busy} onClick={onAuthorize}>
            {t('仅授权未加入的文件', 'Authorize remaining files')}
          </button>
        )}
        <button type="button" className="button" onClick={onDone}>
          {t('完成', 'Done')}
        </button>
      </div>
    </div>
  );
}
