// Drives `vurn --data-dir D mcp` with the published MCP SDK client over
// stdio: initialise, list the tools, speak one text, close.
//
//   node tests/mcp/sdk_client.mjs D [TEXT]
//
// VURN names the console program (default: build/test/apps/vurn). Prints
// one line per step; exits 1 at the first failed check.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [dataDir, text = 'The SDK client says hello.'] = process.argv.slice(2);
if (!dataDir) {
  console.error('usage: node sdk_client.mjs DATA_DIR [TEXT]');
  process.exit(2);
}
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const vurn = process.env.VURN ?? path.join(root, 'build/test/apps/vurn');

function check(name, ok, detail) {
  console.log(`${ok ? 'PASS' : 'FAIL'} ${name}${ok ? '' : `: ${JSON.stringify(detail)}`}`);
  if (!ok) process.exit(1);
}

const transport = new StdioClientTransport({
  command: vurn,
  args: ['--data-dir', dataDir, 'mcp'],
  env: { ...process.env },
  stderr: 'inherit',
});
// The client hands the negotiated version to transports that take it.
let negotiated;
transport.setProtocolVersion = (version) => { negotiated = version; };

const client = new Client({ name: 'vurn-sdk-test', version: '1.0.0' });
await client.connect(transport);
check('protocol 2024-11-05', negotiated === '2024-11-05', negotiated);
check('server vurn-desktop', client.getServerVersion()?.name === 'vurn-desktop', client.getServerVersion());
await client.ping();
check('ping', true);

const { tools } = await client.listTools();
const names = tools.map((tool) => tool.name);
check('tools include vurn_speak', names.includes('vurn_speak'), names);
const speakTool = tools.find((tool) => tool.name === 'vurn_speak');
check('vurn_speak requires text', JSON.stringify(speakTool.inputSchema.required) === '["text"]', speakTool.inputSchema);

const spoken = await client.callTool({ name: 'vurn_speak', arguments: { text, project: 'sdk-test' } });
const answer = JSON.parse(spoken.content[0].text);
check('vurn_speak accepted', spoken.isError === false && answer.accepted === true, spoken);

const refused = await client.callTool({ name: 'vurn_speak', arguments: { text: '  ' } });
check('blank text refused', refused.isError === true && JSON.parse(refused.content[0].text).error === 'text is required',
  refused);

// The server ends by itself, with success, once its standard input closes
// (the transport's own process handle, the only view of its exit status).
const child = transport._process;
await client.close();
check('server exited with status 0 on end of input', child?.exitCode === 0, child?.exitCode);
