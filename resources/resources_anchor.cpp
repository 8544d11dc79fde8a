// CMake wants a static library to have at least one source file; the pictures themselves are
// compiled by qt_add_resources into an object library that comes along with vorlik_resources.
