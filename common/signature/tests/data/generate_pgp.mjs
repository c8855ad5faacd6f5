// Writes the OpenPGP version 6 fixtures: a composite ML-DSA-87+Ed448 key with a subkey, and the
// subkey's signature over the main header of base.rpm (an unsigned package built here with rpmbuild).
// Run from a scratch folder that has @noble/post-quantum and openpgp installed:
//   NODE_PATH=<scratch>/node_modules node generate_pgp.mjs <this data folder>
// The packet encoder below is checked against openpgp's own version 6 Ed448 signatures first.
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(path.join(process.env.NODE_PATH ?? '.', 'x.js'));
const { ml_dsa87 } = await import(require.resolve('@noble/post-quantum/ml-dsa.js'));
const openpgp = await import(require.resolve('openpgp'));
const out = process.argv[2];

const be32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32BE(n >>> 0); return b; };
const packet = (tag, body) => {
  let len;
  if (body.length < 192) len = Buffer.from([body.length]);
  else if (body.length <= 8383) len = Buffer.from([((body.length - 192) >> 8) + 192, (body.length - 192) & 0xff]);
  else len = Buffer.concat([Buffer.from([255]), be32(body.length)]);
  return Buffer.concat([Buffer.from([0xc0 | tag]), len, body]);
};
const subpacket = (type, data) => Buffer.concat([Buffer.from([data.length + 1, type]), data]);
const hashNames = { 10: 'sha512', 14: 'sha3-512', 8: 'sha256' };
const saltSizes = { 10: 32, 14: 32, 8: 16 };

// Digest of a version 6 signature: salt, signed data, hashed part, trailer 06 FF len32.
function v6Digest(hashAlgo, salt, data, hashedPart) {
  return crypto.createHash(hashNames[hashAlgo])
    .update(salt).update(data).update(hashedPart)
    .update(Buffer.concat([Buffer.from([0x06, 0xff]), be32(hashedPart.length)]))
    .digest();
}

function parseV6Signature(body) {
  if (body[0] !== 6) throw new Error('not v6');
  const hashedLen = body.readUInt32BE(4);
  const hashedPart = body.subarray(0, 8 + hashedLen);
  let at = 8 + hashedLen;
  at += 4 + body.readUInt32BE(at);
  at += 2;
  const saltLen = body[at];
  const salt = body.subarray(at + 1, at + 1 + saltLen);
  return { type: body[1], algo: body[2], hashAlgo: body[3], hashedPart, salt, material: body.subarray(at + 1 + saltLen) };
}

function firstPacket(bytes) {
  const tag = bytes[0] & 0x3f;
  let len, at;
  if (bytes[1] < 192) { len = bytes[1]; at = 2; }
  else if (bytes[1] < 224) { len = ((bytes[1] - 192) << 8) + bytes[2] + 192; at = 3; }
  else { len = bytes.readUInt32BE(2); at = 6; }
  return { tag, body: bytes.subarray(at, at + len) };
}

// Cross-check: a version 6 Ed448 signature made by openpgp verifies with the digest above.
{
  const { privateKey } = await openpgp.generateKey({
    type: 'curve448', userIDs: [{ name: 'check' }], format: 'object', config: { v6Keys: true },
  });
  const data = Buffer.from('cross-check data');
  const message = await openpgp.createMessage({ binary: data });
  const sigBytes = Buffer.from(await openpgp.sign({ message, signingKeys: privateKey, detached: true, format: 'binary' }));
  const sig = parseV6Signature(firstPacket(sigBytes).body);
  const digest = v6Digest(sig.hashAlgo, sig.salt, data, sig.hashedPart);
  const keyMaterial = privateKey.toPublic().keyPacket.publicParams.A;
  const ed448 = crypto.createPublicKey({ key: { kty: 'OKP', crv: 'Ed448', x: Buffer.from(keyMaterial).toString('base64url') }, format: 'jwk' });
  if (sig.algo !== 28 || !crypto.verify(null, digest, ed448, sig.material)) throw new Error('v6 digest cross-check failed');
}

