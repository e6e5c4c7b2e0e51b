// Asks `vurn --data-dir D mcp` for vurn_presence_status through the published
// MCP SDK client over stdio and prints the tool's answer as one JSON line
// ({"isError": ..., "value": the parsed text}).
//
//   node tests/mcp/presence_client.mjs D
//
// VURN names the console program (default: build/test/apps/vurn).
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [dataDir] = process.argv.slice(2);
if (!dataDir) {
  console.error('usage: node presence_client.mjs DATA_DIR');
  process.exit(2);
}
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const vurn = process.env.VURN ?? path.join(root, 'build/test/apps/vurn');
const transport = new StdioClientTransport({
  command: vurn,
  args: ['--data-dir', dataDir, 'mcp'],
  env: { ...process.env },
  stderr: 'inherit',
});
const client = new Client({ name: 'vurn-presence-demo', version: '1.0.0' });
await client.connect(transport);
const { tools } = await client.listTools();
const listed = tools.some((tool) => tool.name === 'vurn_presence_status');
const answer = await client.callTool({ name: 'vurn_presence_status', arguments: {} });
let value = answer.content?.[0]?.text;
try { value = JSON.parse(value); } catch { /* keep the text */ }
console.log(JSON.stringify({ listed, isError: answer.isError === true, value }));
await client.close();
