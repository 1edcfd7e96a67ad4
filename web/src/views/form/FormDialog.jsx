// The form dialog: one modal dialog for the seven small forms of the page (new workspace,
// rename, delete, web link, delete link, add to a workspace, move references). It builds one
// mutation and hands it to the App's submitMutation, which sends it and closes the dialog on
// success. For a web link it proposes a name from the address and fetches the page title.
import { useEffect, useRef, useState } from 'react';
import { Check, LoaderCircle, X } from 'lucide-react';
import { commands, isDesktop } from '../../bridge.js';
import { useLanguage } from '../../shell/language.jsx';
import { OutsideText } from '../../shell/OutsideText.jsx';
import { errorText } from '../../text.js';
import {
  formHeading,
  formMutation,
  initialFields,
  isDeletion,
  normalizeUrl,
  startTitleFetch,
  submitLabel,
  targetWorkspaces,
} from './formModel.js';

function TitleFeedback({ status, failure }) {
  const { t, lang } = useLanguage();
  if (status === 'idle') return null;
  let text = t('已获取网站标题', 'Page title retrieved');
  if (status === 'loading') text = t('正在获取标题… 可继续编辑或保存', 'Fetching title… You can keep editing or save.');
  else if (status === 'failed') text = errorText(failure?.cause, lang);
  return (
    <p className="metadata-feedback" role="status">
      {text}
    </p>
  );
}

function TargetField({ kind, workspaces, source, value, onChange }) {
  const { t } = useLanguage();
  return (
    <>
      <p className="muted">
        {t('只修改应用中的引用，原件原地不动。', 'Only app references change. Original files stay in place.')}
      </p>
      <label>
        {t('目标工作区', 'Target workspace')}
        <select required value={value} onChange={(event) => onChange(event.target.value)}>
          <option value="">{t('请选择', 'Select workspace')}</option>
          {targetWorkspaces(kind, workspaces, source).map((workspace) => (
            <option key={workspace.id} value={workspace.id}>
              {workspace.name}
            </option>
          ))}
        </select>
      </label>
    </>
  );
}

// The question of a deletion, with the name isolated inside it.
function DeletionText({ kind, name }) {
  const { t } = useLanguage();
  const rest =
    kind === 'delete'
      ? t(
          '」？仅移除这个工作区与其中的关联，原件及其他工作区保留。',
          '”? Only this workspace and its references are removed. Originals and other workspaces remain.',
        )
      : t(
          '」？将移除此网页在所有工作区、收藏和动态中的记录。',
          '”? This removes the link from all workspaces, favorites and activity.',
        );
  return (
    <p className="muted">
      {t('删除「', 'Delete “')}
      <OutsideText>{name}</OutsideText>
      {rest}
    </p>
  );
}

// The web link's address, the title switch and the note on what the fetch visits.
function WebFields({ url, setUrl, autoTitle, setAutoTitle }) {
  const { t } = useLanguage();
  return (
    <>
      <label>
        {t('网址', 'URL')}
        <input
          required
          type="text"
          inputMode="url"
          placeholder="https://"
          value={url}
          onChange={(event) => setUrl(event.target.value)}
          onBlur={() => setUrl((typed) => normalizeUrl(typed))}
        />
      </label>
      <label className="metadata-toggle">
        <input type="checkbox" checked={autoTitle} onChange={(event) => setAutoTitle(event.target.checked)} />
        {t('自动获取网站标题', 'Fetch page title automatically')}
      </label>
      <p className="metadata-privacy">
        {t(
          '会访问目标网站，并使用 Cloudflare 解析域名；不读取浏览器登录状态。',
          'Visits the website and uses Cloudflare to resolve its domain, without browser login data.',
        )}
      </p>
    </>
  );
}

// The name of a workspace, or the title of a web link; a typed name is never replaced.
function NameField({ kind, name, onType }) {
  const { t } = useLanguage();
  return (
    <label>
      {kind === 'web' ? t('标题，可修改', 'Title, editable') : t('名称', 'Name')}
      <input
        required
        maxLength={200}
        dir="auto"
        placeholder={
          kind === 'web'
            ? t('输入网址后自动填写', 'Filled from the URL')
            : t('例如：客户 A · 合作项目', 'e.g. Client A · Project')
        }
        value={name}
        onChange={(event) => onType(event.target.value)}
      />
    </label>
  );
}

