// setenv/unsetenv for tests written against POSIX, on the Windows C runtime's environment.
#pragma once

#include <cstdlib>

inline int setenv(const char* name, const char* value, int /*overwrite*/) {
  return _putenv_s(name, value);
}

// An empty value removes the variable from the runtime's environment.
inline int unsetenv(const char* name) {
  return _putenv_s(name, "");
}
