// Independent derivation of the identity fallback file's key: Argon2id (version 0x13,
// 19,456 KiB, 2 passes, 1 lane, 32 bytes) of a password over a salt.
//   node identity-file-key.mjs <password hex> <salt hex>   ->  key as lowercase hex
import { argon2id } from '@noble/hashes/argon2.js';

const [passwordHex, saltHex] = process.argv.slice(2);
if (passwordHex === undefined || saltHex === undefined) {
  process.stderr.write('usage: identity-file-key.mjs <password hex> <salt hex>\n');
  process.exit(2);
}
const key = argon2id(Buffer.from(passwordHex, 'hex'), Buffer.from(saltHex, 'hex'), {
  t: 2,
  m: 19456,
  p: 1,
  version: 0x13,
  dkLen: 32,
});
process.stdout.write(Buffer.from(key).toString('hex') + '\n');
