# The real PulseAudio backend: the platform layer over a PulseAudio-protocol sound server (PulseAudio,
# or PipeWire's PulseAudio server), with window lookup on X. Sets VRIN_PULSE_BACKEND to the engine
# library the user-facing module links; without libpulse there is no module to build.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBPULSE QUIET IMPORTED_TARGET libpulse)
  pkg_check_modules(XCB QUIET IMPORTED_TARGET xcb)
endif()

if(LIBPULSE_FOUND)
  add_library(vrin_pulse_backend SHARED
    platform/pulse/win32_events.cpp
    platform/pulse/process_table.cpp
    platform/pulse/process_tree.cpp
    platform/pulse/packet_queue.cpp
    platform/pulse/capture_format.cpp
    platform/pulse/stream_mixer.cpp
    platform/pulse/capture_timeline.cpp
    platform/pulse/sink_history.cpp
    platform/pulse/head_recovery.cpp
    platform/pulse/sink_input_tracker.cpp
    platform/pulse/monitor_stream.cpp
    platform/pulse/pulse_connection.cpp
    platform/pulse/loopback_capture.cpp
    platform/pulse/audio_client.cpp
    platform/pulse/activation.cpp
    platform/pulse/window_process.cpp)
  target_include_directories(vrin_pulse_backend PUBLIC platform/linux/include)
  # The module's one reader of a WAVEFORMATEX (src/capture/capture_format.h).
  target_include_directories(vrin_pulse_backend PRIVATE src)
  target_compile_options(vrin_pulse_backend PRIVATE ${WARNINGS})
  target_link_libraries(vrin_pulse_backend PRIVATE PkgConfig::LIBPULSE Threads::Threads)
  if(XCB_FOUND)
    target_compile_definitions(vrin_pulse_backend PRIVATE VRIN_HAVE_XCB)
    target_link_libraries(vrin_pulse_backend PRIVATE PkgConfig::XCB)
  else()
    message(STATUS "libxcb not found: getProcessIdFromWindowId answers 0 on Linux")
  endif()
  set_target_properties(vrin_pulse_backend PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${OUT_DIR} CXX_VISIBILITY_PRESET default)
  set(VRIN_PULSE_BACKEND vrin_pulse_backend)
else()
  message(FATAL_ERROR "libpulse not found (pkg-config libpulse): install libpulse-dev (Debian, "
    "Ubuntu; pulseaudio-libs-devel on Fedora), then build again")
endif()
