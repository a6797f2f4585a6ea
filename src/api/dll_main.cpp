// Load and unload routine of the Windows DLL: reports success to every
// notification and does nothing else; the library needs no set-up.
#include <windows.h>

#include "api/load_routine.hpp"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  return sarvelo::answer_load_notification(reason);
}
