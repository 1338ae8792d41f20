// Serves the page on 127.0.0.1 under the launcher's page security policy, for viewing it in a
// plain browser on its fake bridge (module scripts do not load from file: addresses):
//   node tools/serve.mjs        then open the printed address, adding ?state=downloading etc.

import { startPageServer } from '../test/harness.mjs';

const server = await startPageServer();
console.log(server.url());
process.on('SIGINT', () => server.close().then(() => process.exit(0)));
