// The test model generator: half-precision rounding, the file's head and
// determinism (its digest goes into test catalogues). Whether a real server
// loads it and answers the fixed reply is tested against llama-server itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tinyGgufBytes, toHalfBits } from '../support/tiny-gguf.mjs';

test('half precision rounds to nearest, ties to even, with subnormals and overflow', () => {
  const cases = [
    [0, 0x0000], [-0, 0x8000], [1, 0x3c00], [-2, 0xc000], [0.1, 0x2e66],
    [65504, 0x7bff], [65520, 0x7c00], [Infinity, 0x7c00], [-Infinity, 0xfc00],
    [2 ** -24, 0x0001], [2 ** -26, 0x0000], [3 * 2 ** -25, 0x0002], [2 ** -14, 0x0400],
    [1 + 2 ** -11, 0x3c00], [1 + 3 * 2 ** -11, 0x3c02], [2047 / 1024 + 2 ** -11, 0x4000],
  ];
  for (const [value, bits] of cases) assert.equal(toHalfBits(value), bits, `${value}`);
  assert.equal(toHalfBits(NaN) & 0x7c00, 0x7c00);
  assert.notEqual(toHalfBits(NaN) & 0x3ff, 0);
});

test('the same options give the same bytes; the head counts tensors and metadata', () => {
  const a = tinyGgufBytes();
  assert.deepEqual(a, tinyGgufBytes());
  assert.notDeepEqual(a, tinyGgufBytes({ seed: 2 }));
  assert.equal(a.toString('latin1', 0, 4), 'GGUF');
  assert.equal(a.readUInt32LE(4), 3);
  assert.equal(a.readBigUInt64LE(8), 3n + 9n * 2n);
  assert.equal(a.readBigUInt64LE(16), 24n);
  assert.equal(a.length % 32, 0);
  const layers = tinyGgufBytes({ layers: 4, f16: true, mode: 'babble' });
  assert.equal(layers.readBigUInt64LE(8), 3n + 9n * 4n);
});

test('options that cannot make a model are refused', () => {
  for (const bad of [{ mode: 'echo' }, { reply: 'same same same' }, { heads: 3 }, { stopProb: 1 }, { layers: 0 }, { reply: ' ' }]) {
    assert.throws(() => tinyGgufBytes(bad), Error, JSON.stringify(bad));
  }
});
