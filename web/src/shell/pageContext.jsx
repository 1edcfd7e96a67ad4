// The page context: what the App hands every view, as { state, dispatch, operations }. `state`
// is the page's one reducer state (shell/pageState.js), `dispatch` takes its actions, and
// `operations` are the page-wide operations (refreshAll, runAction, runMutation,
// submitMutation, navigate, openSearchView, returnFromSearch, activateResult, toggleSelected)
// with the few steps beyond the reducer that views start (opening a form, typing in the search
// field, loading more, a toast). Views read it with usePage(); the leaves below them take
// properties.
import { createContext, useContext } from 'react';

export const PageContext = createContext(null);

export function usePage() {
  const value = useContext(PageContext);
  if (value === null) throw new Error('usePage needs the App around it');
  return value;
}
