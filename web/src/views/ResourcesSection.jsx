// The resources section of the list views. This frame shows the section and its loading state;
// the list itself (rows, virtual window, empty states, tabs, selection) comes with the list
// views.
import { LoaderCircle } from 'lucide-react';

export default function ResourcesSection({ t, loading }) {
  return (
    <section className="resources-section">
      {loading && (
        <div className="empty-state" role="status" aria-busy="true">
          <LoaderCircle className="spin" size={24} aria-hidden="true" />
          <h3>{t('正在读取资料', 'Loading resources')}</h3>
          <p>{t('正在读取已授权的资料。', 'Reading authorized resources.')}</p>
        </div>
      )}
    </section>
  );
}

