// Writes the ML-DSA-87 vectors, the test keys and the dual-signed compsig/fwpkg fixtures.
// Run from a scratch folder that has @noble/post-quantum installed:
//   NODE_PATH=<scratch>/node_modules node generate_vectors.mjs <this data folder>
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(path.join(process.env.NODE_PATH ?? '.', 'x.js'));
const { ml_dsa87 } = await import(require.resolve('@noble/post-quantum/ml-dsa.js'));

const out = process.argv[2];
const hex = (b) => Buffer.from(b).toString('hex');
const seedOf = (label) => crypto.createHash('sha256').update(label).digest();

// ML-DSA-87 key pair from a fixed seed; public key as SubjectPublicKeyInfo.
const { publicKey, secretKey } = ml_dsa87.keygen(seedOf('ostrel test ml-dsa-87 key'));
const spki = Buffer.concat([
  Buffer.from('30820a32300b0609608648016503040313' + '03820a2100', 'hex'),
  Buffer.from(publicKey),
]);
const pem = (label, der) =>
  `-----BEGIN ${label}-----\n${der.toString('base64').match(/.{1,64}/g).join('\n')}\n-----END ${label}-----\n`;
fs.writeFileSync(path.join(out, 'keys/mldsa_morva5_public_key.pem'), pem('PUBLIC KEY', spki));

// Plain vectors: message and signature (pure, empty context).
const messages = [
  ['empty', Buffer.alloc(0)],
  ['short', Buffer.from('firmware component')],
  ['pattern4k', Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7 + 3) & 0xff))],
];
let text = `pk ${hex(publicKey)}\n`;
for (const [name, msg] of messages) {
  const sig = ml_dsa87.sign(msg, secretKey);
  if (!ml_dsa87.verify(sig, msg, publicKey)) throw new Error('self-check failed');
  text += `${name} ${hex(msg)} ${hex(sig)}\n`;
}
fs.writeFileSync(path.join(out, 'mldsa87_vectors.txt'), text);

// RSA test keys of the three families (2048 bits keeps the tests quick).
const rsa = {};
for (const family of ['nand', 'sph', 'gnh']) {
  const { privateKey, publicKey: pub } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
  rsa[family] = privateKey;
  let body = pub.export({ type: 'spki', format: 'pem' });
  // The real NAND file carries a certificate request after the key; only the first block counts.
  if (family === 'nand') body += '-----BEGIN CERTIFICATE REQUEST-----\nAAAA\n-----END CERTIFICATE REQUEST-----\n';
  fs.writeFileSync(path.join(out, `keys/${family}_public_key.pem`), body);
  fs.writeFileSync(path.join(out, `${family}_private_key.pem`), privateKey.export({ type: 'pkcs8', format: 'pem' }));
}

const wrap = (b64) => b64.match(/.{1,76}/g).join('\n');
const fingerprintText = (rsaSig, mldsaSig) =>
  `Key: RSA-4096 NAND\nSignature: ${wrap(rsaSig.toString('base64'))}\nFingerprint Length: ${rsaSig.length}\n` +
  `Key: MLDSA-87 NAND\nSignature: ${wrap(Buffer.from(mldsaSig).toString('base64'))}\n` +
  `Fingerprint Length: ${mldsaSig.length}\n`;

// Dual-signed compsig: the signed message is the header from QXIMAGE on, then the component.
const component = Buffer.from(Array.from({ length: 5000 }, (_, i) => (i * 31 + 11) & 0xff));
const header = Buffer.from('QXIMAGE\x00\x01image header bytes\n');
const signed = Buffer.concat([header, component]);
fs.writeFileSync(path.join(out, 'dual.zip'), component);
fs.writeFileSync(
  path.join(out, 'dual.compsig'),
  Buffer.concat([
    Buffer.from(fingerprintText(crypto.sign('sha384', signed, rsa.nand), ml_dsa87.sign(signed, secretKey))),
    header,
  ]),
);

// Dual-signed fwpkg: fingerprint text, QXIMAGE header, end marker plus six bytes, payload.
const fwHeader = Buffer.from('QXIMAGE fwpkg header\nEnd QX Signed File Fingerprint\x00\x00\x00\x00\r\n');
const payload = Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 13 + 5) & 0xff));
const fwSigned = Buffer.concat([fwHeader, payload]);
fs.writeFileSync(
  path.join(out, 'dual.fwpkg'),
  Buffer.concat([
    Buffer.from(fingerprintText(crypto.sign('sha384', fwSigned, rsa.nand), ml_dsa87.sign(fwSigned, secretKey))),
    fwHeader,
    payload,
  ]),
);
