// The notices of the main area: the browser-preview banner, the error banner, the catalog
// status line and the footer.
import { ChevronRight, ShieldCheck, X } from 'lucide-react';
import { errorText } from '../text.js';
import { useLanguage } from '../shell/language.jsx';
import { statusText } from '../shell/summary.js';

export function PreviewBanner() {
  const { t } = useLanguage();
  return (
    <div className="native-required">
      <ShieldCheck size={25} aria-hidden="true" />
      <div>
        <strong>{t('当前为桌面界面预览', 'Desktop interface preview')}</strong>
        <p>
          {t(
            '文件夹授权、搜索与打开原件需要在桌面程序中使用：请用项目的桌面启动命令（make run）打开此页面。本页面不加载任何模拟资料。',
            'Folder authorization, search and opening originals need the desktop app: start this page with the project’s desktop start command (make run). This page loads no mock files.',
          )}
        </p>
      </div>
    </div>
  );
}

export function ErrorBanner({ error, dismiss }) {
  const { t, lang } = useLanguage();
  return (
    <div className="error-banner" role="alert">
      <span>{errorText(error.cause, lang)}</span>
      <button type="button" className="icon-button" aria-label={t('关闭', 'Dismiss')} onClick={dismiss}>
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
}

export function CatalogStatus({ summary, navigate }) {
  const { t } = useLanguage();
  return (
    <div className="catalog-status" aria-busy={summary.overviewLoaded ? undefined : 'true'}>
      <span className={summary.scanning ? 'status-dot scanning' : 'status-dot'} aria-hidden="true" />
      <span>{statusText(summary, t)}</span>
      <button type="button" className="text-button" onClick={() => navigate('settings')}>
        {t('管理范围', 'Manage locations')}
        <ChevronRight size={14} aria-hidden="true" />
      </button>
    </div>
  );
}

export function Footer() {
  const { t } = useLanguage();
  return (
    <footer>
      <ShieldCheck size={13} aria-hidden="true" />
      {t('原件在原处，工作在一起。', 'Originals in place. Your work together.')}
    </footer>
  );
}
