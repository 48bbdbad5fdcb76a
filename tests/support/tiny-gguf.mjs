// Writes a tiny, valid llama-architecture GGUF model for tests that need a
// real model server. The weights are small noise plus a hand-set "bigram"
// path, so that llama.cpp runs the whole graph (attention, SwiGLU, RMSNorm,
// RoPE) while the output stays under control:
//
//   chain  (default) whatever the prompt, the answer is exactly the reply
//          sentence, then the end-of-turn token (finish_reason "stop").
//   babble a random walk over the reply's words, ending with a chance of
//          about stopProb per token; more layers make it slower.
//
// The vocabulary is SentencePiece-style with byte fallback, so any UTF-8
// prompt tokenizes; the ChatML tokens and template are in the metadata.
// The same options always give the same bytes.
//
//   node tests/support/tiny-gguf.mjs OUT.gguf [--mode chain|babble] [--reply TEXT]
//        [--seed N] [--layers N] [--embd N] [--ff N] [--heads N] [--kv-heads N]
//        [--ctx N] [--noise X] [--stop-prob X] [--f16] [--name NAME]
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { createHash } from 'node:crypto';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

export const TINY_REPLY = 'Hello! This is a tiny test model. It answers every question with one fixed reply.';

export const TINY_DEFAULTS = Object.freeze({
  mode: 'chain',
  reply: TINY_REPLY,
  seed: 1,
  layers: 2,
  embd: 64,
  ff: 128,
  heads: 4,
  kvHeads: 2,
  ctx: 4096,
  noise: 0.02,
  stopProb: 0.05,
  f16: false,
  name: 'tiny-test-model',
});

const CHATML =
  "{% for message in messages %}" +
  "{{'<|im_start|>' + message['role'] + '\\n' + message['content'] + '<|im_end|>' + '\\n'}}" +
  "{% endfor %}" +
  "{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}";

// GGUF value types and tensor types.
const U32 = 4, I32 = 5, F32 = 6, BOOL = 7, STR = 8, ARR = 9;
const GGML_F32 = 0, GGML_F16 = 1;
const ALIGN = 32;
// SentencePiece token types.
const T_NORMAL = 1, T_UNKNOWN = 2, T_CONTROL = 3, T_BYTE = 6;
const SPACE = '\u2581';

// Deterministic random numbers: mulberry32 and Box-Muller.
function randomSource(seed) {
  let a = seed >>> 0;
  const uniform = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    gauss(mean, std) {
      const u = 1 - uniform();
      return mean + std * Math.sqrt(-2 * Math.log(u)) * Math.cos(2 * Math.PI * uniform());
    },
  };
}

// Nearest half-precision bits of a number (ties to even).
const f32 = new Float32Array(1);
const f32bits = new Uint32Array(f32.buffer);
export function toHalfBits(value) {
  f32[0] = value;
  const x = f32bits[0];
  const sign = (x >>> 16) & 0x8000;
  const exp = (x >>> 23) & 0xff;
  let mant = x & 0x7fffff;
  if (exp === 0xff) return sign | 0x7c00 | (mant ? 0x200 : 0);
  let e = exp - 127 + 15;
  if (e >= 0x1f) return sign | 0x7c00;
  if (e <= 0) {
    if (e < -10) return sign;
    mant |= 0x800000;
    const shift = 14 - e;
    let half = mant >>> shift;
    const rest = mant & ((1 << shift) - 1);
    const halfway = 1 << (shift - 1);
    if (rest > halfway || (rest === halfway && (half & 1))) half += 1;
    return sign | half;
  }
  let half = (e << 10) | (mant >>> 13);
  const rest = mant & 0x1fff;
  if (rest > 0x1000 || (rest === 0x1000 && (half & 1))) half += 1;  // may carry into the exponent: still right
  return sign | half;
}

