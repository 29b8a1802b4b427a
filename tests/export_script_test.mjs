// Runs the export script the plug-in generates under a real JavaScript engine, against a
// small mock of the scripting objects it uses, for target paths that are hard to quote.
//
//   node --test export_script_test.mjs   (KX_PROBE: the probe program; run through wine)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';

const probe = process.env.KX_PROBE;

function exportScriptFor(pathBytes) {
  const output = execFileSync('wine', [probe, 'export-script', pathBytes.toString('hex')]);
  // One byte, one character: the engine must see exactly the bytes the plug-in wrote.
  return output.toString('latin1');
}

// Records every call the script makes on the scripting objects.
function photoshopMock(documentOpen) {
  const calls = [];
  const original = {
    name: 'original',
    duplicate() {
      calls.push(['duplicate', 'original']);
      return duplicate;
    },
    flatten() { calls.push(['flatten', 'original']); },
    saveAs() { calls.push(['saveAs', 'original']); },
    close() { calls.push(['close', 'original']); },
  };
  const duplicate = {
    flatten() { calls.push(['flatten', 'duplicate']); },
    saveAs(file, options, asCopy, extension) {
      calls.push(['saveAs', 'duplicate', file.path, options.kind, asCopy, extension]);
    },
    close(how) { calls.push(['close', 'duplicate', how]); },
    duplicate() { calls.push(['duplicate', 'duplicate']); return duplicate; },
  };
  class File {
    constructor(path) {
      this.path = path;
      calls.push(['File', path]);
    }
    get fsName() { return this.path; }
  }
  class PNGSaveOptions {
    constructor() { this.kind = 'png'; }
  }
  const context = {
    app: {
      documents: { length: documentOpen ? 1 : 0 },
      get activeDocument() {
        calls.push(['activeDocument']);
        return original;
      },
    },
    File,
    PNGSaveOptions,
    Extension: { LOWERCASE: 'lowercase', UPPERCASE: 'uppercase' },
    SaveOptions: { DONOTSAVECHANGES: 'donotsave', SAVECHANGES: 'save' },
  };
  return { context: vm.createContext(context), calls };
}

const paths = [
  ['plain', 'C:\\Users\\user\\AppData\\Roaming\\KX_Tolvane\\ps_bridge\\source_from_photoshop.png'],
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

  test(`saves a flattened copy to exactly the target path: ${name}`, () => {
    const script = exportScriptFor(bytes);
    assert.equal(script.length, 289 + bytes.length + [...bytes].filter((b) => b === 0x5c || b === 0x22).length);
    assert.ok(!/[\r\n]/.test(script));
    const { context, calls } = photoshopMock(true);
    const value = vm.runInContext(script, context);
    assert.deepEqual(calls, [
      ['File', expected],
      ['activeDocument'],
      ['duplicate', 'original'],
      ['flatten', 'duplicate'],
      ['saveAs', 'duplicate', expected, 'png', true, 'lowercase'],
      ['close', 'duplicate', 'donotsave'],
    ]);
    assert.equal(value, expected);
  });

  test(`does nothing without a document: ${name}`, () => {
    const { context, calls } = photoshopMock(false);
    assert.equal(vm.runInContext(exportScriptFor(bytes), context), 'ERR_NO_DOC');
    assert.deepEqual(calls, []);
  });
}

test('a line break in the path ends the literal with a syntax error and runs nothing', () => {
  for (const breakByte of [0x0a, 0x0d]) {
    const bytes = Buffer.from([0x43, 0x3a, 0x5c, breakByte, 0x78]);
    const { context, calls } = photoshopMock(true);
    // The engine's own SyntaxError: the context has its own global objects.
    assert.throws(() => vm.runInContext(exportScriptFor(bytes), context), { name: 'SyntaxError' });
    assert.deepEqual(calls, []);
  }
});
