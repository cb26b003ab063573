// Reads COPC files with the copc package (the reader web viewers use, which
// decodes with laz-perf) and checks each against the records it was written
// from: the header and VLRs a COPC file has, the whole hierarchy walked, every
// node decoded and inside its cube, no empty node and none without its
// parent, the counts adding up, and the multiset of points the records'.
// laz-perf's file reader then reads the file front to back through its chunk
// table, which must give the same points.
//   node check-copc.js NODE_MODULES_DIR FILE.copc.laz RECORDS [FILE.copc.laz RECORDS ...]
// RECORDS holds the 36-byte records given to the writer. Prints one line per
// file; exits 1 when any differs or fails to read.
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, ...files] = process.argv.slice(2);
const { Copc, Key } = require(path.join(modules, 'copc'));
const { createLazPerf } = require(path.join(modules, 'laz-perf'));

const kRecordLength = 36;

function countsOf(buffer, counts = new Map(), sign = 1) {
  for (let at = 0; at < buffer.length; at += kRecordLength) {
    const record = Buffer.from(buffer.buffer, buffer.byteOffset + at, kRecordLength).toString('hex');
    counts.set(record, (counts.get(record) || 0) + sign);
  }
  return counts;
}

function sameMultiset(a, expected) {
  const counts = countsOf(expected, countsOf(a), -1);
  for (const [record, n] of counts) {
    if (n !== 0) return `record ${record} ${n > 0 ? 'added' : 'missing'}`;
  }
  return null;
}

function readWhole(lazPerf, file, count) {
  const input = lazPerf._malloc(file.length);
  lazPerf.HEAPU8.set(file, input);
  const reader = new lazPerf.LASZip();
  const point = lazPerf._malloc(kRecordLength);
  const out = Buffer.alloc(count * kRecordLength);
  try {
    reader.open(input, file.length);
    if (reader.getCount() !== count) throw new Error(`laz-perf counts ${reader.getCount()} points`);
    for (let i = 0; i < count; i++) {
      reader.getPoint(point);
      out.set(lazPerf.HEAPU8.subarray(point, point + kRecordLength), i * kRecordLength);
    }
  } finally {
    reader.delete();
    lazPerf._free(point);
    lazPerf._free(input);
  }
  return out;
}

async function check(lazPerf, copcPath, recordsPath) {
  const expected = fs.readFileSync(recordsPath);
  const copc = await Copc.create(copcPath);
  const { header, vlrs, info } = copc;
  const n = expected.length / kRecordLength;
  const want = { majorVersion: 1, minorVersion: 4, headerLength: 375, pointDataRecordFormat: 7,
                 pointDataRecordLength: 36, pointCount: n, evlrCount: 1 };
  for (const [field, value] of Object.entries(want)) {
    if (header[field] !== value) return `header ${field} is ${header[field]}, expected ${value}`;
  }
  if (vlrs[0].userId !== 'copc' || vlrs[0].recordId !== 1 || vlrs[0].contentOffset !== 375 + 54)
    return `first VLR is ${vlrs[0].userId} ${vlrs[0].recordId} at ${vlrs[0].contentOffset}`;
  if (!vlrs.some((v) => v.userId === 'laszip encoded' && v.recordId === 22204)) return 'no laszip VLR';
  if (!vlrs.some((v) => v.isExtended && v.userId === 'copc' && v.recordId === 1000)) return 'no hierarchy EVLR';

  const nodes = {};
  const waiting = [info.rootHierarchyPage];
  while (waiting.length > 0) {
    const page = await Copc.loadHierarchyPage(copcPath, waiting.shift());
    Object.assign(nodes, page.nodes);
    waiting.push(...Object.values(page.pages));
  }
  const [x0, y0, z0, x1] = info.cube;
  const parts = [];
  let total = 0;
  for (const [name, node] of Object.entries(nodes)) {
    const [d, x, y, z] = Key.create(name);
    if (node.pointCount === 0 && !(n === 0 && d === 0)) return `node ${name} is empty`;
    if (d > 0 && !nodes[Key.toString([d - 1, x >> 1, y >> 1, z >> 1])]) return `node ${name} has no parent`;
    if (node.pointCount === 0) continue;
    const side = (x1 - x0) / 2 ** d;
    const low = [x0 + x * side, y0 + y * side, z0 + z * side];
    const view = await Copc.loadPointDataView(copcPath, copc, node, { lazPerf });
    const get = ['X', 'Y', 'Z'].map((dim) => view.getter(dim));
    const slack = 1e-9 * (Math.abs(x1) + Math.abs(x0) + 1);
    for (let i = 0; i < view.pointCount; i++) {
      for (let axis = 0; axis < 3; axis++) {
        const v = get[axis](i);
        if (v < low[axis] - slack || v > low[axis] + side + slack)
          return `node ${name}: point ${i} at ${'XYZ'[axis]} ${v} outside [${low[axis]}, ${low[axis] + side}]`;
      }
    }
    parts.push(await Copc.loadPointDataBuffer(copcPath, header, node, lazPerf));
    total += node.pointCount;
  }
  if (total !== n) return `the nodes hold ${total} points, the header ${n}`;
  const octreeDiff = sameMultiset(Buffer.concat(parts), expected);
  if (octreeDiff) return `the octree's points differ from the records: ${octreeDiff}`;
  const wholeDiff = sameMultiset(readWhole(lazPerf, fs.readFileSync(copcPath), n), expected);
  if (wholeDiff) return `laz-perf's file reader: ${wholeDiff}`;
  return `${n} points in ${Object.keys(nodes).length} nodes equal`;
}

(async () => {
  const lazPerf = await createLazPerf();
  let failed = files.length < 2;
  for (let i = 0; i + 1 < files.length; i += 2) {
    let verdict;
    try {
      verdict = await check(lazPerf, files[i], files[i + 1]);
    } catch (e) {
      verdict = `reading failed: ${e && e.message ? e.message : e}`;
    }
    const ok = verdict.endsWith('nodes equal');
    failed = failed || !ok;
    console.log(`${ok ? 'ok' : 'FAIL'} ${path.basename(files[i])}: ${verdict}`);
  }
  process.exit(failed ? 1 : 0);
})();
