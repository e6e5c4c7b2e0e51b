// Drives `vurn --data-dir D mcp` with the published MCP SDK client: creates
// one reminder SECONDS from now with vurn_create_reminder, then lists the
// reminders with vurn_list_reminders. Prints one JSON line per tool call:
// {"tool", "isError", "content": [the parsed texts]}.
//
//   node tests/mcp/reminder_client.mjs D TEXT SECONDS
//
// VURN names the console program (default: build/test/apps/vurn).
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [dataDir, text, seconds] = process.argv.slice(2);
if (!dataDir || !text || !seconds) {
  console.error('usage: node reminder_client.mjs DATA_DIR TEXT SECONDS');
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
const client = new Client({ name: 'vurn-reminder-test', version: '1.0.0' });
await client.connect(transport);

function report(tool, result) {
  const content = result.content.map((part) => {
    try {
      return JSON.parse(part.text);
    } catch {
      return part.text;
    }
  });
  console.log(JSON.stringify({ tool, isError: result.isError === true, content }));
}

const at = Date.now() + Number(seconds) * 1000;
report('vurn_create_reminder', await client.callTool({ name: 'vurn_create_reminder', arguments: { text, at } }));
report('vurn_list_reminders', await client.callTool({ name: 'vurn_list_reminders', arguments: {} }));
await client.close();
