#!/usr/bin/env node
// A stand-in AI tool for the relay benchmarks, called as the Claude tool is
// (-p PROMPT --output-format stream-json --verbose). It writes Claude stream-json lines:
//   rate:N:COUNT     COUNT text lines at N lines a second, each text "T<ms> ..." with the
//                    time the line was written (ms since the epoch, fractional)
//   lines:COUNT:B    COUNT text lines of about B bytes, as fast as the pipe takes them
//   tooluse:MEMBERS  tool_use lines whose input has MEMBERS members, forever
//   text             text lines of 1000 characters, forever
//   stderr:COUNT:B   one text line, then COUNT standard-error lines of B bytes, and exits 1
// then a result line (for the finite ones) and exits.
const prompt = process.argv[process.argv.indexOf('-p') + 1] ?? '';
const now = () => performance.timeOrigin + performance.now();
const text = (t) => JSON.stringify({ type: 'assistant', message: { role: 'assistant', content: [{ type: 'text', text: t }] } }) + '\n';

function write(line) {
  return process.stdout.write(line) ? Promise.resolve() : new Promise((r) => process.stdout.once('drain', r));
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
  const [mode, a, b] = prompt.split(':');
  if (mode === 'rate') {
    const perSecond = Number(a);
    const count = Number(b);
    const start = now();
    for (let i = 0; i < count; i++) {
      const due = start + (i * 1000) / perSecond;
      const wait = due - now();
      if (wait > 1) await sleep(wait);
      await write(text(`T${now().toFixed(3)} line ${i}`));
    }
  } else if (mode === 'lines') {
    const count = Number(a);
    const pad = 'x'.repeat(Math.max(0, Number(b) - 80));
    for (let i = 0; i < count; i++) await write(text(`line ${i} ${pad}`));
  } else if (mode === 'tooluse') {
    const input = {};
    for (let i = 0; i < Number(a); i++) input[`k${i}`] = i;
    const line = JSON.stringify({ type: 'assistant', message: { role: 'assistant', content: [{ type: 'tool_use', id: 'tu', name: 'Edit', input }] } }) + '\n';
    for (;;) await write(line);
  } else if (mode === 'stderr') {
    await write(text('failing soon'));
    const line = 'e'.repeat(Number(b)) + '\n';
    for (let i = 0; i < Number(a); i++) {
      await new Promise((r) => (process.stderr.write(line) ? r() : process.stderr.once('drain', r)));
    }
    process.exitCode = 1;
    return;
  } else if (mode === 'text') {
    const line = text('a'.repeat(1000));
    for (;;) await write(line);
  }
  await write(JSON.stringify({ type: 'result', subtype: 'success', result: 'done' }) + '\n');
}
main();
