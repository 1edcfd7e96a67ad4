// The page state behind the real reducer, for the modules that report what happened to it:
// `dispatch` as the App hands it down, `state()` the state now. `onChange(before, after)` runs
// after every report; `changes` lists what one changed of the fields watched, in their order.
import { initialPageState, pageReducer } from '../../src/shell/pageState.js';

export function reducedPage(fields = {}, onChange = () => {}) {
  let state = { ...initialPageState(), ...fields };
  return {
    dispatch(action) {
      const before = state;
      state = pageReducer(state, action);
      onChange(before, state);
    },
    state: () => state,
  };
}

// [field, value] for each of `fields` whose value changed from `before` to `after`.
export const changes = (before, after, fields) =>
  fields.filter((field) => !Object.is(before[field], after[field])).map((field) => [field, after[field]]);
