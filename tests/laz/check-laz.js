// Decodes LAZ files with laz-perf (the WebAssembly build web viewers use) and
// compares every point with the records of the matching LAS file.
//   node check-laz.js NODE_MODULES_DIR FILE.laz FILE.las [FILE.laz FILE.las ...]
// Prints one line per pair; exits 1 when any pair differs or fails to decode.
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, ...files] = process.argv.slice(2);
const { createLazPerf } = require(path.join(modules, 'laz-perf'));

// LAS 1.4 counts its points in 64 bits after the legacy fields.
function lasRecords(las) {
  const offset = las.readUInt32LE(96);
  const format = las[104];
  const length = las.readUInt16LE(105);
  const count = las[25] >= 4 ? Number(las.readBigUInt64LE(247)) : las.readUInt32LE(107);
  return { offset, format, length, count };
}

function check(lazPerf, lazPath, lasPath) {
  const laz = fs.readFileSync(lazPath);
  const las = fs.readFileSync(lasPath);
  const want = lasRecords(las);
  const input = lazPerf._malloc(laz.length);
  lazPerf.HEAPU8.set(laz, input);
  const reader = new lazPerf.LASZip();
  const point = lazPerf._malloc(want.length);
  try {
    reader.open(input, laz.length);
    const count = reader.getCount();
    if (count !== want.count)
      return `point count ${count}, LAS has ${want.count}`;
    if (reader.getPointLength() !== want.length || reader.getPointFormat() !== want.format)
      return `record length ${reader.getPointLength()} format ${reader.getPointFormat()}`;
    for (let i = 0; i < count; i++) {
      reader.getPoint(point);
      const got = lazPerf.HEAPU8.subarray(point, point + want.length);
      const start = want.offset + i * want.length;
      const expected = las.subarray(start, start + want.length);
      if (Buffer.compare(Buffer.from(got), expected) !== 0)
        return `record ${i} is ${Buffer.from(got).toString('hex')}, LAS has ${expected.toString('hex')}`;
    }
    return `${count} points equal`;
  } catch (e) {
    return `decoding failed: ${e && e.message ? e.message : e}`;
  } finally {
    reader.delete();
    lazPerf._free(point);
    lazPerf._free(input);
  }
}

(async () => {
  const lazPerf = await createLazPerf();
  let failed = false;
  for (let i = 0; i + 1 < files.length; i += 2) {
    const verdict = check(lazPerf, files[i], files[i + 1]);
    const ok = verdict.endsWith('points equal');
    failed = failed || !ok;
    console.log(`${ok ? 'ok' : 'FAIL'} ${path.basename(files[i])}: ${verdict}`);
  }
  process.exit(failed || files.length < 2 ? 1 : 0);
})();
