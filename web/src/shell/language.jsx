// The page's language and its text-pair chooser `t`, from one context: the App provides them
// once, and every component that shows text takes them with useLanguage() instead of props.
import { createContext, useContext, useMemo, useState } from 'react';
import { chooser } from '../text.js';

const LanguageContext = createContext(null);

// `initial`: the language the page starts in, Chinese unless told otherwise.
export function LanguageProvider({ initial = 'zh', children }) {
  const [lang, setLang] = useState(initial);
  const value = useMemo(() => ({ lang, t: chooser(lang), setLang }), [lang]);
  return <LanguageContext value={value}>{children}</LanguageContext>;
}

// { lang, t, setLang } of the nearest provider.
export function useLanguage() {
  const value = useContext(LanguageContext);
  if (value === null) throw new Error('useLanguage needs a LanguageProvider around it');
  return value;
}
