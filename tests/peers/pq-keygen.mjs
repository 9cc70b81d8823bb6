// Key generation by an independent implementation of ML-KEM-768 and ML-DSA-65, for the
// cross-check tests. Reads lines "kem <128 hex chars>" (seed d || z) or "dsa <64 hex chars>"
// (seed xi) on standard input and answers each with one line
// "<sha256 of the public key> <sha256 of the secret key>" in lowercase hex. A malformed
// line is answered with "error <text>". Ends at the end of its input.
import { createHash } from 'node:crypto';
import { createInterface } from 'node:readline';
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const seedLengths = { kem: 64, dsa: 32 };

function answer(line) {
  const [alg, hex] = line.trim().split(/\s+/);
  const want = seedLengths[alg];
  if (!want || !hex || hex.length !== 2 * want || !/^[0-9a-f]+$/.test(hex)) return 'error bad request';
  const seed = Uint8Array.from(Buffer.from(hex, 'hex'));
  const keys = alg === 'kem' ? ml_kem768.keygen(seed) : ml_dsa65.keygen(seed);
  return `${sha256(keys.publicKey)} ${sha256(keys.secretKey)}`;
}

const out = [];
const rl = createInterface({ input: process.stdin, crlfDelay: Infinity });
rl.on('line', (line) => {
  if (line.trim() === '') return;
  out.push(answer(line));
  if (out.length >= 64) process.stdout.write(out.splice(0).join('\n') + '\n');
});
rl.on('close', () => {
  if (out.length) process.stdout.write(out.join('\n') + '\n');
});
