// Reads LAS 1.4 files with the copc package's LAS reader and checks each
// against the LAS 1.2 file of the same conversion: the header fields a point
// format 7 file of this tool must have, the coordinate system record, and
// every point field for field.
//   node check-las14.js NODE_MODULES_DIR FILE14.las FILE12.las WKT_FILE|- [...]
// Prints one line per file; exits 1 when any differs or fails to read.
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, ...files] = process.argv.slice(2);
const { Las } = require(path.join(modules, 'copc'));

// copc reads a header from no fewer than 375 bytes, which a 1.2 file without
// points does not have.
function headerOf(file) {
  const padded = Buffer.alloc(Math.max(file.length, 375));
  file.copy(padded);
  return Las.Header.parse(new Uint8Array(padded.buffer, padded.byteOffset, padded.length));
}

function same(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// The fields of a point, as copc gives them.
const kept = ['X', 'Y', 'Z', 'Intensity', 'Red', 'Green', 'Blue', 'ScanDirectionFlag', 'EdgeOfFlightLine'];
const fixed = {
  ReturnNumber: 1, NumberOfReturns: 1, Classification: 0, Synthetic: 0, KeyPoint: 0, Withheld: 0, Overlap: 0,
  ScannerChannel: 0, ScanAngle: 0, UserData: 0, PointSourceId: 0, GpsTime: 0,
};

async function check(las14Path, las12Path, wktPath) {
  const file = fs.readFileSync(las14Path);
  const reference = fs.readFileSync(las12Path);
  const h = Las.Header.parse(new Uint8Array(file.buffer, file.byteOffset, file.length));
  const r = headerOf(reference);
  const n = r.pointCount;
  const expect = {
    version: [1, 4], format: 7, recordLength: 36, headerLength: 375, globalEncoding: 0x10, pointCount: n,
    byReturn: [n].concat(new Array(14).fill(0)), scale: r.scale, offset: r.offset, min: r.min, max: r.max,
    waveformDataOffset: 0, evlrOffset: 0, evlrCount: 0,
  };
  const got = {
    version: [h.majorVersion, h.minorVersion], format: h.pointDataRecordFormat, recordLength: h.pointDataRecordLength,
    headerLength: h.headerLength, globalEncoding: h.globalEncoding, pointCount: h.pointCount,
    byReturn: h.pointCountByReturn, scale: h.scale, offset: h.offset, min: h.min, max: h.max,
    waveformDataOffset: h.waveformDataOffset, evlrOffset: h.evlrOffset, evlrCount: h.evlrCount,
  };
  for (const key of Object.keys(expect)) {
    if (!same(got[key], expect[key]))
      return `header ${key} is ${JSON.stringify(got[key])}, expected ${JSON.stringify(expect[key])}`;
  }
  // The legacy counts, which copc replaces with the 64-bit ones.
  for (let at = 107; at < 131; at += 4) {
    if (file.readUInt32LE(at) !== 0)
      return `legacy count at ${at} is ${file.readUInt32LE(at)}`;
  }

  const vlrs = await Las.Vlr.walk(las14Path, h);
  const wkt = wktPath === '-' ? null : fs.readFileSync(wktPath);
  if (vlrs.length !== (wkt ? 1 : 0))
    return `${vlrs.length} VLRs`;
  if (wkt) {
    const vlr = vlrs[0];
    if (vlr.userId !== 'LASF_Projection' || vlr.recordId !== 2112)
      return `VLR ${vlr.userId} ${vlr.recordId}`;
    const content = Buffer.from(await Las.Vlr.fetch(las14Path, vlr));
    if (Buffer.compare(content, Buffer.concat([wkt, Buffer.from([0])])) !== 0)
      return `WKT record holds '${content.toString()}'`;
    if (h.pointDataOffset !== 375 + 54 + content.length)
      return `point data at ${h.pointDataOffset}`;
  } else if (h.pointDataOffset !== 375) {
    return `point data at ${h.pointDataOffset}`;
  }
  if (file.length !== h.pointDataOffset + 36 * n)
    return `file of ${file.length} bytes for ${n} points`;

  const slice = (b, from) => new Uint8Array(b.buffer, b.byteOffset + from, b.length - from);
  const view = Las.View.create(slice(file, h.pointDataOffset), h);
  const referenceView = Las.View.create(slice(reference, r.pointDataOffset), r);
  if (view.pointCount !== n || referenceView.pointCount !== n)
    return `${view.pointCount} points, LAS 1.2 has ${referenceView.pointCount} of ${n}`;
  const fields = kept.map((name) => [name, view.getter(name), referenceView.getter(name)]);
  const constants = Object.entries(fixed).map(([name, value]) => [name, view.getter(name), value]);
  for (let i = 0; i < n; i++) {
    for (const [name, get, want] of fields) {
      if (get(i) !== want(i))
        return `point ${i}: ${name} ${get(i)}, LAS 1.2 has ${want(i)}`;
    }
    for (const [name, get, value] of constants) {
      if (get(i) !== value)
        return `point ${i}: ${name} ${get(i)}, expected ${value}`;
    }
  }
  return `${n} points equal`;
}

(async () => {
  let failed = files.length < 3;
  for (let i = 0; i + 2 < files.length; i += 3) {
    let verdict;
    try {
      verdict = await check(files[i], files[i + 1], files[i + 2]);
    } catch (e) {
      verdict = `reading failed: ${e && e.message ? e.message : e}`;
    }
    const ok = verdict.endsWith('points equal');
    failed = failed || !ok;
    console.log(`${ok ? 'ok' : 'FAIL'} ${path.basename(files[i])}: ${verdict}`);
  }
  process.exit(failed ? 1 : 0);
})();
