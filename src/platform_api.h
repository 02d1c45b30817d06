// Everything the add-on asks of the platform: Win32 events and waits, COM, and the audio engine
// (process-loopback activation, IAudioClient, IAudioCaptureClient). On Windows the names come
// from the system headers; elsewhere from the project's own layer, behind which an engine
// library does the work.
//
// Audio engine operations and what the add-on relies on:
//   ActivateAudioInterfaceAsync        negative: not begun; else ActivateCompleted runs once,
//                                      on an engine thread; the handler must be agile
//   ...AsyncOperation::GetActivateResult  both outputs filled on success; interface may be null
//   IAudioClient::Initialize           shared, kStreamFlags, a buffer duration of at least
//                                      kStreamBufferDuration, a periodicity (a capture object's
//                                      reader's interval where kEngineFollowsReader, else 0),
//                                      the capture's format (capture_format.h), null;
//                                      negative: no stream
//   IAudioClient::SetEventHandle       the engine sets the event whenever data is ready
//   IAudioClient::GetService           one reference to the IAudioCaptureClient
//   IAudioClient::Start / Stop         the stream runs, or stops
//   IAudioCaptureClient::GetNextPacketSize  frames of the next packet, 0 when none
//   IAudioCaptureClient::GetBuffer     frames of the format's frame size, valid until
//                                      ReleaseBuffer; AUDCLNT_BUFFERFLAGS_SILENT marks silence,
//                                      the performance-counter position places the packet
//   IAudioCaptureClient::ReleaseBuffer the frame count from GetBuffer
// An HRESULT is tested by its sign, but for the few results that a failure's code tells apart
// (a sound server missing or full, start_failure.cpp).
#pragma once

#ifdef _WIN32
#include <windows.h>
// windows.h first: the audio headers build on its types.
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <thread>

#include "windows_audio_extras.h"

inline std::thread engineStartThread(void (*entry)(void*), void* context) {
    return std::thread(entry, context);
}
inline void engineJoinThread(std::thread& thread) {
    thread.join();
}
#else
#include "win32_layer.h"
#endif

#include "interface_ids.h"
#include "platform_handles.h"

namespace vrin {

constexpr DWORD kStreamFlags = AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
// The shortest buffer duration Initialize is given: 200 ms in 100 ns units.
constexpr REFERENCE_TIME kStreamBufferDuration = 2000000;
#ifdef _WIN32
// Windows ignores the buffer duration given to Initialize, and takes no periodicity in shared
// mode: the worker takes each packet as it comes, whoever reads the frames.
constexpr bool kEngineFollowsReader = false;
#else
// The Linux layer keeps what the worker has not taken yet for the buffer duration given to
// Initialize, and takes the periodicity for the reader's interval: the sound server is asked for
// pieces that size, and the samples event is set once a period's frames are there.
constexpr bool kEngineFollowsReader = true;
#endif

// Why an event could not be made: the system's last error. The Linux layer fails to make one
// only for want of memory.
inline HRESULT lastEventError() noexcept {
#ifdef _WIN32
    const DWORD error = GetLastError();
    return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
#else
    return E_OUTOFMEMORY;
#endif
}

// The sound server refused another client (it serves its most already):
// HRESULT_FROM_WIN32(ERROR_REQ_NOT_ACCEP), as a server that takes no more connections answers.
inline bool refusedAnotherClient(HRESULT result) noexcept {
    return result == HRESULT_FROM_WIN32(ERROR_REQ_NOT_ACCEP);
}

}  // namespace vrin
