// A model of the host's scripting objects, enough to run the plug-in's export script under
// node: documents with their modes, depths and layers, duplicate (whole or merged), flatten,
// changeMode, saveAs and close as the host has them, the active document and the dialog
// setting. Beside each rule, where it comes from. The node test and the stand-in host's script
// engine both use it.

import vm from 'node:vm';

export const DocumentMode = {
  BITMAP: 'bitmap', GRAYSCALE: 'grayscale', INDEXEDCOLOR: 'indexed', RGB: 'rgb', CMYK: 'cmyk',
  LAB: 'lab', MULTICHANNEL: 'multichannel', DUOTONE: 'duotone',
};
export const ChangeMode = {
  BITMAP: 'bitmap', GRAYSCALE: 'grayscale', INDEXEDCOLOR: 'indexed', RGB: 'rgb', CMYK: 'cmyk',
  LAB: 'lab', MULTICHANNEL: 'multichannel',
};
export const BitsPerChannelType = { ONE: 1, EIGHT: 8, SIXTEEN: 16, THIRTYTWO: 32 };
export const DialogModes = { ALL: 'all', ERROR: 'error', NO: 'no' };

// PNG has colour types for greyscale, RGB and palette images only, at most 16 bits a sample
// (PNG specification, IHDR: colour types 0, 2, 3, 4, 6 and their bit depths). The host's PNG
// save follows it: its help lists RGB, Indexed Color, Grayscale and Bitmap as the modes PNG
// takes, and no PNG among the formats a 32-bit image can be saved in.
const pngModes = new Set(['bitmap', 'grayscale', 'indexed', 'rgb']);
const pngDepths = new Set([1, 8, 16]);

// `save`, when given, is called with the target of each save that succeeds, to write a file
// there.
export function photoshopModel({ documents = [], activeIndex = documents.length - 1,
  saveFails = false, closeFails = false, dialogs = DialogModes.ALL, save = null } = {}) {
  const events = [];
  // Every change of mode or depth, with the document it was made on.
  const conversions = [];
  const saved = [];
  const open = [];
  let active = null;
  let displayDialogs = dialogs;

  class Document {
    constructor(props, name) {
      Object.assign(this, { layers: 1, saved: true, ...props });
      this.name = name;
      this.closed = false;
    }
    check() {
      if (this.closed) throw new Error('the document is closed');
    }
    get mode() { this.check(); return this.kind; }
    get bitsPerChannel() { this.check(); return this.depth; }
    set bitsPerChannel(depth) {
      this.check();
      // Going down from 32 bits tones the image: the HDR Toning dialog opens unless dialogs
      // are off (the host's help, "Convert between bit depths").
      if (this.depth === 32 && displayDialogs !== DialogModes.NO) events.push('HDR Toning dialog');
      conversions.push({ document: this.name, depth });
      this.depth = depth;
      this.saved = false;
    }
    // Document.duplicate([name][, mergeLayersOnly]) (the host's JavaScript Scripting
    // Reference): the copy gets the name given, and with mergeLayersOnly it holds the merged
    // image alone, one layer, instead of a copy of every layer. Without a name it is called as
    // the host's Duplicate Image command calls it, "<name> copy".
    duplicate(name, mergeLayersOnly) {
      this.check();
      // A duplicate opens as a document of its own and becomes the active one.
      const copy = new Document({ kind: this.kind, depth: this.depth,
        layers: mergeLayersOnly ? 1 : this.layers },
      name === undefined ? `${this.name} copy` : String(name));
      copy.saved = false;
      open.push(copy);
      active = copy;
      events.push(`duplicate ${this.name}${mergeLayersOnly ? ' merged' : ''} as ${copy.name}`);
      return copy;
    }
    flatten() {
      this.check();
      events.push(`flatten ${this.name}: ${this.layers} layer${this.layers === 1 ? '' : 's'}`);
      this.layers = 1;
      this.saved = false;
    }
    changeMode(to) {
      this.check();
      // Multichannel has no way to RGB: only Grayscale (and from there on) is offered.
      if (this.kind === 'multichannel' && to !== 'grayscale') {
        throw new Error('General Photoshop error: mode not available');
      }
      // Bitmap comes from Grayscale only.
      if (to === 'bitmap' && this.kind !== 'grayscale') throw new Error('mode not available');
      conversions.push({ document: this.name, mode: to });
      this.kind = to;
      this.saved = false;
    }
    saveAs(file, options, asCopy, extension) {
      this.check();
      events.push(`saveAs ${this.name}`);
      if (saveFails) throw new Error('Could not save because of a disk error');
      if (options instanceof PNGSaveOptions &&
          (!pngModes.has(this.kind) || !pngDepths.has(this.depth))) {
        throw new Error(`Could not save as PNG: ${this.kind} ${this.depth}-bit`);
      }
      if (this.layers !== 1) throw new Error('PNG holds one layer: the copy was not flattened');
      if (save) save(file.path);
      saved.push({ path: file.path, kind: this.kind, depth: this.depth, asCopy, extension });
      // Saved as a copy, the document keeps its unsaved changes and its own file.
      if (!asCopy) this.saved = true;
    }
    close(how) {
      this.check();
      if (closeFails) throw new Error('Could not close the document because of a program error');
      if (!this.saved && how !== SaveOptions.DONOTSAVECHANGES) events.push('save prompt');
      this.closed = true;
      open.splice(open.indexOf(this), 1);
      // The host activates the most recently opened document left.
      if (active === this) active = open.length ? open[open.length - 1] : null;
      events.push(`close ${this.name}`);
    }
  }
  class File {
    constructor(path) { this.path = path; }
    get fsName() { return this.path; }
  }
  class PNGSaveOptions {}
  const SaveOptions = { DONOTSAVECHANGES: 'donotsave', SAVECHANGES: 'save' };

  documents.forEach((props, i) => open.push(new Document(props, `doc${i + 1}`)));
  active = open.length ? open[activeIndex] : null;
  const app = {
    documents: { get length() { return open.length; } },
    get activeDocument() {
      if (!active) throw new Error('No such element');
      return active;
    },
    set activeDocument(document) {
      document.check();
      active = document;
    },
    get displayDialogs() { return displayDialogs; },
    set displayDialogs(mode) { displayDialogs = mode; },
  };
  const context = vm.createContext({
    app, File, PNGSaveOptions, SaveOptions, DocumentMode, ChangeMode, BitsPerChannelType,
    DialogModes, Extension: { LOWERCASE: 'lowercase', UPPERCASE: 'uppercase' },
  });
  return {
    context, events, saved, open, conversions,
    get active() { return active; },
    get displayDialogs() { return displayDialogs; },
  };
}
