// Text pairs and the one rule that turns a failure value into a sentence. Failures are kept
// unchanged as {cause} and turned into text only when shown, so a language switch re-renders
// them.

// The text-pair chooser for a language: the first text for "zh", the second for anything else.
export function chooser(lang) {
  return (zh, en) => (lang === 'zh' ? zh : en);
}

const nonEmptyText = (value) => typeof value === 'string' && value !== '';

// First match wins; Chinese never falls back to the English text.
export function errorText(cause, lang) {
  const isObject = cause !== null && typeof cause === 'object';
  if (isObject && lang === 'en' && nonEmptyText(cause.message_en)) return cause.message_en;
  if (isObject && nonEmptyText(cause.message)) return cause.message;
  if (nonEmptyText(cause)) return cause;
  return lang === 'zh' ? '操作失败，请重试' : 'Operation failed. Please try again.';
}
