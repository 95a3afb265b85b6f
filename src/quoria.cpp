// The package's shared library is built from the subsystem folders; this file
// compiles the routine table (host/init.cpp) from the top of src/, where R's
// tooling looks for the library's sources.
#include "host/init.cpp"
