// The library's load entry: the loader's (instance, reason, reserved)
// notification. The module has nothing to set up or tear down.
extern "C" int __stdcall DllMainCRTStartup(void* instance, unsigned long reason,
                                           void* reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return 1;
}
