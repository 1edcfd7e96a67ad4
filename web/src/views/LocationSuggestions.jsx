// The three common locations offered when nothing is managed yet; every user turns the chosen
// value into pick_root with that suggestion.
import { Download, FileText, Monitor } from 'lucide-react';
import { useLanguage } from '../shell/language.jsx';

const SUGGESTIONS = [
  ['desktop', '桌面', 'Desktop', Monitor],
  ['downloads', '下载', 'Downloads', Download],
  ['documents', '文档', 'Documents', FileText],
];

export default function LocationSuggestions({ disabled, onSelect }) {
  const { t } = useLanguage();
  const caption = t('常用位置', 'Common locations');
  return (
    <div className="location-suggestions" role="group" aria-label={caption}>
      <span>{caption}</span>
      {SUGGESTIONS.map(([value, zh, en, Icon]) => (
        <button key={value} type="button" className="button" disabled={disabled} onClick={() => onSelect(value)}>
          <Icon size={15} aria-hidden="true" />
          {t(zh, en)}
        </button>
      ))}
    </div>
  );
}
