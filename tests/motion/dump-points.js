// Reads a LAS or LAZ file (1.2 or 1.4) with the copc package (LAZ through its
// laz-perf) and writes, for every point, its X, Y and Z in record units
// (32-bit little-endian) and its withheld flag (one byte), then prints the
// header's point count and extents in record units as one JSON line.
//   node dump-points.js NODE_MODULES_DIR FILE OUT
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, file, out] = process.argv.slice(2);
const { Las } = require(path.join(modules, 'copc'));

(async () => {
  try {
    const bytes = fs.readFileSync(file);
    const buffer = new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length);
    const header = Las.Header.parse(buffer);
    const compressed = (bytes[104] & 0x80) !== 0;
    const points = compressed
      ? await Las.PointData.decompressFile(buffer)
      : buffer.subarray(header.pointDataOffset, header.pointDataOffset + header.pointCount * header.pointDataRecordLength);
    const view = Las.View.create(points, header);
    const units = (value, axis) => Math.round((value - header.offset[axis]) / header.scale[axis]);
    const get = ['X', 'Y', 'Z', 'Withheld'].map((name) => view.getter(name));
    const dump = Buffer.alloc(view.pointCount * 13);
    for (let i = 0; i < view.pointCount; i++) {
      for (let axis = 0; axis < 3; axis++)
        dump.writeInt32LE(units(get[axis](i), axis), i * 13 + 4 * axis);
      dump[i * 13 + 12] = get[3](i) ? 1 : 0;
    }
    fs.writeFileSync(out, dump);
    console.log(JSON.stringify({
      pointCount: header.pointCount, viewCount: view.pointCount,
      min: header.min.map(units), max: header.max.map(units),
    }));
  } catch (e) {
    console.log(`reading failed: ${e && e.message ? e.message : e}`);
    process.exit(1);
  }
})();