class Writer {
  constructor() {
    this.parts = [];
    this.length = 0;
  }
  bytes(buf) {
    this.parts.push(buf);
    this.length += buf.length;
  }
  u32(v) { const b = Buffer.alloc(4); b.writeUInt32LE(v); this.bytes(b); }
  i32(v) { const b = Buffer.alloc(4); b.writeInt32LE(v); this.bytes(b); }
  u64(v) { const b = Buffer.alloc(8); b.writeBigUInt64LE(BigInt(v)); this.bytes(b); }
  f32(v) { const b = Buffer.alloc(4); b.writeFloatLE(v); this.bytes(b); }
  str(s) { const b = Buffer.from(s, 'utf8'); this.u64(b.length); this.bytes(b); }
  pad(to) { const n = (to - (this.length % to)) % to; if (n) this.bytes(Buffer.alloc(n)); }
  buffer() { return Buffer.concat(this.parts, this.length); }
}

function writeKv(w, key, type, value) {
  w.str(key);
  w.u32(type);
  switch (type) {
    case STR: w.str(value); break;
    case U32: w.u32(value); break;
    case I32: w.i32(value); break;
    case F32: w.f32(value); break;
    case BOOL: w.bytes(Buffer.from([value ? 1 : 0])); break;
    case ARR: {
      const [etype, items] = value;
      w.u32(etype);
      w.u64(items.length);
      const put = { [STR]: (x) => w.str(x), [F32]: (x) => w.f32(x), [I32]: (x) => w.i32(x), [U32]: (x) => w.u32(x) }[etype];
      for (const x of items) put(x);
      break;
    }
    default: throw new Error(`unknown value type ${type}`);
  }
}

function buildVocab(words) {
  const tokens = [], scores = [], types = [];
  const add = (t, s, ty) => { tokens.push(t); scores.push(s); types.push(ty); return tokens.length - 1; };
  add('<unk>', 0, T_UNKNOWN);
  const bos = add('<s>', 0, T_CONTROL);
  add('</s>', 0, T_CONTROL);
  add('<|im_start|>', 0, T_CONTROL);
  const eot = add('<|im_end|>', 0, T_CONTROL);
  for (let b = 0; b < 256; b++) add(`<0x${b.toString(16).toUpperCase().padStart(2, '0')}>`, 0, T_BYTE);
  // printable ASCII and the space piece, so prompts are not all bytes
  for (let c = 33; c < 127; c++) add(String.fromCharCode(c), -1000, T_NORMAL);
  add(SPACE, -1000, T_NORMAL);
  for (const w of words) if (!tokens.includes(w)) add(w, -[...w].length, T_NORMAL);
  return { tokens, scores, types, bos, eot };
}

function checkOptions(o) {
  if (o.mode !== 'chain' && o.mode !== 'babble') throw new Error(`mode must be chain or babble, not ${o.mode}`);
  for (const k of ['seed', 'layers', 'embd', 'ff', 'heads', 'kvHeads', 'ctx']) {
    if (!Number.isInteger(o[k]) || o[k] < (k === 'seed' ? 0 : 1)) throw new Error(`${k} must be a positive integer`);
  }
  if (o.embd % o.heads !== 0 || o.heads % o.kvHeads !== 0) throw new Error('embd must divide by heads, heads by kvHeads');
  if (!(o.stopProb > 0 && o.stopProb < 1)) throw new Error('stopProb must be between 0 and 1');
  if (typeof o.reply !== 'string' || !o.reply.trim()) throw new Error('reply must hold at least one word');
}

