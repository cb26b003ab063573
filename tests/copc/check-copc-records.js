// Reads the COPC records of an image file with the copc package (the reader
// web viewers use): the info VLR at offset 0 (its header and its 160 bytes),
// the hierarchy EVLR's header behind it, and every hierarchy page from the
// root page the info record names, child pages followed. Prints what it read
// as one JSON object; exits 1 when the package refuses the image.
//   node check-copc-records.js NODE_MODULES_DIR IMAGE
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, image] = process.argv.slice(2);
const { Copc, Info, Las } = require(path.join(modules, 'copc'));

(async () => {
  try {
    const bytes = new Uint8Array(fs.readFileSync(image));
    const vlr = Las.Vlr.parse(bytes.slice(0, 54), false);
    const info = Info.parse(bytes.slice(54, 214));
    const evlr = Las.Vlr.parse(bytes.slice(214, 274), true);
    const nodes = {};
    let pages = 0;
    const waiting = [info.rootHierarchyPage];
    while (waiting.length > 0) {
      const page = await Copc.loadHierarchyPage(image, waiting.shift());
      pages += 1;
      for (const [key, node] of Object.entries(page.nodes)) {
        if (key in nodes) throw new Error(`node ${key} in two pages`);
        nodes[key] = node;
      }
      waiting.push(...Object.values(page.pages));
    }
    console.log(JSON.stringify({ vlr, info, evlr, pages, nodes }));
  } catch (e) {
    console.log(`reading failed: ${e && e.message ? e.message : e}`);
    process.exit(1);
  }
})();
