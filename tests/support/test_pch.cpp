// The target that compiles the tests' precompiled GoogleTest header
// (QUILLMOOR_TEST_PCH in tests/CMakeLists.txt); it has no code of its own.
