// A picture of the X screen from Xvfb's framebuffer file (-fbdir), written as PNG. WebKit's own
// screenshot command does not answer under Xvfb here, and the machine has no screen grabber.
import { readFileSync, writeFileSync } from 'node:fs'
import { deflateSync } from 'node:zlib'

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})

function crc32(buf) {
  let c = 0xffffffff
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

function chunk(type, data) {
  const head = Buffer.alloc(8)
  head.writeUInt32BE(data.length, 0)
  head.write(type, 4, 'ascii')
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0)
  return Buffer.concat([head, data, crc])
}

/** Converts Xvfb's XWD screen file (32 bits a pixel) to a PNG file; returns its size. */
export function xwdToPng(xwdPath, pngPath) {
  const x = readFileSync(xwdPath)
  const field = (i) => x.readUInt32BE(i * 4)
  const headerSize = field(0)
  const width = field(4)
  const height = field(5)
  const byteOrder = field(7)
  const bitsPerPixel = field(11)
  const bytesPerLine = field(12)
  const ncolors = field(19)
  if (bitsPerPixel !== 32) throw new Error(`unexpected ${bitsPerPixel} bits a pixel`)
  const pixels = headerSize + ncolors * 12
  const raw = Buffer.alloc(height * (1 + width * 3))
  for (let y = 0; y < height; y++) {
    const row = y * (1 + width * 3)
    for (let i = 0; i < width; i++) {
      const p = pixels + y * bytesPerLine + i * 4
      const v = byteOrder === 0 ? x.readUInt32LE(p) : x.readUInt32BE(p)
      raw[row + 1 + i * 3] = (v >> 16) & 0xff
      raw[row + 2 + i * 3] = (v >> 8) & 0xff
      raw[row + 3 + i * 3] = v & 0xff
    }
  }
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr[8] = 8 // bit depth
  ihdr[9] = 2 // colour type: RGB
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ])
  writeFileSync(pngPath, png)
  return { width, height, bytes: png.length }
}