// The model's bytes for the given options (see TINY_DEFAULTS).
export function tinyGgufBytes(options = {}) {
  const o = { ...TINY_DEFAULTS, ...options };
  checkOptions(o);
  const rnd = randomSource(o.seed);

  // Reply words become SentencePiece pieces ("▁" marks a leading space); the
  // first has none, so the answer starts without a blank.
  const raw = o.reply.split(/\s+/).filter(Boolean);
  const words = [raw[0], ...raw.slice(1).map((w) => SPACE + w)];
  const { tokens, scores, types, bos, eot } = buildVocab(words);
  const index = new Map(tokens.map((t, i) => [t, i]));
  const V = tokens.length, E = o.embd;

  const wordIds = [...new Set(words)].map((w) => index.get(w));
  const nState = wordIds.length;
  const D_OTHER = nState, D_BIAS = nState + 1;
  if (D_BIAS >= E) throw new Error(`too many distinct reply words for embd ${E}`);
  const stateDim = new Map(wordIds.map((t, k) => [t, k]));
  const norm = Math.sqrt(E / 2);  // the two unit dimensions after RMSNorm

  // Bigram table: logits[next] = norm * (out[next][dim(cur)] + out[next][BIAS]).
  const out = Array.from({ length: V }, () => new Float64Array(E));
  const emb = Array.from({ length: V }, () => new Float64Array(E));
  for (let t = 0; t < V; t++) {
    emb[t][stateDim.has(t) ? stateDim.get(t) : D_OTHER] = 1;
    emb[t][D_BIAS] = 1;
  }
  // every token but the word tokens is pushed down by the bias dimension
  for (let j = 0; j < V; j++) out[j][D_BIAS] = stateDim.has(j) ? 0 : -6;
  if (o.mode === 'chain') {
    const seq = words.map((w) => index.get(w));
    if (new Set(seq).size !== seq.length) throw new Error('chain mode needs distinct words in the reply');
    out[seq[0]][D_OTHER] = 6;  // any other token -> the first word
    for (let i = 0; i + 1 < seq.length; i++) out[seq[i + 1]][stateDim.get(seq[i])] = 6;
    out[eot][stateDim.get(seq[seq.length - 1])] = 12;  // the last word -> <|im_end|>
  } else {
    const stopLogit = Math.log((o.stopProb * nState) / (1 - o.stopProb));
    for (const dim of [...stateDim.values(), D_OTHER]) for (const j of wordIds) out[j][dim] = rnd.gauss(0, 0.15);
    // after a word, <|im_end|> gets about the log of the stop odds: cancel its -6 bias, then add that
    for (const dim of stateDim.values()) out[eot][dim] = 6 + stopLogit / norm;
  }
  // small noise everywhere keeps the whole graph live
  for (const row of emb) for (let i = 0; i < E; i++) row[i] += rnd.gauss(0, o.noise);

  const headDim = E / o.heads;
  const kvE = headDim * o.kvHeads;
  const mat = (rows, cols, std) => Float64Array.from({ length: rows * cols }, () => rnd.gauss(0, std));
  const ones = (n) => new Float64Array(n).fill(1);
  const flat = (rows) => { const a = new Float64Array(rows.length * E); rows.forEach((r, i) => a.set(r, i * E)); return a; };

  const tensors = [['token_embd.weight', [E, V], flat(emb)]];
  for (let L = 0; L < o.layers; L++) {
    const p = `blk.${L}.`;
    tensors.push(
      [p + 'attn_norm.weight', [E], ones(E)],
      [p + 'attn_q.weight', [E, E], mat(E, E, o.noise * 10)],
      [p + 'attn_k.weight', [E, kvE], mat(kvE, E, o.noise * 10)],
      [p + 'attn_v.weight', [E, kvE], mat(kvE, E, o.noise)],
      [p + 'attn_output.weight', [E, E], mat(E, E, o.noise)],
      [p + 'ffn_norm.weight', [E], ones(E)],
      [p + 'ffn_gate.weight', [E, o.ff], mat(o.ff, E, o.noise * 10)],
      [p + 'ffn_up.weight', [E, o.ff], mat(o.ff, E, o.noise)],
      [p + 'ffn_down.weight', [o.ff, E], mat(E, o.ff, o.noise)],
    );
  }
  tensors.push(['output_norm.weight', [E], ones(E)], ['output.weight', [E, V], flat(out)]);

  const meta = [
    ['general.architecture', STR, 'llama'],
    ['general.name', STR, o.name],
    ['general.file_type', U32, o.f16 ? 1 : 0],
    ['llama.context_length', U32, o.ctx],
    ['llama.embedding_length', U32, E],
    ['llama.block_count', U32, o.layers],
    ['llama.feed_forward_length', U32, o.ff],
    ['llama.attention.head_count', U32, o.heads],
    ['llama.attention.head_count_kv', U32, o.kvHeads],
    ['llama.attention.layer_norm_rms_epsilon', F32, 1e-5],
    ['llama.rope.dimension_count', U32, headDim],
    ['llama.rope.freq_base', F32, 10000],
    ['llama.vocab_size', U32, V],
    ['tokenizer.ggml.model', STR, 'llama'],
    ['tokenizer.ggml.tokens', ARR, [STR, tokens]],
    ['tokenizer.ggml.scores', ARR, [F32, scores]],
    ['tokenizer.ggml.token_type', ARR, [I32, types]],
    ['tokenizer.ggml.bos_token_id', U32, bos],
    ['tokenizer.ggml.eos_token_id', U32, eot],
    ['tokenizer.ggml.unknown_token_id', U32, 0],
    ['tokenizer.ggml.padding_token_id', U32, 0],
    ['tokenizer.ggml.add_bos_token', BOOL, true],
    ['tokenizer.ggml.add_eos_token', BOOL, false],
    ['tokenizer.chat_template', STR, CHATML],
  ];

  const blobs = tensors.map(([name, ne, data]) => {
    const count = ne.reduce((a, b) => a * b, 1);
    if (data.length !== count) throw new Error(`${name}: ${data.length} values for ${count}`);
    const half = o.f16 && ne.length === 2;
    const blob = Buffer.alloc(count * (half ? 2 : 4));
    for (let i = 0; i < count; i++) {
      if (half) blob.writeUInt16LE(toHalfBits(data[i]), i * 2);
      else blob.writeFloatLE(data[i], i * 4);
    }
    return { name, ne, type: half ? GGML_F16 : GGML_F32, blob };
  });

  const w = new Writer();
  w.bytes(Buffer.from('GGUF'));
  w.u32(3);
  w.u64(tensors.length);
  w.u64(meta.length);
  for (const [key, type, value] of meta) writeKv(w, key, type, value);
  let offset = 0;
  for (const t of blobs) {
    w.str(t.name);
    w.u32(t.ne.length);
    for (const n of t.ne) w.u64(n);
    w.u32(t.type);
    w.u64(offset);
    offset += t.blob.length + ((ALIGN - (t.blob.length % ALIGN)) % ALIGN);
  }
  w.pad(ALIGN);
  for (const t of blobs) {
    w.bytes(t.blob);
    w.pad(ALIGN);
  }
  return w.buffer();
}

