// brackwater-dat for CommonJS callers: `const { open } = require('brackwater-dat')`.
// The package itself is an ES module, loaded on the first call.
'use strict';

let loaded;
const load = () => (loaded ??= import('./index.js'));

/** Opens the archive at `source` (a path, a Blob, bytes), as the ES module's `open` does. */
exports.open = async (source, options) => (await load()).open(source, options);
/** The ES module itself, for its other names: `const { fileId } = await require('brackwater-dat').load()`. */
exports.load = load;
