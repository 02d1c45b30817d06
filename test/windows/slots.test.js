'use strict';
// The module and the simulated engine are compiled from the same mingw-w64 headers, so a slot
// declared out of order there would go unseen by every capture test: here the slot each call
// of the module goes through is held against the index the platform documents (the order of
// the methods in the Windows SDK's audioclient.h, mmdeviceapi.h and unknwn.h).
const assert = require('node:assert/strict');
const { test } = require('node:test');

const sim = require('../../sim');

const DOCUMENTED = {
  'IUnknown::QueryInterface': 0,
  'IUnknown::AddRef': 1,
  'IUnknown::Release': 2,
  'IActivateAudioInterfaceAsyncOperation::GetActivateResult': 3,
  'IActivateAudioInterfaceCompletionHandler::ActivateCompleted': 3,
  'IAudioClient::Initialize': 3,
  'IAudioClient::Start': 10,
  'IAudioClient::Stop': 11,
  'IAudioClient::SetEventHandle': 13,
  'IAudioClient::GetService': 14,
  'IAudioCaptureClient::GetBuffer': 3,
  'IAudioCaptureClient::ReleaseBuffer': 4,
  'IAudioCaptureClient::GetNextPacketSize': 5,
};

test('every interface method the module calls sits at its documented slot', () => {
  assert.deepEqual(sim.interfaceSlots(), DOCUMENTED);
});
