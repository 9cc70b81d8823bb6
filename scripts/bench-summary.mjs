// The one summary at the end of `make bench`: each figure beside its baseline, their ratio
// and the goal the figure is held to (docs/benchmarks.md says how a benchmark adds its lines).
//
//   node scripts/bench-summary.mjs <results dir> <declarations dir>
//
// <results dir> holds, per benchmark program that ran, <program>.out (what it printed) and,
// for a Google Benchmark program, <program>.json (its results); <declarations dir> holds the
// *.summary files. Every line of the form
//
//   SUMMARY <name> <value> <baseline> <goal> <unit...>
//
// is one figure: printed by a program, or written in a *.summary file, where <value> and
// <baseline> may also name a Google Benchmark result (program:benchmark[#field][/divisor]).
// Prints the table on standard output; always ends with status 0 (a missed goal is shown,
// the benchmarks' own failures are reported by run-benches).
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';

const [resultsDir, declarationsDir] = process.argv.slice(2);
if (!resultsDir || !declarationsDir) {
  console.error('usage: node bench-summary.mjs <results dir> <declarations dir>');
  process.exit(2);
}

const listing = (dir, suffix) => (existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith(suffix)).sort() : []);

// Google Benchmark results by program, each a map from benchmark name to its JSON record. An
// aggregate (repetitions) is named as the console shows it: <name>_median, <name>_mean, ...
const results = new Map();
for (const file of listing(resultsDir, '.json')) {
  try {
    const runs = new Map();
    for (const b of JSON.parse(readFileSync(join(resultsDir, file), 'utf8')).benchmarks ?? []) runs.set(b.name, b);
    results.set(file.slice(0, -'.json'.length), runs);
  } catch {
    // A program that ended before it wrote its results leaves no figures.
  }
}

const wildcard = (pattern) => new RegExp(`^${pattern.replace(/[.+?^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*')}$`);

// A number, "-", or a reference program:benchmark[#field][/divisor]; a "*" in the benchmark
// name takes the largest figure among the matches (for "every one within" goals). The field
// is real_time by default (in the benchmark's own time unit); any field of the record can be
// named (cpu_time, bytes_per_second, items_per_second, a counter). Undefined when missing.
function figure(text) {
  if (text === '-') return null;
  if (/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(text)) return Number(text);
  const m = /^([^:]+):([^#]+?)(?:#([A-Za-z_][\w]*))?(?:\/([\d.eE+]+))?$/.exec(text);
  if (!m) return undefined;
  const [, program, benchmark, field = 'real_time', divisor = '1'] = m;
  const runs = results.get(program);
  if (!runs) return undefined;
  const pick = benchmark.includes('*') ? [...runs.keys()].filter((n) => wildcard(benchmark).test(n)) : [benchmark];
  const values = pick.map((n) => runs.get(n)).filter((r) => r && !r.error_occurred && typeof r[field] === 'number')
    .map((r) => r[field] / Number(divisor));
  return values.length ? Math.max(...values) : undefined;
}

// One goal: <=N or >=N on the figure, x<=N or x>=N on figure / baseline; several joined by ",".
function meets(goal, value, ratio) {
  return goal.split(',').every((g) => {
    const m = /^(x?)(<=|>=)([\d.eE+-]+)$/.exec(g);
    if (!m) return false;
    const subject = m[1] ? ratio : value;
    if (subject === null || subject === undefined) return false;
    return m[2] === '<=' ? subject <= Number(m[3]) : subject >= Number(m[3]);
  });
}

const rows = [];
const summaryLine = /^SUMMARY\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s*(.*)$/;
function take(line, where) {
  const m = summaryLine.exec(line.trim());
  if (!m) return;
  const [, name, valueText, baselineText, goal, unit] = m;
  rows.push({ name, value: figure(valueText), baseline: figure(baselineText), goal, unit: unit.trim(), where });
}
for (const file of listing(resultsDir, '.out')) {
  for (const line of readFileSync(join(resultsDir, file), 'utf8').split('\n')) take(line, file);
}
for (const file of listing(declarationsDir, '.summary')) {
  for (const line of readFileSync(join(declarationsDir, file), 'utf8').split('\n')) {
    if (!line.trim().startsWith('#')) take(line, file);
  }
}

// Three significant digits (whole numbers from 100 up), an exponent only for the extremes.
function show(x) {
  if (x === null) return '-';
  if (x === undefined) return 'no figure';
  const a = Math.abs(x);
  if (a === 0) return '0';
  if (a < 0.001 || a >= 1e7) return x.toExponential(2);
  if (a >= 100) return x.toFixed(0);
  return String(Number(x.toPrecision(3)));
}

const table = [['figure', 'value', 'baseline', 'ratio', 'goal', '']];
let missed = 0;
let missing = 0;
for (const r of rows) {
  const ratio = r.value != null && r.baseline != null && r.baseline !== 0 ? r.value / r.baseline : null;
  const unit = r.unit ? ` ${r.unit}` : '';
  let verdict = '';
  if (r.value === undefined || r.baseline === undefined) {
    verdict = 'not measured';
    missing++;
  } else if (r.goal !== '-') {
    verdict = meets(r.goal, r.value, ratio) ? 'met' : 'MISSED';
    if (verdict === 'MISSED') missed++;
  }
  const goal = r.goal === '-' ? '-' : r.goal.split(',').map((g) => (g.startsWith('x') ? `ratio ${g.slice(1)}` : `${g}${unit}`)).join(', ');
  table.push([r.name, r.value == null ? show(r.value) : show(r.value) + unit,
              r.baseline == null ? show(r.baseline) : show(r.baseline) + unit,
              ratio === null ? '-' : `${show(ratio)}x`, goal, verdict]);
}

console.log('== summary: each figure beside its baseline (figure / baseline = ratio) and the goal it is held to');
if (rows.length === 0) {
  console.log('(no figures: no benchmark printed SUMMARY lines and no *.summary declaration found a result)');
} else {
  const widths = table[0].map((_, i) => Math.max(...table.map((row) => row[i].length)));
  for (const row of table) console.log(row.map((c, i) => c.padEnd(widths[i])).join('  ').trimEnd());
  const notes = [];
  if (missed) notes.push(`${missed} goal(s) missed`);
  if (missing) notes.push(`${missing} figure(s) not measured (their benchmark was skipped or failed)`);
  console.log(notes.length ? notes.join('; ') : 'every goal met');
}