// The dialog element, shown as a modal once it is in the page, with its first field focused
// unless the form asks a deletion's question.
function useShownModal(kind) {
  const dialog = useRef(null);
  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    if (!element.open) element.showModal();
    if (!isDeletion(kind)) element.querySelector('input:not([type="checkbox"]), select')?.focus();
  }, [kind]);
  return dialog;
}

// The form's fields with the title proposal and fetch (formModel.startTitleFetch): the name, the
// address, the title switch, and the fetch's status with its failure.
function useFormFields(form) {
  const [start] = useState(() => initialFields(form));
  const [name, setName] = useState(start.name);
  const [url, setUrl] = useState(start.url);
  const [autoTitle, setAutoTitle] = useState(start.autoTitle);
  const [metadataStatus, setMetadataStatus] = useState('idle');
  const [metadataError, setMetadataError] = useState(null);
  const nameEdited = useRef(start.nameEdited);
  const fetchGeneration = useRef(0);
  // The proposal and the fetch follow the address the field stands for, not its text: a change
  // that only normalises the text (the scheme written in when the field is left, blanks around
  // it) is no change of address, so it neither puts the host name back over a fetched title nor
  // fetches again.
  const address = normalizeUrl(url);
  const { kind } = form;
  useEffect(
    () =>
      startTitleFetch(
        {
          generation: fetchGeneration,
          nameEdited,
          setName,
          setStatus: setMetadataStatus,
          setError: setMetadataError,
          desktop: isDesktop,
          webMetadata: commands.webMetadata,
        },
        { kind, url: address, autoTitle },
      ),
    [kind, address, autoTitle],
  );
  const typeName = (text) => {
    nameEdited.current = true;
    setName(text);
  };
  const title = { status: metadataStatus, failure: metadataError };
  return { name, typeName, url, setUrl, autoTitle, setAutoTitle, title };
}

export default function FormDialog({ form, busy, error, workspaces, source, onClose, onSave }) {
  const { t, lang } = useLanguage();
  const { kind } = form;
  const dialog = useShownModal(kind);
  const { name, typeName, url, setUrl, autoTitle, setAutoTitle, title } = useFormFields(form);
  const [targetWorkspace, setTargetWorkspace] = useState('');

  const submit = (event) => {
    event.preventDefault();
    onSave(formMutation(form, { name, url, targetWorkspace }, source));
  };
  const resourceCount = Array.isArray(form.resourceIds) ? form.resourceIds.length : 0;
  const named = kind === 'workspace' || kind === 'rename' || kind === 'web';

  return (
    <dialog
      ref={dialog}
      className="modal"
      aria-labelledby="dialog-title"
      onCancel={(event) => {
        event.preventDefault();
        onClose();
      }}
    >
      <form onSubmit={submit}>
        <div className="modal-heading">
          <h2 id="dialog-title">{formHeading(form, t)}</h2>
          <button type="button" className="icon-button" aria-label={t('关闭', 'Close')} onClick={onClose}>
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        <div className="modal-body">
          {kind === 'workspace' && resourceCount > 0 && (
            <p className="muted">
              {t(
                `将 ${resourceCount} 项资料加入新工作区`,
                `Add ${resourceCount} selected resources to the new workspace`,
              )}
            </p>
          )}
          {error && (
            <p role="alert" className="form-error">
              {errorText(error.cause, lang)}
            </p>
          )}
          {isDeletion(kind) && <DeletionText kind={kind} name={form.name ?? ''} />}
          {(kind === 'link' || kind === 'transfer') && (
            <TargetField
              kind={kind}
              workspaces={workspaces}
              source={source}
              value={targetWorkspace}
              onChange={setTargetWorkspace}
            />
          )}
          {kind === 'web' && <WebFields url={url} setUrl={setUrl} autoTitle={autoTitle} setAutoTitle={setAutoTitle} />}
          {named && <NameField kind={kind} name={name} onType={typeName} />}
          {kind === 'web' && <TitleFeedback status={title.status} failure={title.failure} />}
        </div>
        <div className="modal-footer">
          <button type="button" className="button" onClick={onClose}>
            {t('取消', 'Cancel')}
          </button>
          <button type="submit" className={isDeletion(kind) ? 'button destructive' : 'button primary'} disabled={busy}>
            {busy ? (
              <LoaderCircle className="spin" size={16} aria-hidden="true" />
            ) : (
              <Check size={16} aria-hidden="true" />
            )}
            {submitLabel(kind, t)}
          </button>
        </div>
      </form>
    </dialog>
  );
}