// Composite key material: Ed448 public key (57 bytes), then ML-DSA-87 public key (2592 bytes).
const created = 1767225600; // 2026-01-01T00:00:00Z
function compositeKey(label) {
  const ed = crypto.generateKeyPairSync('ed448');
  const edPublic = Buffer.from(ed.publicKey.export({ format: 'jwk' }).x, 'base64url');
  const pq = ml_dsa87.keygen(crypto.createHash('sha256').update(label).digest());
  const material = Buffer.concat([edPublic, Buffer.from(pq.publicKey)]);
  const body = Buffer.concat([Buffer.from([6]), be32(created), Buffer.from([31]), be32(material.length), material]);
  const hashInput = Buffer.concat([Buffer.from([0x9b]), be32(body.length), body]);
  const fingerprint = crypto.createHash('sha256').update(hashInput).digest();
  return { body, hashInput, fingerprint, ed: ed.privateKey, pq: pq.secretKey };
}

function compositeSignature(key, type, hashAlgo, data, extraHashed = []) {
  const hashed = Buffer.concat([
    subpacket(2, be32(created + 60)),
    subpacket(33, Buffer.concat([Buffer.from([6]), key.fingerprint])),
    ...extraHashed,
  ]);
  const hashedPart = Buffer.concat([Buffer.from([6, type, 31, hashAlgo]), be32(hashed.length), hashed]);
  const salt = crypto.randomBytes(saltSizes[hashAlgo]);
  const digest = v6Digest(hashAlgo, salt, data, hashedPart);
  const material = Buffer.concat([crypto.sign(null, digest, key.ed), Buffer.from(ml_dsa87.sign(digest, key.pq))]);
  const body = Buffer.concat([hashedPart, be32(0), digest.subarray(0, 2), Buffer.from([salt.length]), salt, material]);
  return packet(2, body);
}

const primary = compositeKey('ostrel test composite primary');
const sub = compositeKey('ostrel test composite subkey');
const keyBlock = Buffer.concat([
  packet(6, primary.body),
  compositeSignature(primary, 0x1f, 14, primary.hashInput, [subpacket(27, Buffer.from([0x03]))]),
  packet(14, sub.body),
  compositeSignature(primary, 0x18, 14, Buffer.concat([primary.hashInput, sub.hashInput]), [subpacket(27, Buffer.from([0x02]))]),
]);
const armor = (label, der) =>
  `-----BEGIN PGP ${label}-----\n\n${der.toString('base64').match(/.{1,64}/g).join('\n')}\n-----END PGP ${label}-----\n`;
fs.writeFileSync(path.join(out, 'composite_v6.asc'), armor('PUBLIC KEY BLOCK', keyBlock));

// An unsigned package with a payload digest, and the subkey's signatures over its main header.
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'rpmgen-'));
fs.writeFileSync(path.join(work, 'tiny.spec'), [
  'Name: tiny', 'Version: 1.0', 'Release: 1', 'Summary: test package', 'License: MIT', 'BuildArch: noarch',
  '%description', 'test package', '%install', 'mkdir -p %{buildroot}/opt/tiny',
  'echo firmware > %{buildroot}/opt/tiny/data.txt', '%files', '/opt/tiny/data.txt', '',
].join('\n'));
execFileSync('rpmbuild', ['-bb', '--define', `_topdir ${work}`, '--define', '_buildhost test',
  '--define', 'source_date_epoch_from_changelog 0', path.join(work, 'tiny.spec')], { stdio: 'ignore' });
const rpm = fs.readFileSync(path.join(work, 'RPMS/noarch/tiny-1.0-1.noarch.rpm'));
fs.rmSync(work, { recursive: true });
fs.writeFileSync(path.join(out, 'base.rpm'), rpm);
const headerSize = (at) => 16 + 16 * rpm.readUInt32BE(at + 8) + rpm.readUInt32BE(at + 12);
const mainStart = 96 + Math.ceil(headerSize(96) / 8) * 8;
const mainHeader = rpm.subarray(mainStart, mainStart + headerSize(mainStart));
fs.writeFileSync(path.join(out, 'base_header_v6.sig'), compositeSignature(sub, 0x00, 14, mainHeader));
fs.writeFileSync(path.join(out, 'base_header_v6_sha512.sig'), compositeSignature(primary, 0x00, 10, mainHeader));
