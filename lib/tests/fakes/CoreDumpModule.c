/*
 * A module whose headers the core-dump tests damage and put back, so that no
 * module the test program relies on is touched. Its room gives the tests
 * whole pages inside the image, to move headers to or to make unreadable.
 */
__declspec(dllexport) char CoreDumpModuleRoom[4 * 4096];

__declspec(dllexport) __attribute__((noipa)) int
CoreDumpModuleFunction(int value)
{
   return value * 5 + 2;
}
