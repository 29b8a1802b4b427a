// Runs the export script the plug-in generates under a real JavaScript engine, against the model
// of the host's scripting objects (host_model.mjs), for a table of documents and for target
// paths that are hard to quote; and parses it as ECMAScript 3, the language of the host's
// scripting engine.
//
//   node --test export_script_test.mjs   (KX_PROBE: the probe program; run through wine)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';
import * as acorn from 'acorn';
import { DialogModes, photoshopModel } from './host_model.mjs';

const probe = process.env.KX_PROBE;

function exportScriptFor(pathBytes) {
  const output = execFileSync('wine', [probe, 'export-script', pathBytes.toString('hex')]);
  // One byte, one character: the engine must see exactly the bytes the plug-in wrote.
  return output.toString('latin1');
}

// --- The documents -------------------------------------------------------------------------

const target = 'C:\\Users\\user\\AppData\\Roaming\\KX_Tolvane\\ps_bridge\\source_from_photoshop.png';

// What PNG gets for each document: its mode where PNG holds it, else RGB (Grayscale from
// Multichannel, which has no way to RGB); 16 bits from 32.
const documents = [
  ['RGB 8-bit, flat', { kind: 'rgb', depth: 8 }, { kind: 'rgb', depth: 8 }],
  ['RGB 8-bit, layered', { kind: 'rgb', depth: 8, layers: 5 }, { kind: 'rgb', depth: 8 }],
  ['RGB 16-bit', { kind: 'rgb', depth: 16, layers: 2 }, { kind: 'rgb', depth: 16 }],
  ['Grayscale', { kind: 'grayscale', depth: 8, layers: 3 }, { kind: 'grayscale', depth: 8 }],
  ['Indexed', { kind: 'indexed', depth: 8 }, { kind: 'indexed', depth: 8 }],
  ['Bitmap', { kind: 'bitmap', depth: 1 }, { kind: 'bitmap', depth: 1 }],
  ['CMYK 8-bit, layered', { kind: 'cmyk', depth: 8, layers: 4 }, { kind: 'rgb', depth: 8 }],
  ['CMYK 16-bit', { kind: 'cmyk', depth: 16 }, { kind: 'rgb', depth: 16 }],
  ['Lab', { kind: 'lab', depth: 8, layers: 2 }, { kind: 'rgb', depth: 8 }],
  ['Multichannel', { kind: 'multichannel', depth: 8 }, { kind: 'grayscale', depth: 8 }],
  ['Duotone', { kind: 'duotone', depth: 8 }, { kind: 'rgb', depth: 8 }],
  ['RGB 32-bit, layered', { kind: 'rgb', depth: 32, layers: 3 }, { kind: 'rgb', depth: 16 }],
  ['RGB 32-bit, flat', { kind: 'rgb', depth: 32 }, { kind: 'rgb', depth: 16 }],
];

test('the script is ECMAScript 3, on one line', () => {
  const script = exportScriptFor(Buffer.from(target, 'latin1'));
  assert.doesNotThrow(() => acorn.parse(script, { ecmaVersion: 3 }));
  assert.ok(!/[\r\n]/.test(script));
  // The parser refuses what the host's engine would: the check can fail.
  assert.throws(() => acorn.parse(`${script} let x = 1;`, { ecmaVersion: 3 }));
});

for (const [name, props, png] of documents) {
  test(`saves what PNG holds and leaves the workspace as it was: ${name}`, () => {
    const script = exportScriptFor(Buffer.from(target, 'latin1'));
    // A second document, opened later but not the active one: only the active one is
    // exported, and it is the active one again afterwards.
    const ps = photoshopModel({ documents: [props, { kind: 'rgb', depth: 8 }], activeIndex: 0 });
    const [mine, other] = ps.open;
    const before = { kind: mine.kind, depth: mine.depth, layers: mine.layers, saved: mine.saved };
    const value = vm.runInContext(script, ps.context);
    assert.equal(value, target);
    assert.deepEqual(ps.saved, [{ path: target, ...png, asCopy: true, extension: 'lowercase' }]);
    assert.deepEqual(ps.open, [mine, other]);
    assert.equal(ps.active, mine);
    assert.deepEqual({ kind: mine.kind, depth: mine.depth, layers: mine.layers, saved: mine.saved },
      before);
    assert.equal(ps.displayDialogs, DialogModes.ALL);
    assert.deepEqual(ps.events, ['duplicate doc1', 'saveAs doc1 copy', 'close doc1 copy']);
  });
}

