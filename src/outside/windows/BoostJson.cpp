// Boost.JSON's implementation, compiled once for the Windows build, which
// takes Boost's headers only (Debian ships no Windows build of the library).
#include <boost/json/src.hpp>
