// Small VOC byte builders for the page's tests.
const header = () => {
  const bytes = Buffer.alloc(26);
  bytes.write('Creative Voice File\x1a', 0, 'latin1');
  bytes.writeUInt16LE(26, 20);
  bytes.writeUInt16LE(0x010a, 22);
  bytes.writeUInt16LE((~0x010a + 0x1234) & 0xffff, 24);
  return bytes;
};
const block = (type, body) => {
  const head = Buffer.alloc(4);
  head[0] = type;
  head.writeUIntLE(body.length, 1, 3);
  return Buffer.concat([head, body]);
};
const timeConstant = (rate) => 256 - Math.round(1e6 / rate);

// An unpacked 8-bit sound: `seconds` of a tone at `hz`, or `size` bytes.
export function sound({ rate = 8000, seconds = 0.5, hz = 440, size = 0 }) {
  const count = size || Math.round(rate * seconds);
  const body = Buffer.alloc(2 + count);
  body[0] = timeConstant(rate);
  body[1] = 0;
  for (let i = 0; i < count; ++i) body[2 + i] = 128 + Math.round(100 * Math.sin((2 * Math.PI * hz * i) / rate));
  return block(1, body);
}
export function silence(seconds, rate = 8000) {
  const body = Buffer.alloc(3);
  body.writeUInt16LE(Math.round(seconds * rate) - 1, 0);
  body[2] = timeConstant(rate);
  return block(3, body);
}
export const marker = (value) => block(4, Buffer.from([value & 0xff, value >> 8]));
export const text = (value) => block(5, Buffer.concat([Buffer.from(value, 'latin1'), Buffer.from([0])]));
export const startRepeat = (count) => block(6, Buffer.from([count & 0xff, count >> 8]));
export const endRepeat = () => block(7, Buffer.alloc(0));
export const terminator = () => Buffer.from([0]);
export const file = (...blocks) => Buffer.concat([header(), ...blocks]);
