// Receiver bytes for the page tests: UBX and RTCM 3 frames with their checks
// computed bit by bit, byte arrays joined from texts and frames, and the
// simulated receiver's garbling of bytes read at a wrong rate.

const encoder = new TextEncoder();

// Texts (as UTF-8) and byte arrays, joined, as a plain array of byte values
// (what the stand-in port's push takes).
export function bytesOf(...parts) {
  return parts.flatMap((p) => (typeof p === 'string' ? [...encoder.encode(p)] : [...p]));
}

// A UBX frame of class and id with a payload of `payloadLength` bytes filled
// from `fill` (a function of the index); badCheck spoils CK_A, badB CK_B,
// and lengthField, when given, is written in place of the true length.
export function ubx(cls, id, payloadLength,
  { badCheck = false, badB = false, lengthField = payloadLength, fill = (i) => (i * 37 + 11) & 0xFF } = {}) {
  const body = [cls, id, lengthField & 0xFF, lengthField >> 8];
  for (let i = 0; i < payloadLength; i++) body.push(fill(i));
  let a = 0;
  let b = 0;
  for (const x of body) { a = (a + x) % 256; b = (b + a) % 256; }
  return [0xB5, 0x62, ...body, a ^ (badCheck ? 1 : 0), b ^ (badB ? 0x80 : 0)];
}

function crc24q(bytes) {
  let crc = 0;
  for (const byte of bytes) {
    for (let bit = 7; bit >= 0; bit--) {
      const top = ((crc >> 23) & 1) ^ ((byte >> bit) & 1);
      crc = (crc << 1) & 0xFFFFFF;
      if (top) crc ^= 0x864CFB;
    }
  }
  return crc;
}

// An RTCM 3 frame carrying message `number` in `payloadLength` bytes; bad
// spoils the CRC, reserved sets the bits before the length, and `fill`, when
// given, gives the payload's bytes (a function of the index).
export function rtcm(number, payloadLength, { bad = false, reserved = 0, fill = (i) => (i * 53 + 7) & 0xFF } = {}) {
  const payload = [];
  for (let i = 0; i < payloadLength; i++) payload.push(fill(i));
  if (payloadLength >= 2) {
    payload[0] = number >> 4;
    payload[1] = ((number & 0x0F) << 4) | (payload[1] & 0x0F);
  }
  const head = [0xD3, (reserved << 2) | (payloadLength >> 8), payloadLength & 0xFF, ...payload];
  const crc = crc24q(head) ^ (bad ? 0x000100 : 0);
  return [...head, crc >> 16, (crc >> 8) & 0xFF, crc & 0xFF];
}

export const NAV_PVT = ubx(0x01, 0x07, 92);            // "[UBX NAV-PVT · 100 bytes]"
// Its count (payload byte 5) says the 20 satellites its length holds: the
// page reads it as a NAV-SAT, not as a malformed one.
export const NAV_SAT = ubx(0x01, 0x35, 8 + 12 * 20, { fill: (i) => (i === 5 ? 20 : (i * 37 + 11) & 0xFF) });   // "[UBX NAV-SAT · 256 bytes]"
export const RTCM_1077 = rtcm(1077, 225);              // "[RTCM 3 1077 · 231 bytes]"
export const RTCM_1087 = rtcm(1087, 160);              // "[RTCM 3 1087 · 166 bytes]"
export const RTCM_1230 = rtcm(1230, 6);                // "[RTCM 3 1230 · 12 bytes]"

// Bytes as a receiver's look when read at a wrong rate, as the simulated
// receiver garbles them: every LF stays, CRs go, the rest becomes a byte of
// 0x80 and up or now and then a stray printable character. `state` is
// { seed } and carries on from one call to the next.
export function garble(bytes, state) {
  const out = [];
  for (const c of bytes) {
    state.seed = (Math.imul(state.seed, 1103515245) + 12345) >>> 0;
    const r = (state.seed >>> 16) & 0x7FFF;
    if (c === 0x0A) out.push(0x0A);
    else if (c === 0x0D) continue;
    else if (r % 5 === 0) out.push(0x20 + (r % 0x5F));
    else out.push(0x80 | (r & 0x7F));
  }
  return out;
}
