// Writes a version 6 composite signature made by another OpenPGP implementation, so the version 6
// packet reading and digest are checked against more than this project's own encoder. That
// implementation signs with ML-DSA-65+Ed25519 (algorithm 30) only; its Ed25519 half is what the
// test verifies. Run from a scratch folder that has @protontech/openpgp installed:
//   NODE_PATH=<scratch>/node_modules node generate_independent_v6.mjs <this data folder>
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(path.join(process.env.NODE_PATH ?? '.', 'x.js'));
const openpgp = await import(require.resolve('@protontech/openpgp'));
const out = process.argv[2];

const { privateKey, publicKey } = await openpgp.generateKey({
  type: 'pqc', config: { v6Keys: true }, format: 'object',
  userIDs: [{ name: 'Independent Signer', email: 'pq@example.invalid' }],
  date: new Date('2025-01-01T00:00:00Z'),
});
const data = Buffer.from('signed by another implementation\n');
const signature = await openpgp.sign({
  message: await openpgp.createMessage({ binary: data }), signingKeys: privateKey,
  detached: true, format: 'binary', date: new Date('2025-01-02T00:00:00Z'),
});
const check = await openpgp.verify({
  message: await openpgp.createMessage({ binary: data }), verificationKeys: publicKey,
  signature: await openpgp.readSignature({ binarySignature: signature }),
});
await check.signatures[0].verified;
fs.writeFileSync(path.join(out, 'independent_v6_data.txt'), data);
fs.writeFileSync(path.join(out, 'independent_v6.sig'), signature);
fs.writeFileSync(path.join(out, 'independent_v6_key.pgp'), publicKey.write());
