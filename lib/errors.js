'use strict';
// The package's coded errors, as callers see them: the class of its operational errors and the
// test that tells them apart.
const { CaptureError, isCaptureError } = require('./internal/errors.js');

module.exports = { CaptureError, isCaptureError };
