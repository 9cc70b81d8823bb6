// scripts/bench-summary.mjs on a fixed set of results: figures printed by a program and named
// in a declaration file, each beside its baseline with the ratio and the goal's verdict; a
// wildcard takes the largest match; a figure whose benchmark did not run is "not measured".
//   node bench_summary_test.mjs <checkout>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const checkout = process.argv[2];
const root = mkdtempSync(join(tmpdir(), 'kf-bench-summary-'));
try {
  const results = join(root, 'results');
  const declarations = join(root, 'bench');
  mkdirSync(results);
  mkdirSync(declarations);
  writeFileSync(join(results, 'bench_a.json'), JSON.stringify({ benchmarks: [
    { name: 'BM_fast/real_time', real_time: 2, time_unit: 'ms', bytes_per_second: 4e8 },
    { name: 'BM_plain/real_time', real_time: 40, time_unit: 'ms', bytes_per_second: 2e7 },
    { name: 'BM_hostile/a', real_time: 30, time_unit: 'ms' },
    { name: 'BM_hostile/b', real_time: 120, time_unit: 'ms' },
    { name: 'BM_failed', real_time: 1, time_unit: 'ms', error_occurred: true },
  ] }));
  writeFileSync(join(results, 'bench_b.out'),
    'SUMMARY b.latency 12.50 - <=1000 ms\nSUMMARY b.cancel - - <=1000 ms\nSUMMARY b.flood 3.00 1.50 - s\n');
  writeFileSync(join(declarations, 'a.summary'), [
    '# comment line',
    'SUMMARY a.throughput bench_a:BM_fast/*#bytes_per_second/1e6 bench_a:BM_plain/*#bytes_per_second/1e6 >=100,x>=10 MB/s',
    'SUMMARY a.hostile_max bench_a:BM_hostile/* bench_a:BM_hostile/a <=100 ms',
    'SUMMARY a.failed bench_a:BM_failed - - ms',
    'SUMMARY a.absent bench_gone:BM_x - <=1 ms',
  ].join('\n'));

  const run = spawnSync(process.execPath, [join(checkout, 'scripts/bench-summary.mjs'), results, declarations],
                        { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const rows = run.stdout.trim().split('\n').map((l) => l.trim().split(/\s{2,}/));
  assert.match(run.stdout, /^== summary: each figure beside its baseline/);
  assert.deepEqual(rows.slice(1, -1), [
    ['figure', 'value', 'baseline', 'ratio', 'goal'],
    ['b.latency', '12.5 ms', '-', '-', '<=1000 ms', 'met'],
    ['b.cancel', '-', '-', '-', '<=1000 ms', 'MISSED'],
    ['b.flood', '3 s', '1.5 s', '2x', '-'],
    ['a.throughput', '400 MB/s', '20 MB/s', '20x', '>=100 MB/s, ratio >=10', 'met'],
    ['a.hostile_max', '120 ms', '30 ms', '4x', '<=100 ms', 'MISSED'],
    ['a.failed', 'no figure', '-', '-', '-', 'not measured'],
    ['a.absent', 'no figure', '-', '-', '<=1 ms', 'not measured'],
  ]);
  assert.equal(rows.at(-1).join('  '), '2 goal(s) missed; 2 figure(s) not measured (their benchmark was skipped or failed)');
  console.log('ok bench summary');
} finally {
  rmSync(root, { recursive: true, force: true });
}
