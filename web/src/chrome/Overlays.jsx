// What floats above the main area and belongs to the shell: the batch report and the toast.
import { CircleCheck } from 'lucide-react';
import { useLanguage } from '../shell/language.jsx';
import { OutsideText } from '../shell/OutsideText.jsx';
import { errorText } from '../text.js';

export function BatchReport({ report, done }) {
  const { t, lang } = useLanguage();
  return (
    <div className="batch-report" role="status">
      <div>
        <strong>
          {report.succeeded} {t('项成功', 'succeeded')} · {report.failures.length} {t('项失败', 'failed')}
        </strong>
        {report.failures.length > 0 && (
          <>
            <p>{t('失败项保留原有引用。', 'Failed items retain their original references.')}</p>
            <ul>
              {report.failures.map((failure, index) => (
                <li key={index}>
                  <b>
                    {typeof failure.name === 'string' ? (
                      <OutsideText>{failure.name}</OutsideText>
                    ) : (
                      t('不可用资料', 'Unavailable resource')
                    )}
                  </b>{' '}
                  · {errorText(failure.cause, lang)}
                </li>
              ))}
            </ul>
          </>
        )}
      </div>
      <button type="button" className="button" onClick={done}>
        {t('完成', 'Done')}
      </button>
    </div>
  );
}

export function Toast({ text }) {
  return (
    <div className="toast" role="status">
      <CircleCheck size={17} aria-hidden="true" />
      {text}
    </div>
  );
}
