// Runs one suite of page flows against the built page:
//   node tests/flows/run.mjs --page DIST --suite fake
//   node tests/flows/run.mjs --page DIST --suite testhost --testhost PATH
//   node tests/flows/run.mjs --page DIST --suite forms       (forms, drop, settings: fake back end)
//   node tests/flows/run.mjs --page DIST --suite forms-testhost --testhost PATH
//   node tests/flows/run.mjs --page DIST --suite scale      (a measurement, run by make bench)
// Options for any suite: --throttle RATE runs every tab with its processor slowed down RATE
// times; --frame-stops MS holds the browser's compositor stopped MS milliseconds of every
// second; --only TEXT runs the flows whose name holds TEXT.
import { parseArgs } from 'node:util';
import { flowOptions, launchBrowser, servePage, stopFrames } from './harness.mjs';

const { values } = parseArgs({
  options: {
    page: { type: 'string' },
    suite: { type: 'string' },
    testhost: { type: 'string' },
    throttle: { type: 'string' },
    'frame-stops': { type: 'string' },
    only: { type: 'string' },
  },
});
flowOptions.throttle = Number(values.throttle ?? 1);
flowOptions.frameStops = Number(values['frame-stops'] ?? 0);
flowOptions.only = values.only ?? null;
const server = await servePage(values.page);
const browser = await launchBrowser();
const framesGoOn = flowOptions.frameStops > 0 ? stopFrames(flowOptions.frameStops) : () => null;
let failures;
try {
  const suites = {
    fake: ['./fake-flows.mjs', './timeline-flows.mjs', './catalog-flows.mjs', './layout-flows.mjs'],
    testhost: ['./testhost-flows.mjs', './timeline-testhost-flows.mjs', './catalog-testhost-flows.mjs'],
    forms: ['./forms-flows.mjs'],
    'forms-testhost': ['./forms-testhost-flows.mjs'],
    scale: ['./timeline-scale.mjs', './catalog-scale.mjs'],
  };
  const modules = suites[values.suite] ?? suites.fake;
  failures = 0;
  for (const module of modules) {
    const suite = await import(module);
    failures += await suite.default({ browser, url: server.url, testhost: values.testhost });
  }
} finally {
  const stops = framesGoOn();
  if (stops === 0) {
    console.log('FAIL the frames were to be held back, but no compositor of the browser was found');
    failures += 1;
  }
  await browser.close();
  server.close();
}
process.exit(failures === 0 ? 0 : 1);