// Writes the model to `path` (making its folder when needed); answers its
// size and SHA-256 (lowercase hex).
export function writeTinyGguf(path, options = {}) {
  const bytes = tinyGgufBytes(options);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
  return { path, bytes: bytes.length, sha256: createHash('sha256').update(bytes).digest('hex') };
}

function main(argv) {
  const { values, positionals } = parseArgs({
    args: argv,
    allowPositionals: true,
    options: {
      mode: { type: 'string' },
      reply: { type: 'string' },
      seed: { type: 'string' },
      layers: { type: 'string' },
      embd: { type: 'string' },
      ff: { type: 'string' },
      heads: { type: 'string' },
      'kv-heads': { type: 'string' },
      ctx: { type: 'string' },
      noise: { type: 'string' },
      'stop-prob': { type: 'string' },
      f16: { type: 'boolean' },
      name: { type: 'string' },
      help: { type: 'boolean', short: 'h' },
    },
  });
  if (values.help || positionals.length !== 1) {
    console.error('usage: node tests/support/tiny-gguf.mjs OUT.gguf [--mode chain|babble] [--reply TEXT] [--seed N]\n' +
      '       [--layers N] [--embd N] [--ff N] [--heads N] [--kv-heads N] [--ctx N] [--noise X] [--stop-prob X] [--f16] [--name NAME]');
    return values.help ? 0 : 2;
  }
  const options = {};
  const ints = { seed: 'seed', layers: 'layers', embd: 'embd', ff: 'ff', heads: 'heads', 'kv-heads': 'kvHeads', ctx: 'ctx' };
  for (const [flag, key] of Object.entries(ints)) if (values[flag] !== undefined) options[key] = Number(values[flag]);
  if (values.noise !== undefined) options.noise = Number(values.noise);
  if (values['stop-prob'] !== undefined) options.stopProb = Number(values['stop-prob']);
  for (const key of ['mode', 'reply', 'name', 'f16']) if (values[key] !== undefined) options[key] = values[key];
  const written = writeTinyGguf(positionals[0], options);
  console.log(`wrote ${written.path}: ${written.bytes} bytes, sha256 ${written.sha256}`);
  return 0;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  try {
    process.exitCode = main(process.argv.slice(2));
  } catch (e) {
    console.error(`tiny-gguf: ${e.message}`);
    process.exitCode = 2;
  }
}
