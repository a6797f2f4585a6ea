// Load and unload routine of the Windows DLL: reports success to every
// notification and does nothing else; the library needs no set-up.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
