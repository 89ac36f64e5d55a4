// brackwater-dat for CommonJS callers: `const { open } = require('brackwater-dat')`.
// The package itself is an ES module, loaded on the first call.
'use strict';

let loaded;
const load = () => (loaded ??= import('./index.js'));

/** Opens the archive at `path`, as the ES module's `open` does. */
exports.open = async (path) => (await load()).open(path);
/** The ES module itself, for its other names: `const { fileId } = await require('brackwater-dat').load()`. */
exports.load = load;
