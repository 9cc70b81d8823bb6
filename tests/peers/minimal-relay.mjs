// The smallest relay that does the desktop relay's job, as the baseline of the relay
// benchmarks: mint a relay token, open the relay WebSocket, and for each "agent_job"
// spawn the tool, read its lines, JSON.parse each and send the text deltas and tool uses
// as "agent_event" frames, then "message_done" and "agent_done".
//
//   node minimal-relay.mjs API_BASE TOOL
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import WebSocket from 'ws';

const [base, tool] = process.argv.slice(2);
const minted = await (await fetch(`${base}/v1/assistant/agent-relay/token`, {
  method: 'POST',
  headers: { Authorization: 'Bearer bench', 'Content-Type': 'application/json' },
  body: JSON.stringify({ deviceId: 'bench-device' }),
})).json();
const record = minted.data ?? minted;
const ws = new WebSocket(base.replace(/^http/, 'ws') + record.ws_path, { headers: { 'X-Agent-Relay-Token': record.token } });
const frame = (obj) => ws.send(JSON.stringify({ ...obj, v: 1 }));

ws.on('message', (data) => {
  const msg = JSON.parse(data.toString('utf8'));
  if (msg.type !== 'agent_job') return;
  const jobId = msg.jobId;
  frame({ jobId, ts: Date.now(), type: 'job_accepted' });
  frame({ event: { kind: 'message_start' }, jobId, type: 'agent_event' });
  const child = spawn(tool, ['-p', msg.prompt, '--output-format', 'stream-json', '--verbose'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  lines.on('line', (line) => {
    let v;
    try { v = JSON.parse(line); } catch { return; }
    if (v.type !== 'assistant') return;
    for (const c of v.message?.content ?? []) {
      if (c.type === 'text' && c.text.trim()) frame({ event: { delta: c.text.trim(), kind: 'content_delta' }, jobId, type: 'agent_event' });
      else if (c.type === 'tool_use') frame({ event: { input: c.input, kind: 'tool_use', toolId: c.id, toolName: c.name }, jobId, type: 'agent_event' });
    }
  });
  child.on('close', () => {
    frame({ event: { kind: 'message_done' }, jobId, type: 'agent_event' });
    frame({ jobId, type: 'agent_done' });
  });
});
process.on('SIGTERM', () => process.exit(0));