test('a save that fails still closes the duplicate and puts everything back', () => {
  const script = exportScriptFor(Buffer.from(target, 'latin1'));
  const ps = photoshopModel({ documents: [{ kind: 'cmyk', depth: 8, layers: 2 }],
    saveFails: true, dialogs: DialogModes.ERROR });
  const [mine] = ps.open;
  // The error reaches the caller: DoJavaScriptFile raises it.
  assert.throws(() => vm.runInContext(script, ps.context), /disk error/);
  assert.deepEqual(ps.open, [mine]);
  assert.equal(ps.active, mine);
  assert.equal(mine.kind, 'cmyk');
  assert.equal(ps.displayDialogs, DialogModes.ERROR);
  assert.deepEqual(ps.saved, []);
});

test('a close that fails still gives the dialog setting back, and fails the script', () => {
  const script = exportScriptFor(Buffer.from(target, 'latin1'));
  const ps = photoshopModel({ documents: [{ kind: 'rgb', depth: 32, layers: 1 }],
    closeFails: true, dialogs: DialogModes.ALL });
  assert.throws(() => vm.runInContext(script, ps.context), /program error/);
  assert.equal(ps.displayDialogs, DialogModes.ALL);
});

test('does nothing without a document', () => {
  const ps = photoshopModel();
  const value = vm.runInContext(exportScriptFor(Buffer.from(target, 'latin1')), ps.context);
  assert.equal(value, 'ERR_NO_DOC');
  assert.deepEqual(ps.events, []);
  assert.equal(ps.displayDialogs, DialogModes.ALL);
});

// --- Paths ---------------------------------------------------------------------------------

const paths = [
  ['plain', target],
  ['spaces', 'C:\\a b\\x y.png'],
  ['trailing backslash', 'C:\\dir\\'],
  ['double quotes', 'C:\\say "hi"\\x.png'],
  ['single quotes', "C:\\O'Brien\\it's.png"],
  ['script-like text', 'C:\\x"); app.quit(); ("\\y.png'],
  ['ANSI bytes', Buffer.from([0x43, 0x3a, 0x5c, 0x4f, 0x92, 0x42, 0xe9, 0x5c, 0x78])],
  ['double-byte character with a backslash byte', Buffer.from([0x43, 0x3a, 0x5c, 0x95, 0x5c, 0x5c, 0x78])],
  ['empty', ''],
];

for (const [name, path] of paths) {
  const bytes = Buffer.isBuffer(path) ? path : Buffer.from(path, 'latin1');
  const expected = bytes.toString('latin1');

  test(`saves to exactly the target path: ${name}`, () => {
    const script = exportScriptFor(bytes);
    acorn.parse(script, { ecmaVersion: 3 });
    const ps = photoshopModel({ documents: [{ kind: 'rgb', depth: 8, layers: 2 }] });
    assert.equal(vm.runInContext(script, ps.context), expected);
    assert.deepEqual(ps.saved.map((s) => s.path), [expected]);
  });
}

test('a line break in the path ends the literal with a syntax error and runs nothing', () => {
  for (const breakByte of [0x0a, 0x0d]) {
    const bytes = Buffer.from([0x43, 0x3a, 0x5c, breakByte, 0x78]);
    const ps = photoshopModel({ documents: [{ kind: 'rgb', depth: 8 }] });
    // The engine's own SyntaxError: the context has its own global objects.
    assert.throws(() => vm.runInContext(exportScriptFor(bytes), ps.context), { name: 'SyntaxError' });
    assert.deepEqual(ps.events, []);
  }
});
