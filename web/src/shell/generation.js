// Which answers still count: the one rule of every loader on the page (the overview-and-list
// load with its search page, the quick search, the timeline, the form's title fetch, a drop's
// first import and the overview poll). A loader keeps a counter, a `{ current }` ref; a load
// takes the counter's next generation when it starts, and what it hears back counts only
// while the counter still holds that generation. A newer load, a navigation or a refresh moves
// the counter on, so the late answer of an older load, a failure too, changes nothing. Only
// this module moves a counter.

// Starts a load on `counter`: `current()` tells whether it is still the newest;
// `onSupersede(step)` adds a step for its end (a timer to clear, a request to cancel);
// `supersede()` ends it: the counter moves on, unless something newer already moved it, and
// the steps run.
export function nextGeneration(counter) {
  const generation = ++counter.current;
  const current = () => counter.current === generation;
  const steps = [];
  return {
    current,
    onSupersede: (step) => steps.push(step),
    supersede() {
      if (current()) counter.current += 1;
      for (const step of steps) step();
    },
  };
}

// For a reader that starts no load of its own (the overview poll): whether its answer still
// counts, that is no load started and nothing moved the counter since it asked.
export function unchangedSince(counter) {
  const generation = counter.current;
  return () => counter.current === generation;
}

// Every answer on its way for `counter` stops counting.
export function dropAnswers(counter) {
  counter.current += 1;
}

// An answer of a search lane belongs to the request whose id it echoes; an answer to another
// request is no answer to this one.
export const echoes = (answer, requestId) => answer.request_id === requestId;
