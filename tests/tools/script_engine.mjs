// The stand-in host's script engine: runs the scripts the host is asked to run under node,
// against the model of the host's documents, so that a filter run through the real plug-in
// and the stand-in host runs its export script for real. Wine cannot start this program from
// the host, so the two meet in a folder (KX_STANDIN_SCRIPT_ENGINE, the same folder as Windows
// sees it):
//   request_N.jsx   the host's script, put there whole (written aside, then renamed)
//   seen_N.json     what the model saw: the value or the error, the documents open afterwards,
//                   the active one, displayDialogs, the conversions and the saves
//   response_N.txt  for the host, written last: "ok" or "error", a line break, then the
//                   value or the error's text, in UTF-8
//   stop            ends the engine
//
//   node script_engine.mjs FOLDER DOCUMENTS_JSON [ACTIVE_INDEX] [BOUND_S]
// DOCUMENTS_JSON lists the open documents, e.g. [{"kind":"cmyk","depth":8,"layers":3}]; the
// engine ends by itself after BOUND_S seconds (120 when not given).

import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import zlib from 'node:zlib';
import { photoshopModel } from '../host_model.mjs';

const [folder, documentsJson, activeText, boundText] = process.argv.slice(2);
const documents = JSON.parse(documentsJson);
const activeIndex = activeText === undefined ? documents.length - 1 : Number(activeText);
const boundMs = 1000 * Number(boundText ?? 120);

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; ++k) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const typed = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(typed));
  return Buffer.concat([length, typed, crc]);
}

// A 2x2 8-bit RGB image.
function png() {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(2, 0);
  header.writeUInt32BE(2, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.from([0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255]);
  return Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// Wine shows the Linux root as drive Z:; any other drive is not reachable from here. Wine
// keeps names on the Linux side in UTF-8, node's own encoding of a path.
function linuxPath(windowsPath) {
  if (!/^[Zz]:\\/.test(windowsPath)) throw new Error(`cannot save outside Z:: ${windowsPath}`);
  return windowsPath.slice(2).replace(/\\/g, '/');
}

// One Photoshop for the engine's whole life: its documents stay as the scripts leave them.
const ps = photoshopModel({
  documents, activeIndex,
  save: (target) => fs.writeFileSync(linuxPath(target), png()),
});

function describe(document) {
  return { name: document.name, kind: document.kind, depth: document.depth,
    layers: document.layers, saved: document.saved };
}

function putWhole(name, data) {
  const aside = path.join(folder, `${name}.part`);
  fs.writeFileSync(aside, data);
  fs.renameSync(aside, path.join(folder, name));
}

// The host reads a script file as UTF-8 when it is valid UTF-8, a byte-order mark dropped,
// and otherwise in the system's code page, 1252 in Wine's default locale.
function readScript(bytes) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder('windows-1252').decode(bytes);
  }
}

function serve(n) {
  const request = path.join(folder, `request_${n}.jsx`);
  const script = readScript(fs.readFileSync(request));
  const seen = {};
  let response;
  try {
    const value = vm.runInContext(script, ps.context);
    seen.value = String(value);
    response = `ok\n${seen.value}`;
  } catch (error) {
    seen.error = String(error && error.message !== undefined ? error.message : error);
    response = `error\n${seen.error}`;
  }
  Object.assign(seen, {
    open: ps.open.map(describe),
    active: ps.active ? ps.active.name : null,
    displayDialogs: ps.displayDialogs,
    conversions: ps.conversions.slice(),
    saved: ps.saved.slice(),
    events: ps.events.slice(),
  });
  putWhole(`seen_${n}.json`, JSON.stringify(seen, null, 2));
  putWhole(`response_${n}.txt`, Buffer.from(response, 'utf8'));
}

const started = Date.now();
let next = 1;
function poll() {
  if (fs.existsSync(path.join(folder, 'stop'))) return;
  if (Date.now() - started > boundMs) {
    console.error(`script engine: no stop after ${boundMs / 1000} s`);
    process.exitCode = 1;
    return;
  }
  while (fs.existsSync(path.join(folder, `request_${next}.jsx`))) serve(next++);
  setTimeout(poll, 50);
}
poll();
