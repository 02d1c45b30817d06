# Tests of the real PulseAudio backend: unit tests of its pure parts, and the X window helper that the
# JavaScript tests in test/pulse use, and a player that counts its frames and pauses on a signal.
if(TARGET vrin_pulse_backend)
  add_executable(pulse_unit_tests
    test/unit/pulse/stream_mixer_test.cpp
    test/unit/pulse/packet_queue_test.cpp
    test/unit/pulse/process_tree_test.cpp
    test/unit/pulse/capture_timeline_test.cpp
    test/unit/pulse/capture_format_test.cpp
    test/unit/pulse/sink_history_test.cpp
    test/unit/pulse/head_recovery_test.cpp
    test/unit/pulse/sink_input_tracker_test.cpp
    test/unit/pulse/backend_clock_test.cpp
    test/unit/pulse/stream_mix_test.cpp
    platform/pulse/capture_timeline.cpp
    platform/pulse/process_table.cpp
    platform/pulse/process_tree.cpp
    platform/pulse/capture_format.cpp
    platform/pulse/sink_history.cpp
    platform/pulse/head_recovery.cpp
    platform/pulse/sink_input_tracker.cpp
    platform/pulse/stream_mixer.cpp
    platform/pulse/packet_queue.cpp
    platform/pulse/win32_events.cpp)
  target_include_directories(pulse_unit_tests PRIVATE platform/linux/include platform/pulse src)
  target_compile_options(pulse_unit_tests PRIVATE ${WARNINGS})
  target_link_libraries(pulse_unit_tests PRIVATE GTest::gtest_main Threads::Threads)
  gtest_discover_tests(pulse_unit_tests)
endif()

if(TARGET vrin_pulse_backend)
  add_executable(counter_player test/pulse/helpers/counter_player.c)
  target_compile_options(counter_player PRIVATE ${WARNINGS})
  target_link_libraries(counter_player PRIVATE PkgConfig::LIBPULSE)
  set_target_properties(counter_player PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OUT_DIR}/test)
endif()

if(XCB_FOUND)
  add_executable(x_window_helper test/pulse/helpers/x_window.c)
  target_compile_options(x_window_helper PRIVATE ${WARNINGS})
  target_link_libraries(x_window_helper PRIVATE PkgConfig::XCB)
  set_target_properties(x_window_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OUT_DIR}/test)
endif()

# A player the session tests can pause (cork) and resume.
if(TARGET vrin_pulse_backend)
  add_executable(pulse_test_player test/pulse/helpers/player.c)
  target_compile_options(pulse_test_player PRIVATE ${WARNINGS})
  target_link_libraries(pulse_test_player PRIVATE PkgConfig::LIBPULSE m)
  set_target_properties(pulse_test_player PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OUT_DIR}/test)
endif()
