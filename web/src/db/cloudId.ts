// Record ids in the form of the cloud store's automatic document ids: 20 characters of A-Z,
// a-z and 0-9 from the platform's cryptographic random source.

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const ID_LENGTH = 20;
// The largest multiple of the alphabet's size that fits in a byte: bytes at or above it are
// thrown away, so that every character is equally likely (no modulo bias).
const ACCEPTED_BELOW = 256 - (256 % ALPHABET.length);

export function randomCloudId(): string {
  let id = "";
  const bytes = new Uint8Array(ID_LENGTH * 2);
  while (id.length < ID_LENGTH) {
    crypto.getRandomValues(bytes);
    for (const byte of bytes) {
      if (byte >= ACCEPTED_BELOW) continue;
      id += ALPHABET[byte % ALPHABET.length];
      if (id.length === ID_LENGTH) break;
    }
  }
  return id;
}
