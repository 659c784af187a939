# The engine's picture workers. The workers start the picture executable at
# <folder of the running program>/../Resources/KXQStudioFace, so each test
# program gets a small bundle-like folder of its own: one with a stand-in
# script, one with the real picture executable.

set(KXQ_FACE_WORKERS_FAKE "${CMAKE_CURRENT_BINARY_DIR}/face-workers")
kxq_add_test(face_workers_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/FaceWorkersTest.cpp
    LIBRARIES
        kxq_engine)
set_target_properties(face_workers_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KXQ_FACE_WORKERS_FAKE}/bin")
file(MAKE_DIRECTORY "${KXQ_FACE_WORKERS_FAKE}/Resources")
configure_file("${CMAKE_CURRENT_LIST_DIR}/FakeFace.sh" "${KXQ_FACE_WORKERS_FAKE}/Resources/KXQStudioFace" COPYONLY)

set(KXQ_FACE_WORKERS_REAL "${CMAKE_CURRENT_BINARY_DIR}/face-workers-real")
# The two capture runs over the whole zam-plugins set take turns: run side by
# side on a busy machine they push plug-ins past the workers' time limit.
kxq_add_test(face_workers_real_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/FaceWorkersRealTest.cpp
    LIBRARIES
        kxq_engine
    PROPERTIES
        RESOURCE_LOCK kxq_capture_runs)
set_target_properties(face_workers_real_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KXQ_FACE_WORKERS_REAL}/bin")
target_compile_definitions(face_workers_real_tests PRIVATE KXQ_FACE_FIXTURES_DIR="${KXQ_FACE_FIXTURES_DIR}")
add_dependencies(face_workers_real_tests KXQStudioFace FaceFixtureNoEditor FaceFixtureBlack)
file(MAKE_DIRECTORY "${KXQ_FACE_WORKERS_REAL}/Resources")
file(CREATE_LINK "${KXQ_RESOURCES_DIR}/KXQStudioFace" "${KXQ_FACE_WORKERS_REAL}/Resources/KXQStudioFace" SYMBOLIC)

# The same workers on a desktop with a window manager and a user's window
# (a private X server started by the test). Shares the real executable's folder.
find_package(X11 REQUIRED)
kxq_add_test(face_workers_desktop_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/FaceWorkersDesktopTest.cpp
    LIBRARIES
        kxq_engine
        X11::X11
    PROPERTIES
        RESOURCE_LOCK kxq_capture_runs)
set_target_properties(face_workers_desktop_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KXQ_FACE_WORKERS_REAL}/bin")
add_dependencies(face_workers_desktop_tests KXQStudioFace)
