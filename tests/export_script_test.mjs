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

// The plug-in's script for a target given as bytes in the file-API code page of a process in
// the locale given: Wine's default, code page 1252, or Japanese, code page 932.
function exportScriptBytes(pathBytes, locale) {
  const env = locale === undefined ? process.env : { ...process.env, LC_ALL: locale };
  return execFileSync('wine', [probe, 'export-script', pathBytes.toString('hex')],
    { env, stdio: ['ignore', 'pipe', 'pipe'] });
}

function exportScriptFor(pathBytes, locale) {
  // One byte, one character: the engine must see exactly the bytes the plug-in wrote.
  return exportScriptBytes(pathBytes, locale).toString('latin1');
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
    // The copy holds the merged image alone, one layer, before it is flattened.
    assert.deepEqual(ps.events, ['duplicate doc1 merged as KX_Tolvane export',
      'flatten KX_Tolvane export: 1 layer', 'saveAs KX_Tolvane export',
      'close KX_Tolvane export']);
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

// The target as bytes in code page 1252 and the path those bytes name.
const paths = [
  ['plain', target, target],
  ['spaces', 'C:\\a b\\x y.png', 'C:\\a b\\x y.png'],
  ['trailing backslash', 'C:\\dir\\', 'C:\\dir\\'],
  ['double quotes', 'C:\\say "hi"\\x.png', 'C:\\say "hi"\\x.png'],
  ['single quotes', "C:\\O'Brien\\it's.png", "C:\\O'Brien\\it's.png"],
  ['script-like text', 'C:\\x"); app.quit(); ("\\y.png', 'C:\\x"); app.quit(); ("\\y.png'],
  // 1252 has U+2019 at 0x92 and U+00E9 at 0xE9.
  ['ANSI bytes', Buffer.from([0x43, 0x3a, 0x5c, 0x4f, 0x92, 0x42, 0xe9, 0x5c, 0x78]),
    'C:\\O\u2019B\u00e9\\x'],
  ['control characters', Buffer.from([0x43, 0x3a, 0x5c, 0x01, 0x7f, 0x78]), 'C:\\\u0001\u007fx'],
  ['empty', '', ''],
];

for (const [name, path, expected] of paths) {
  const bytes = Buffer.isBuffer(path) ? path : Buffer.from(path, 'latin1');

  test(`saves to exactly the target path: ${name}`, () => {
    const script = exportScriptFor(bytes);
    acorn.parse(script, { ecmaVersion: 3 });
    const ps = photoshopModel({ documents: [{ kind: 'rgb', depth: 8, layers: 2 }] });
    assert.equal(vm.runInContext(script, ps.context), expected);
    assert.deepEqual(ps.saved.map((s) => s.path), [expected]);
  });
}

test('a line break in the path is escaped like any other character: the script runs on', () => {
  for (const [breakByte, character] of [[0x0a, '\n'], [0x0d, '\r']]) {
    const script = exportScriptFor(Buffer.from([0x43, 0x3a, 0x5c, breakByte, 0x78]));
    assert.ok(!/[\r\n]/.test(script));
    const ps = photoshopModel({ documents: [{ kind: 'rgb', depth: 8 }] });
    assert.equal(vm.runInContext(script, ps.context), `C:\\${character}x`);
    assert.equal(ps.saved.length, 1);
  }
});

// --- Any reading of the file -----------------------------------------------------------------

// The host reads a script file without a byte-order mark as UTF-8 when it is valid UTF-8, and
// otherwise in the system's code page. In Shift-JIS (code page 932) the second byte of a
// character can be 0x5C, a backslash in ASCII: 表 is 0x95 0x5C and ソ 0x83 0x5C. Each folder
// is given as the bytes of the process's file-API code page, the locale that gives it, and the
// characters it is.
const bridgeTail = '\\KX_Tolvane\\ps_bridge\\source_from_photoshop.png';
const folders = [
  ['表', Buffer.from([0x95, 0x5c]), 'ja_JP.UTF-8', '\u8868'],
  ['表n', Buffer.from([0x95, 0x5c, 0x6e]), 'ja_JP.UTF-8', '\u8868n'],
  ['ソ1', Buffer.from([0x83, 0x5c, 0x31]), 'ja_JP.UTF-8', '\u30bd1'],
  ['表x1', Buffer.from([0x95, 0x5c, 0x78, 0x31]), 'ja_JP.UTF-8', '\u8868x1'],
  // Cyrillic is in code page 932, and in no form in 1252.
  ['Юлия', Buffer.from([0x84, 0x5f, 0x84, 0x7c, 0x84, 0x79, 0x84, 0x91]), 'ja_JP.UTF-8',
    '\u042e\u043b\u0438\u044f'],
  ['é', Buffer.from([0xe9]), undefined, '\u00e9'],
];
const decodings = [
  ['code page 932', new TextDecoder('shift_jis')],
  ['code page 1252', new TextDecoder('windows-1252')],
  ['UTF-8', new TextDecoder('utf-8', { fatal: true })],
];

// The string the File constructor is given, as the parser reads the literal.
function fileLiteral(script) {
  const program = acorn.parse(script, { ecmaVersion: 3 });
  const found = [];
  (function walk(node) {
    if (node === null || typeof node !== 'object') return;
    if (node.type === 'NewExpression' && node.callee.name === 'File') {
      found.push(node.arguments.map((argument) => argument.value));
    }
    for (const child of Object.values(node)) walk(child);
  })(program);
  assert.equal(found.length, 1);
  return found[0][0];
}

for (const [name, folderBytes, locale, folder] of folders) {
  test(`the path reads the same in every decoding of the file: ${name}`, () => {
    const pathBytes = Buffer.concat([Buffer.from('C:\\Users\\', 'latin1'), folderBytes,
      Buffer.from(`\\AppData\\Roaming${bridgeTail}`, 'latin1')]);
    const expected = `C:\\Users\\${folder}\\AppData\\Roaming${bridgeTail}`;
    const bytes = exportScriptBytes(pathBytes, locale);
    assert.ok(bytes.every((byte) => byte >= 0x20 && byte <= 0x7e), 'printable ASCII only');
    for (const [decodingName, decoder] of decodings) {
      const script = decoder.decode(bytes);
      assert.equal(fileLiteral(script), expected, decodingName);
      const ps = photoshopModel({ documents: [{ kind: 'rgb', depth: 8 }] });
      assert.equal(vm.runInContext(script, ps.context), expected, decodingName);
      assert.deepEqual(ps.saved.map((s) => s.path), [expected], decodingName);
    }
  });
}

test('bytes that are no text in the file-API code page give no script', () => {
  // A lone lead byte at the end: no character of code page 932.
  assert.throws(() => exportScriptBytes(Buffer.from([0x43, 0x3a, 0x5c, 0x81]), 'ja_JP.UTF-8'),
    (error) => error.status === 4);
});
