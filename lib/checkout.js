'use strict';
// Whether this copy of the package is a checkout of the project or the npm package: the one
// place that decides it. A checkout carries the simulated engine's control surface (sim/), builds
// from its own sources and tests on that engine; the package carries no sim/. The build script
// tells CMake (VRIN_CHECKOUT).
const fs = require('node:fs');
const path = require('node:path');

const isCheckout = fs.existsSync(path.join(__dirname, '..', 'sim', 'control.cpp'));

// How the native modules are rebuilt: a checkout builds with its own script, a consumer rebuilds
// the dependency.
const rebuildCommand = isCheckout ? 'npm run build' : 'npm rebuild vrin-app-audio';

module.exports = { isCheckout, rebuildCommand };
