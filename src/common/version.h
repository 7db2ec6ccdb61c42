#pragma once
// The program's major version, as the window title, the About box and the server know it.
inline int AppVersion() {
  return 218;
}
