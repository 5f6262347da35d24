// A GUI program that carries nothing but the program's resources, so that the
// resource tests have a file to read before the real program is built.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
